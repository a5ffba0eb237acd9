/*
 * Parses XML bytes into a shared libxml2 tree and answers lookups on it by namespace and local
 * name. parse_xml produces the tree, xml_root gives the starting node, and the child, attribute
 * and text helpers work from there on plain node pointers. Those pointers belong to the tree, so
 * an XmlTree must stay alive while its nodes are in use. The lookups accept a null node and report
 * "not found", which lets callers chain them without checking each step.
 */
#include "lexivore/document/formats/office_xml.h"

#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/structured_text/html_parser_tree.h"

namespace lexivore::document::formats {

using structured_text::next_in_tree;

XmlTree parse_xml(std::string_view bytes, std::string_view what) {
    // libxml2 takes the length as an int, so a larger size must be refused before the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw DocumentError(fmt::format("Cannot parse {}: too large", what));
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) throw DocumentError(fmt::format("Cannot parse {}: out of memory", what));
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    // Doubles as the failure flag: it stays empty after a successful parse, and a filled message
    // leads to the throw further down.
    std::string message;
    if (doc == nullptr || !context->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(context);
        // The error record belongs to the context, so its text is copied here, before the context
        // is freed.
        message = error != nullptr && error->message != nullptr ? error->message : "not well-formed";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    }
    xmlFreeParserCtxt(context);
    if (!message.empty()) {
        // A document that is not well-formed may still have produced a tree, which has no owner
        // yet and must be freed before throwing.
        if (doc != nullptr) xmlFreeDoc(doc);
        throw DocumentError(fmt::format("Cannot parse {}: {}", what, message));
    }
    // The deleter makes the last copy of the pointer free the whole document.
    return XmlTree(doc, xmlFreeDoc);
}

bool in_namespace(const xmlNode* node, Namespace ns) {
    return ns.matches(namespace_uri(node));
}

bool is_xml_element(const xmlNode* node, Namespace ns, std::string_view name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && local_name(node) == name && in_namespace(node, ns);
}

namespace {
std::optional<std::string> attribute_value(const xmlAttr* attr) {
    // A value can be spread over several child nodes, so their contents are joined. An attribute
    // without children gives an empty string, which callers can tell apart from a missing
    // attribute.
    std::string value;
    for (const xmlNode* child = attr->children; child != nullptr; child = child->next) {
        if (child->content != nullptr) value += reinterpret_cast<const char*>(child->content);
    }
    return value;
}
}  // namespace

std::optional<std::string> xml_attribute(const xmlNode* element, Namespace ns, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        // The name is compared first; an attribute with the right name in another namespace does
        // not end the search.
        if (attr->name == nullptr || name != reinterpret_cast<const char*>(attr->name)) continue;
        const std::string_view uri =
            attr->ns != nullptr && attr->ns->href != nullptr ? reinterpret_cast<const char*>(attr->ns->href) : "";
        if (ns.matches(uri)) return attribute_value(attr);
    }
    return std::nullopt;
}

std::optional<std::string> xml_attribute_any(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->name != nullptr && name == reinterpret_cast<const char*>(attr->name)) return attribute_value(attr);
    }
    return std::nullopt;
}

xmlNode* first_xml_child(const xmlNode* parent, Namespace ns, std::string_view name) {
    if (parent == nullptr) return nullptr;
    // Looks at direct children only; find_xml_descendant is the one that goes deeper.
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (is_xml_element(child, ns, name)) return child;
    }
    return nullptr;
}

std::vector<xmlNode*> xml_children(const xmlNode* parent, Namespace ns, std::string_view name) {
    std::vector<xmlNode*> out;
    if (parent == nullptr) return out;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (is_xml_element(child, ns, name)) out.push_back(child);
    }
    return out;
}

std::vector<xmlNode*> xml_element_children(const xmlNode* parent) {
    std::vector<xmlNode*> out;
    if (parent == nullptr) return out;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) out.push_back(child);
    }
    return out;
}

xmlNode* find_xml_descendant(const xmlNode* root, Namespace ns, std::string_view name) {
    // The root itself is tested first, and passing it to next_in_tree keeps the walk inside its
    // subtree.
    for (const xmlNode* node = root; node != nullptr; node = next_in_tree(node, root)) {
        if (is_xml_element(node, ns, name)) return const_cast<xmlNode*>(node);
    }
    return nullptr;
}

std::string xml_text(const xmlNode* node) {
    std::string out;
    for (const xmlNode* n = node; n != nullptr; n = next_in_tree(n, node)) {
        // Comments and other node types are skipped, so only character data reaches the result,
        // joined without separators.
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr) {
            out += reinterpret_cast<const char*>(n->content);
        }
    }
    return out;
}

std::string serialize_html_node(xmlDoc* document, xmlNode* node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) throw DocumentError("Out of memory");
    htmlNodeDump(buffer, document, node);
    // Copies the bytes out before the buffer that owns them is freed.
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

xmlNode* xml_root(const XmlTree& tree) { return tree ? xmlDocGetRootElement(tree.get()) : nullptr; }

}  // namespace lexivore::document::formats
