// XML helpers shared by the office formats: a safe parse of a package part and lookups by
// namespace and local name, so that prefixes chosen by the writing program never matter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace lexivore::document::formats {

using XmlTree = std::shared_ptr<xmlDoc>;

// No network, no DTD, no entity expansion, no XInclude; libxml2's default size and depth limits
// stay on. DocumentError "Cannot parse {what}: ..." when the bytes are not well-formed XML.
XmlTree parse_xml(std::string_view bytes, std::string_view what);

inline std::string_view local_name(const xmlNode* node) {
    if (node == nullptr || node->name == nullptr) return {};
    return reinterpret_cast<const char*>(node->name);
}

inline std::string_view namespace_uri(const xmlNode* node) {
    if (node == nullptr || node->ns == nullptr || node->ns->href == nullptr) return {};
    return reinterpret_cast<const char*>(node->ns->href);
}

// A namespace may be known under two URIs (transitional and strict office XML); none given
// means "no namespace".
struct Namespace {
    std::string_view first;
    std::string_view second;

    constexpr Namespace() = default;
    constexpr Namespace(std::string_view uri) : first(uri) {}
    constexpr Namespace(std::string_view uri, std::string_view other) : first(uri), second(other) {}
    constexpr bool is_none() const { return first.empty(); }
    constexpr bool matches(std::string_view uri) const {
        return is_none() ? uri.empty() : (uri == first || (!second.empty() && uri == second));
    }
};

bool in_namespace(const xmlNode* node, Namespace ns);
// An element with that local name in that namespace.
bool is_xml_element(const xmlNode* node, Namespace ns, std::string_view name);

// The attribute with that local name in that namespace (an empty namespace list: without one).
std::optional<std::string> xml_attribute(const xmlNode* element, Namespace ns, std::string_view name);
// Any attribute with that local name, whatever its namespace.
std::optional<std::string> xml_attribute_any(const xmlNode* element, std::string_view name);

xmlNode* first_xml_child(const xmlNode* parent, Namespace ns, std::string_view name);
std::vector<xmlNode*> xml_children(const xmlNode* parent, Namespace ns, std::string_view name);
std::vector<xmlNode*> xml_element_children(const xmlNode* parent);
// The first element of that name at or below root, in document order.
xmlNode* find_xml_descendant(const xmlNode* root, Namespace ns, std::string_view name);
// Every text node below the node, in document order.
std::string xml_text(const xmlNode* node);

// One node of an HTML tree (with its subtree) serialised as HTML.
std::string serialize_html_node(xmlDoc* document, xmlNode* node);

// The root element, or null.
xmlNode* xml_root(const XmlTree& tree);

// Calls enter(node) for every node below root in document order, without recursion; enter
// answers whether to go into the node's children, and leave(node) follows for every node
// entered that way once its children are done.
template <class Enter, class Leave>
void walk_xml_children(const xmlNode* root, Enter&& enter, Leave&& leave) {
    xmlNode* node = root != nullptr ? root->children : nullptr;
    while (node != nullptr) {
        const bool descend = enter(node);
        if (descend && node->children != nullptr) {
            node = node->children;
            continue;
        }
        if (descend) leave(node);
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node == nullptr || node == root) {
                node = nullptr;
                break;
            }
            leave(node);
        }
        if (node != nullptr) node = node->next;
    }
}

}  // namespace lexivore::document::formats
