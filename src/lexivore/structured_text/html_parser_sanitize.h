// Writing HTML back out through a whitelist: the table view's safe table markup, and any other
// place that turns a page part into simple, inert HTML.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/tree.h>

namespace lexivore::structured_text {

// What becomes of one element on output.
struct HtmlOutputTag {
    enum Kind { Keep, Unwrap, Drop };
    Kind kind = Unwrap;
    // With Keep: the tag written (it may differ from the element's) and its attributes.
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Called once per element in document order; is_root tells the subtree's own root.
using HtmlTagFilter = std::function<HtmlOutputTag(const xmlNode* element, bool is_root)>;

// The subtree below root as HTML: elements as the filter says (Unwrap keeps the content, Drop
// leaves the whole subtree out), text escaped, comments and everything else left out. Iterative.
void write_filtered_html(std::string& out, const xmlNode* root, const HtmlTagFilter& filter);

// "&", "<", ">" as entities, and the double quote too inside an attribute value.
void append_html_escaped(std::string& out, std::string_view text, bool in_attribute);

// A whole HTML document (doctype, html, head with the UTF-8 charset, body) holding the table.
// Kept: table, caption, col, colgroup, thead, tbody, tfoot, tr, th, td, and simple text and
// block markup inside cells, with only colspan, rowspan, scope, headers, abbr, span, id, dir and
// lang. Dropped with their content: scripts, styles, frames, objects, embeds, forms and their
// controls, media, SVG, MathML, templates and images other than inline data images. Every other
// element (links included) is unwrapped: its content stays, its tags and attributes go.
std::string sanitize_table_markup(const xmlNode* table);

}  // namespace lexivore::structured_text
