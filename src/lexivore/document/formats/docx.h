// Word documents (DOCX), read as HTML: converted by our own converter, cached unless the file
// is password-protected, and decrypted in memory with the password the reader asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/ooxml_package.h"

namespace lexivore::document::formats {

// The home data folder's cache of the HTML made from DOCX files: keyed by the URI's string
// form, good while the file's modification time stands.
inline constexpr std::string_view DOCX_CACHE_FOLDER = ".docx_to_html";

class WordDocument : public BaseHtmlDocument {
public:
    static const FormatInfo& class_info();

    using BaseHtmlDocument::BaseHtmlDocument;

    const FormatInfo& info() const override { return class_info(); }
    // The whole file into memory; a protected file is decrypted with the view argument
    // "decryption_key" (DocumentEncryptedError without one or with a wrong one); then the HTML read.
    void read() override;
    std::string get_html() override;

    static bool is_encrypted(std::string_view bytes);
    // Replaces the buffer with the decrypted package; DocumentEncryptedError for a wrong password.
    void try_decrypt(std::string& buffer, std::string_view password);

    // The converted HTML without images and style sheets, with the core title (or the file name
    // when it is empty or "word document") and author in its head.
    static std::string make_proper_html(std::string_view converted_html, const CoreProperties& properties,
                                        const std::string& filename);

private:
    std::string buffer_;
    bool encrypted_ = false;
    // The file's modification time when it was read; nothing when it could not be taken.
    std::optional<std::string> stamp_;
};

}  // namespace lexivore::document::formats
