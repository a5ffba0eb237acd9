#include "lexivore/structured_text/html_parser_sanitize.h"

#include <string_view>
#include <unordered_set>

#include "lexivore/structured_text/html_parser_tree.h"

namespace lexivore::structured_text {

namespace {

enum class Treatment { Keep, Unwrap, Drop };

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

const std::unordered_set<std::string_view>& dropped_elements() {
    static const std::unordered_set<std::string_view> names = {
        "script", "style", "link", "meta", "base", "head", "title", "iframe", "frame", "frameset", "object",
        "embed", "applet", "param", "form", "input", "button", "select", "option", "optgroup", "datalist",
        "textarea", "output", "keygen", "template", "noscript", "svg", "math", "canvas", "audio", "video",
        "source", "track", "picture", "map", "area", "portal", "dialog", "img", "image"};
    return names;
}

const std::unordered_set<std::string_view>& kept_attributes() {
    static const std::unordered_set<std::string_view> names = {"colspan", "rowspan", "scope", "headers", "abbr",
                                                               "span", "id", "dir", "lang"};
    return names;
}

bool is_void(std::string_view name) { return name == "br" || name == "wbr" || name == "col" || name == "hr" || name == "img"; }

// Images stay only when they are inline raster data, which loads nothing from anywhere.
bool is_inline_raster_image(const xmlNode* element) {
    const auto src = attribute(element, "src");
    if (!src) return false;
    std::string lower;
    for (char c : src->substr(0, 16)) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (std::string_view type : {"data:image/png", "data:image/jpeg", "data:image/gif", "data:image/webp"}) {
        if (std::string_view(lower).starts_with(type)) return true;
    }
    return false;
}

Treatment treatment_of(const xmlNode* element) {
    const std::string_view name = node_name(element);
    if (name == "img") return is_inline_raster_image(element) ? Treatment::Keep : Treatment::Drop;
    if (kept_elements().contains(name)) return Treatment::Keep;
    if (dropped_elements().contains(name)) return Treatment::Drop;
    return Treatment::Unwrap;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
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

void append_attribute(std::string& out, std::string_view name, const std::string& value) {
    out.push_back(' ');
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out.push_back('"');
}

void open_tag(std::string& out, const xmlNode* element) {
    const std::string_view name = node_name(element);
    out.push_back('<');
    out += name;
    if (name == "img") {
        append_attribute(out, "src", attribute(element, "src").value_or(""));
        append_attribute(out, "alt", attribute(element, "alt").value_or(""));
    }
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr) continue;
        const std::string_view attr_name(reinterpret_cast<const char*>(attr->name));
        if (!kept_attributes().contains(attr_name)) continue;
        // Only the abbreviation element's title is kept: it is what the element means.
        append_attribute(out, attr_name, attribute(element, attr_name).value_or(""));
    }
    if (name == "abbr") {
        if (const auto title = attribute(element, "title")) append_attribute(out, "title", *title);
    }
    out.push_back('>');
}

}  // namespace

std::string sanitize_table_markup(const xmlNode* table) {
    std::string body;
    // Elements whose end tag is to be written when their subtree is left.
    std::unordered_set<const xmlNode*> opened;
    const xmlNode* node = table;
    while (node != nullptr) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            const Treatment treatment = node == table ? Treatment::Keep : treatment_of(node);
            if (treatment == Treatment::Keep) {
                open_tag(body, node);
                if (!is_void(node_name(node))) {
                    opened.insert(node);
                    descend = true;
                }
            } else {
                descend = treatment == Treatment::Unwrap;
            }
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content != nullptr) {
            append_escaped(body, reinterpret_cast<const char*>(node->content), false);
        }
        if (descend && node->children != nullptr) {
            node = node->children;
            continue;
        }
        // Leave this node and every ancestor that has no next sibling.
        while (true) {
            if (opened.erase(node) != 0) {
                body += "</";
                body += node_name(node);
                body.push_back('>');
            }
            if (node == table) {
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
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

}  // namespace lexivore::structured_text
