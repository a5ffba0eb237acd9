// The parsed HTML tree (libxml2) and the few node helpers the HTML code shares. Every walk over
// a tree here is iterative: hostile pages nest elements far deeper than any call stack.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libxml/tree.h>

namespace lexivore::structured_text {

using HtmlTree = std::shared_ptr<xmlDoc>;

// Lenient parse of UTF-8 HTML: errors recovered, no network, no DTD, no external entities,
// character references decoded, text nodes of any size. A charset the page declares is ignored
// (the text is already decoded). ValueError "Invalid html content" when nothing can be parsed.
HtmlTree parse_html_tree(std::string_view utf8_html);
// An empty document (html, head, body) to build into.
HtmlTree new_html_tree();

// The lower-case name of an element ("" for other nodes).
inline std::string_view node_name(const xmlNode* node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->name == nullptr) return {};
    return reinterpret_cast<const char*>(node->name);
}

inline bool is_element(const xmlNode* node, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node_name(node) == name;
}

// The value of an attribute as written (references decoded); absent when the element has none.
std::optional<std::string> attribute(const xmlNode* element, std::string_view name);
bool has_attribute(const xmlNode* element, std::string_view name);

// All text below the node, in document order.
std::string text_content(const xmlNode* node);
// Runs of ASCII white space made one blank, both ends trimmed.
std::string collapse_html_space(std::string_view text);
// The text below the node, collapsed so.
std::string collapsed_text(const xmlNode* node);

// The first element of that name in document order below root (root included).
xmlNode* find_first_element(const xmlNode* root, std::string_view name);
// The direct child element of that name.
xmlNode* find_child_element(const xmlNode* parent, std::string_view name);

// The document serialised as UTF-8 HTML.
std::string serialize_html(xmlDoc* document);

// The next node in document order below root (pre-order), or null after the last; with
// skip_children the node's own subtree is passed over.
inline xmlNode* next_in_tree(const xmlNode* node, const xmlNode* root, bool skip_children = false) {
    if (!skip_children && node->children != nullptr && node->type != XML_ENTITY_REF_NODE &&
        node->type != XML_DTD_NODE) {
        return node->children;
    }
    while (node != nullptr && node != root) {
        if (node->next != nullptr) return node->next;
        node = node->parent;
    }
    return nullptr;
}

}  // namespace lexivore::structured_text
