// What an export writes and where.
#pragma once

#include <filesystem>

namespace lexivore::annotation::exporters {

struct ExportOptions {
    // Used as given: no extension is added.
    std::filesystem::path output_file;
    bool include_book_title = true;
    bool include_section_title = true;
    bool include_page_number = true;
    bool include_tags = true;
};

}  // namespace lexivore::annotation::exporters
