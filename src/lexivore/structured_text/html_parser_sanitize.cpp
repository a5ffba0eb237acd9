/*
 * Walks a libxml2 subtree and writes it back as HTML, asking a filter about each element it
 * reaches: write its tags, write just its content, or skip it whole. write_filtered_html does the
 * walking and escaping and knows no policy; table_filter brings the policy, built on the name
 * sets, and sanitize_table_markup runs the two inside a fixed page shell. The walk's state is the
 * current node and a stack of open end tags, so deep nesting costs heap and not call stack. Names
 * in neither element set are unwrapped, so their text survives.
 */
#include "lexivore/structured_text/html_parser_sanitize.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::structured_text {

namespace {

enum class Treatment { Keep, Unwrap, Drop };

// Void names listed here (br, wbr, col, hr) must also be in is_void, or the walker would write end
// tags for them.
const std::unordered_set<std::string_view>& kept_elements() {
    static const std::unordered_set<std::string_view> names = {
        // table structure
        "table", "caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "th", "td",
        // simple text markup
        "b", "strong", "i", "em", "u", "s", "strike", "del", "ins", "sub", "sup", "small", "big", "mark", "code",
        "kbd", "samp", "var", "abbr", "cite", "q", "dfn", "span", "br", "wbr", "bdi", "bdo", "time", "data",
        "ruby", "rt", "rp",
        // blocks that cells commonly hold
        "p", "div", "ul", "ol", "li", "dl", "dt", "dd", "pre", "blockquote", "hr"};
    return names;
}

// An element whose text must vanish with it has to be listed: with "script" missing, treatment_of
// would unwrap it and its source would show up as cell text.
const std::unordered_set<std::string_view>& dropped_elements() {
    static const std::unordered_set<std::string_view> names = {
        "script", "style", "link", "meta", "base", "head", "title", "iframe", "frame", "frameset", "object",
        "embed", "applet", "param", "form", "input", "button", "select", "option", "optgroup", "datalist",
        "textarea", "output", "keygen", "template", "noscript", "svg", "math", "canvas", "audio", "video",
        "source", "track", "picture", "map", "area", "portal", "dialog", "img", "image"};
    return names;
}

// Attributes go by absence from this set, so style, class, href and event handlers need no entry
// anywhere. The few tied to one element (src and alt, title) are added in table_filter instead.
const std::unordered_set<std::string_view>& kept_attributes() {
    static const std::unordered_set<std::string_view> names = {"colspan", "rowspan", "scope", "headers", "abbr",
                                                               "span", "id", "dir", "lang"};
    return names;
}

// Images stay only when they are inline raster data, which loads nothing from anywhere.
bool is_inline_raster_image(const xmlNode* element) {
    const auto src = attribute(element, "src");
    if (!src) return false;
    // The longest prefixes below have 15 characters, so 16 are enough and a long base64 payload
    // isn't lower-cased. A shorter src is no problem, as substr from 0 just returns what there is.
    const std::string lower = utils::ascii_lower(src->substr(0, 16));
    for (std::string_view type : {"data:image/png", "data:image/jpeg", "data:image/gif", "data:image/webp"}) {
        if (std::string_view(lower).starts_with(type)) return true;
    }
    return false;
}

// img is settled before the sets are asked, because the dropped set lists it too and would take
// inline images away.
Treatment treatment_of(const xmlNode* element) {
    const std::string_view name = node_name(element);
    if (name == "img") return is_inline_raster_image(element) ? Treatment::Keep : Treatment::Drop;
    if (kept_elements().contains(name)) return Treatment::Keep;
    if (dropped_elements().contains(name)) return Treatment::Drop;
    return Treatment::Unwrap;
}

// For these names the walker writes a start tag alone and doesn't go into children, so anything
// the tree holds below them is left out.
bool is_void(std::string_view name) { return name == "br" || name == "wbr" || name == "col" || name == "hr" || name == "img"; }

HtmlOutputTag table_filter(const xmlNode* element, bool is_root) {
    const std::string_view name = node_name(element);
    // The root is kept whatever its name, so the output has an enclosing element even where
    // treatment_of would have dropped or unwrapped it.
    const Treatment treatment = is_root ? Treatment::Keep : treatment_of(element);
    if (treatment != Treatment::Keep) return {treatment == Treatment::Drop ? HtmlOutputTag::Drop : HtmlOutputTag::Unwrap};
    HtmlOutputTag tag{HtmlOutputTag::Keep, std::string(name)};
    // Neither name is in kept_attributes, so the loop below can't write them a second time. A
    // missing alt comes out as an empty one.
    if (name == "img") {
        tag.attributes.emplace_back("src", attribute(element, "src").value_or(""));
        tag.attributes.emplace_back("alt", attribute(element, "alt").value_or(""));
    }
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr) continue;
        const std::string_view attr_name(reinterpret_cast<const char*>(attr->name));
        if (kept_attributes().contains(attr_name)) {
            // The value is decoded text and must stay so here: the walker escapes it, and doing it
            // twice would turn "&" into "&amp;amp;".
            tag.attributes.emplace_back(attr_name, attribute(element, attr_name).value_or(""));
        }
    }
    // The abbreviation element's title is what the element means.
    if (name == "abbr") {
        if (auto title = attribute(element, "title")) tag.attributes.emplace_back("title", std::move(*title));
    }
    return tag;
}

}  // namespace

// Going byte by byte is fine for UTF-8, as the characters replaced are ASCII and don't occur
// inside a multi-byte sequence. A double quote needs its entity just in attributes, which the
// walker delimits with double quotes.
void append_html_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (in_attribute) out += "&quot;";
                else out.push_back(c);
                break;
            default: out.push_back(c);
        }
    }
}

// Appends to out; a null root adds nothing. For a table holding a tr, holding a link, holding "x":
// table and tr are opened and stacked, the link is unwrapped, "x" is written, then the climb
// passes the link silently and closes tr and table.
void write_filtered_html(std::string& out, const xmlNode* root, const HtmlTagFilter& filter) {
    // Kept elements whose end tag is written when their subtree is left.
    std::vector<std::pair<const xmlNode*, std::string>> open;
    const xmlNode* node = root;
    while (node != nullptr) {
        // Stays false for void and dropped elements and for nodes that aren't elements, which is
        // what keeps their children from being visited.
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            HtmlOutputTag tag = filter(node, node == root);
            if (tag.kind == HtmlOutputTag::Keep) {
                out.push_back('<');
                out += tag.name;
                for (const auto& [name, value] : tag.attributes) {
                    out.push_back(' ');
                    out += name;
                    out += "=\"";
                    append_html_escaped(out, value, true);
                    out.push_back('"');
                }
                out.push_back('>');
                if (!is_void(tag.name)) {
                    // The name is stored with the node because the filter may have changed it, and
                    // the end tag has to match the start tag written.
                    open.emplace_back(node, std::move(tag.name));
                    descend = true;
                }
            } else {
                descend = tag.kind == HtmlOutputTag::Unwrap;
            }
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            append_html_escaped(out, reinterpret_cast<const char*>(node->content), false);
        }
        if (descend && node->children != nullptr) {
            node = node->children;
            continue;
        }
        // Leave this node and every ancestor that has no next sibling.
        while (true) {
            // Unwrapped ancestors aren't on the stack, so comparing nodes tells whether there is a
            // tag to close. This must come before the root test, or the root's own end tag would
            // be lost.
            if (!open.empty() && open.back().first == node) {
                out += "</" + open.back().second + ">";
                open.pop_back();
            }
            // Stopping before next is looked at keeps the root's siblings out of the output.
            if (node == root) {
                node = nullptr;
                break;
            }
            if (node->next != nullptr) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

// With a null table the result is the shell with an empty body.
std::string sanitize_table_markup(const xmlNode* table) {
    std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>";
    write_filtered_html(out, table, table_filter);
    out += "</body></html>";
    return out;
}

}  // namespace lexivore::structured_text
