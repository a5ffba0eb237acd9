// OpenDocument (ODT, ODP) to HTML. Headings keep their outline level, lists take ordered or
// bulleted from their list styles, tables keep their spans, and each presentation page becomes
// <fieldset><legend>page name</legend>...</fieldset>.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lexivore/document/zip_archive.h"

namespace lexivore::document::formats {

// The body element of the converted document ("<body>...</body>"). DocumentError when the
// package has no readable content.xml.
std::string convert_odf_to_html_body(ZipArchive& archive);

class OdfParser {
public:
    explicit OdfParser(std::filesystem::path filename);

    // The file name without its extension, stripped.
    std::string title() const;
    // The whole HTML page, computed once.
    const std::string& as_html();
    // The HTML kept in "odf_as_html" under the MD5 digest of the file's content; converted and
    // written (to a temporary name, then renamed) when it is not there yet.
    std::filesystem::path get_converted_filename();

private:
    std::filesystem::path filename_;
    std::optional<std::string> html_;
};

}  // namespace lexivore::document::formats
