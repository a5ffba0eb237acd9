/*
 * Parses UTF-8 HTML into a shared libxml2 document and offers lookups on its nodes, text gathering
 * and serialising. Parsing goes through a one-time library setup, and new_html_tree takes the same
 * path with an empty page. Strings come back as copies, but the find functions return pointers
 * into the tree, valid only while some HtmlTree still owns the document.
 */
#include "lexivore/structured_text/html_parser_tree.h"

#include <climits>
#include <mutex>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include "lexivore/errors.h"

namespace lexivore::structured_text {

namespace {

// When several threads parse for the first time at once, one runs the setup and the others wait
// until it is done.
void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// XML_PARSE_HUGE lifts the 10 MB limit on one text node, which a one-line page reaches.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT | XML_PARSE_HUGE;

// The document comes from C code, so the shared pointer needs xmlFreeDoc, which frees the nodes as
// well, in place of delete.
HtmlTree own(xmlDoc* document) {
    return HtmlTree(document, [](xmlDoc* doc) { xmlFreeDoc(doc); });
}

// The non-breaking space isn't counted, so collapse_html_space keeps it.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

HtmlTree parse_html_tree(std::string_view utf8_html) {
    init_libxml();
    // libxml2 takes the length as an int, and a larger size would be mangled by the cast below.
    if (utf8_html.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("Invalid html content");
    htmlDocPtr document = htmlReadMemory(utf8_html.data(), static_cast<int>(utf8_html.size()), nullptr, "UTF-8",
                                         kParseOptions);
    if (document == nullptr) throw ValueError("Invalid html content");
    return own(document);
}

HtmlTree new_html_tree() {
    return parse_html_tree("<html><head></head><body></body></html>");
}

std::optional<std::string> attribute(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr || std::string_view(reinterpret_cast<const char*>(attr->name)) != name) continue;
        const xmlNode* child = attr->children;
        // An attribute without a value gives an empty string, not nullopt, so callers can tell it
        // from an absent one.
        if (child == nullptr) return std::string();
        if (child->next == nullptr && child->type == XML_TEXT_NODE && child->content != nullptr) {
            return std::string(reinterpret_cast<const char*>(child->content));
        }
        std::string value;
        // Reached when the value isn't a single text node, for instance when it is split by an
        // entity reference. libxml2 allocates the joined string, so it is copied and then freed
        // with xmlFree; a null result leaves the value empty.
        if (xmlChar* content = xmlNodeListGetString(element->doc, child, 1)) {
            value = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        return value;
    }
    return std::nullopt;
}

bool has_attribute(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        if (attr->name != nullptr && std::string_view(reinterpret_cast<const char*>(attr->name)) == name) return true;
    }
    return false;
}

std::string text_content(const xmlNode* node) {
    std::string text;
    if (node == nullptr) return text;
    for (const xmlNode* n = node; n != nullptr; n = next_in_tree(n, node)) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr) {
            text += reinterpret_cast<const char*>(n->content);
        }
    }
    return text;
}

std::string collapse_html_space(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    bool space = false;
    for (char c : raw) {
        if (is_ascii_space(c)) {
            // A blank is only noted here and written when another character follows. " a  b "
            // gives "a b": the leading blank finds text still empty, the two inner ones set the
            // flag once, and the last is never written.
            space = !text.empty();
            continue;
        }
        if (space) text.push_back(' ');
        space = false;
        text.push_back(c);
    }
    return text;
}

std::string collapsed_text(const xmlNode* node) { return collapse_html_space(text_content(node)); }

// The root itself can be the match, and a null root gives null. The const is cast away so that
// callers can edit the node found.
xmlNode* find_first_element(const xmlNode* root, std::string_view name) {
    for (const xmlNode* n = root; n != nullptr; n = next_in_tree(n, root)) {
        if (is_element(n, name)) return const_cast<xmlNode*>(n);
    }
    return nullptr;
}

xmlNode* find_child_element(const xmlNode* parent, std::string_view name) {
    if (parent == nullptr) return nullptr;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (is_element(child, name)) return child;
    }
    return nullptr;
}

std::string serialize_html(xmlDoc* document) {
    // An output buffer without encoder writes the tree's own UTF-8, whatever charset the page
    // declares in its head.
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    if (buffer == nullptr) throw RuntimeError("Out of memory while serialising HTML");
    // The final 0 turns formatting off, so no line breaks or indentation are added that would
    // change the text.
    htmlDocContentDumpFormatOutput(buffer, document, "UTF-8", 0);
    std::string html(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    // Closing frees the buffer's memory, so the string above has to be copied out first.
    xmlOutputBufferClose(buffer);
    return html;
}

}  // namespace lexivore::structured_text
