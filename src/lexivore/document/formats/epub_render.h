// What the structured HTML parser made of a book's joined HTML, kept in the cache beside that
// HTML: a warm open then reads the text and its maps instead of parsing and rendering the whole
// book again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/structured_text/html_parser.h"

namespace lexivore::document::formats {

struct RenderedText {
    std::u32string text;
    structured_text::SemanticStructure semantic_elements;
    structured_text::StyleInfo styled_elements;
    std::map<structured_text::TextRange, std::string> link_targets;
    structured_text::AnchorMap anchors;

    static RenderedText of(const structured_text::StructuredHtmlParser& parser);
};

// A compact MessagePack form.
std::string pack_rendered_text(const RenderedText& rendered);
// Nothing for bytes that are not such a form (damaged, or from another version).
std::optional<RenderedText> unpack_rendered_text(std::string_view bytes);

}  // namespace lexivore::document::formats
