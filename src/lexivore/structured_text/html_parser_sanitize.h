// The markup of one table for the table view, made safe to show: only table structure and
// simple text markup survive.
#pragma once

#include <string>

#include <libxml/tree.h>

namespace lexivore::structured_text {

// A whole HTML document (doctype, html, head with the UTF-8 charset, body) holding the table.
// Kept: table, caption, col, colgroup, thead, tbody, tfoot, tr, th, td, and simple text and
// block markup inside cells, with only colspan, rowspan, scope, headers, abbr, span, id, dir and
// lang. Dropped with their content: scripts, styles, frames, objects, embeds, forms and their
// controls, media, SVG, MathML, templates and images other than inline data images. Every other
// element (links included) is unwrapped: its content stays, its tags and attributes go.
std::string sanitize_table_markup(const xmlNode* table);

}  // namespace lexivore::structured_text
