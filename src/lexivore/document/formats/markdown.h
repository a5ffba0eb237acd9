// Markdown files: converted to HTML and read like an HTML file, so that their headings, lists,
// links and tables give the table of contents and the page structure.
#pragma once

#include <string>
#include <string_view>

#include "lexivore/document/formats/html.h"

namespace lexivore::document::formats {

// Markdown (GitHub dialect) as an HTML fragment; raw HTML of the source is kept as HTML.
std::string markdown_to_html(std::string_view markdown);

class MarkdownDocument : public BaseHtmlDocument {
public:
    static const FormatInfo& class_info();

    using BaseHtmlDocument::BaseHtmlDocument;

    const FormatInfo& info() const override { return class_info(); }
    void read() override;
    // A whole page: the converted Markdown in its body, titled with the text of the first
    // level-1 heading at body level, else the file name without its extension.
    std::string get_html() override;
};

}  // namespace lexivore::document::formats
