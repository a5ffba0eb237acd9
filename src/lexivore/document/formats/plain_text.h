// Plain text files: decoded with encoding detection, lightly cleaned, one page whose only
// structure is the web addresses found in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

class PlainTextDocument : public SinglePageDocument {
public:
    // Above this many characters the text is shown as decoded, without clean-up.
    static constexpr std::size_t MAX_NUM_CHARS = 2'000'000;
    // Larger files are refused: decoded, checked for links and laid out by the text view they
    // take some 25 times their size, and the view lays out a long line whole.
    static constexpr std::uint64_t MAX_FILE_BYTES = 16ull << 20;

    static const FormatInfo& class_info();

    explicit PlainTextDocument(DocumentUri uri);

    const FormatInfo& info() const override { return class_info(); }
    void read() override;
    void close() override;
    const std::u32string& get_content() override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;

private:
    std::filesystem::path filename_;
    std::optional<std::u32string> text_;
    std::optional<std::u32string> content_;
    std::shared_ptr<Section> toc_;
    std::optional<BookMetadata> metadata_;
};

}  // namespace lexivore::document::formats
