#include "lexivore/document/formats/markdown.h"

#include <filesystem>

#include <md4c-html.h>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/structured_text/html_parser_render.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/text_decoder.h"

namespace lexivore::document::formats {

namespace {

void append_output(const MD_CHAR* text, MD_SIZE size, void* userdata) {
    static_cast<std::string*>(userdata)->append(text, size);
}

// The text of the first h1 that is a direct child of the body, or none.
std::string first_body_heading(const std::string& body_html) {
    const auto tree = structured_text::parse_html_tree("<html><body>" + body_html + "</body></html>");
    const xmlNode* body = structured_text::find_first_element(reinterpret_cast<const xmlNode*>(tree.get()), "body");
    const xmlNode* heading = structured_text::find_child_element(body, "h1");
    if (heading == nullptr) return {};
    // As the reader shows it: scripts and other hidden parts are not text.
    const std::u32string text = structured_text::render_html(heading, {}).text;
    return utils::utf32_to_utf8(structured_text::strip(text));
}

}  // namespace

std::string markdown_to_html(std::string_view markdown) {
    if (markdown.size() > static_cast<std::size_t>(static_cast<MD_SIZE>(-1))) throw ValueError("Markdown text too large");
    std::string html;
    html.reserve(markdown.size() + markdown.size() / 4);
    const int status = md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), append_output, &html,
                               MD_DIALECT_GITHUB, 0);
    if (status != 0) throw RuntimeError("Markdown conversion failed");
    return html;
}

const FormatInfo& MarkdownDocument::class_info() {
    static const FormatInfo info = [] {
        FormatInfo i = make_format_info<MarkdownDocument>("markdown", wxTRANSLATE("Markdown File"), {"*.md"},
                                                          HTML_CAPABILITIES);
        i.max_file_bytes = HTML_MAX_FILE_BYTES;
        return i;
    }();
    return info;
}

void MarkdownDocument::read() {
    get_file_system_path();
    BaseHtmlDocument::read();
}

std::string MarkdownDocument::get_html() {
    const std::filesystem::path file = get_file_system_path();
    const std::string body = markdown_to_html(utils::TextContentDecoder::from_filename(file).get_text());
    std::string title = body.empty() ? std::string() : first_body_heading(body);
    if (title.empty()) title = file.stem().string();
    std::string html = "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    // Escaped: a heading may hold "</title>" or other markup.
    html += utils::escape_html(title);
    html += "</title>\n</head>\n<body>\n";
    html += body;
    html += "\n</body>\n</html>";
    return html;
}

}  // namespace lexivore::document::formats
