// Reading the saved position out of a QRead ".qrd" file (an SQLite database of its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lexivore {

struct BookInfo {
    // A character offset.
    std::int64_t current_position = 0;
    std::string original_path;
};

// The book's path and position, or nothing (with a log line) when the file holds no usable
// value. The file is opened read-only and immutable: nothing is ever written beside it.
std::optional<BookInfo> get_book_info(const std::filesystem::path& qrd_file);

}  // namespace lexivore
