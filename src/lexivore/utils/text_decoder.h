// Decoding of text files whose encoding is not known for sure: the preferred encoding if the
// bytes are valid in it, else the detector's guess when it is confident enough, else Latin-1.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "lexivore/utils/text_cleanup.h"

namespace lexivore::utils {

class TextContentDecoder {
public:
    explicit TextContentDecoder(std::string content, std::string prefered_encoding = "utf-8",
                                std::string fallback_encoding = std::string(FALLBACK_ENCODING));

    // All bytes of the file; throws OSError when it cannot be read.
    static TextContentDecoder from_filename(
        const std::filesystem::path& path, std::string prefered_encoding = "utf-8",
        std::string fallback_encoding = std::string(FALLBACK_ENCODING));

    const std::string& content() const noexcept { return content_; }
    const std::string& prefered_encoding() const noexcept { return prefered_encoding_; }
    const std::string& fallback_encoding() const noexcept { return fallback_encoding_; }
    std::size_t size() const noexcept { return content_.size(); }

    // (text as UTF-8, name of the encoding used). Never throws on any content; a leading byte
    // order mark is not part of the text.
    std::pair<std::string, std::string> get_text_and_explain() const;
    std::string get_text() const;
    // The content transcoded into UTF-8 from the encoding get_text_and_explain chose.
    std::string get_utf8() const;
    std::u32string get_text_u32() const;

private:
    std::string content_;
    std::string prefered_encoding_;
    std::string fallback_encoding_;
};

}  // namespace lexivore::utils
