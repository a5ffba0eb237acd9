/*
 * Rewrites the markup of one table and derives a window title from its caption. The markup is
 * parsed into a libxml2 tree, which decides what is missing. When only the caption is missing, it
 * is spliced into the original text; when the first row passes for a header, the table is written
 * out again from the tree. The node pointers passed between the helpers belong to the parsed
 * document and are valid only while its HtmlDoc lives.
 */
#include "lexivore/reader/reader_table_view.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include "lexivore/i18n/translate.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"

namespace lexivore::reader_table {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using HtmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// libxml2's HTML parser keeps the tree as written: it adds no tbody of its own.
HtmlDoc parse(std::string_view markup) {
    // libxml2 takes the length as an int, so longer input would not survive the cast. Callers
    // treat a null document like markup without the element they look for.
    if (markup.empty() || markup.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // Malformed markup still gives a tree, errors are not printed, and the parser may not reach
    // the network.
    return HtmlDoc(htmlReadMemory(
        markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

bool is_element(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The first descendant element of that name in document order (an iterative walk: document
// markup may nest deeply).
xmlNode* find_descendant(xmlNode* root, const char* name) {
    // The root itself is not tested, only what lies below it.
    if (root == nullptr) return nullptr;
    xmlNode* node = root->children;
    while (node != nullptr) {
        if (is_element(node, name)) return node;
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        while (node != root && node->next == nullptr) node = node->parent;
        // The climb goes up until an ancestor has a next sibling; reaching the root means the
        // whole subtree was visited.
        if (node == root) return nullptr;
        node = node->next;
    }
    return nullptr;
}

// Looks at direct children only, so a row of a table nested in a cell is not taken for a row of
// the outer one.
xmlNode* find_child(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (is_element(child, name)) return child;
    }
    return nullptr;
}

std::vector<xmlNode*> children_named(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (is_element(child, name)) found.push_back(child);
    }
    return found;
}

// Serializes one node with its subtree as UTF-8, with formatting off so that no whitespace is
// added. Gives an empty string if the buffer cannot be allocated.
std::string dump(xmlDoc* doc, xmlNode* node) {
    xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
    if (out == nullptr) return {};
    htmlNodeDumpFormatOutput(out, doc, node, "UTF-8", 0);
    xmlOutputBufferFlush(out);
    // Copied before the close below, which frees the buffer's content.
    std::string text(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)),
                     xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    return text;
}

// Works for elements and attributes alike and returns decoded text, so it must be escaped again
// before it goes back into markup.
std::string text_of(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// The offset just past the first opening table tag, or npos.
std::size_t end_of_first_table_tag(std::string_view markup) {
    constexpr std::string_view tag = "<table";
    for (std::size_t at = 0; at + tag.size() <= markup.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < tag.size() && match; ++i)
            match = utils::ascii_lower(markup[at + i]) == tag[i];
        if (!match) continue;
        const std::size_t after = at + tag.size();
        // The name must end here, so "<tablet>" does not count as a table.
        if (after < markup.size() && std::strchr(" \t\r\n\f/>", markup[after]) == nullptr) continue;
        // Up to the ">" that ends the tag, past quoted attribute values.
        char quote = 0;
        // In <table title="a>b"> the ">" at offset 15 is inside quotes and skipped; the one at 18
        // ends the tag, giving 19.
        for (std::size_t i = after; i < markup.size(); ++i) {
            const char c = markup[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i + 1;
            }
        }
        // The tag never closes, so the caption has no place to go and the markup stays as it was.
        return std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string with_hidden_caption(std::string_view markup) {
    const std::size_t at = end_of_first_table_tag(markup);
    if (at == std::string_view::npos) return std::string(markup);
    // The caption goes directly after the opening tag because HTML wants it as the table's first
    // child.
    std::string result(markup.substr(0, at));
    result += HIDDEN_CAPTION;
    result += markup.substr(at);
    return result;
}

// The row is a header in all but markup: it has cells and each holds bold text.
bool looks_like_header(xmlNode* row) {
    const auto cells = children_named(row, "td");
    // A row made only of th cells ends here too: it needs no conversion.
    if (cells.empty()) return false;
    for (xmlNode* cell : cells) {
        // One cell without a strong or b element, even an empty cell, makes the row ordinary data.
        if (find_descendant(cell, "strong") == nullptr && find_descendant(cell, "b") == nullptr)
            return false;
    }
    return true;
}

std::string header_of(xmlDoc* doc, xmlNode* row) {
    // Renames the cells in the parsed tree itself, so the dump below must come after. The th cells
    // the row already has stay as they are.
    for (xmlNode* cell : children_named(row, "td"))
        xmlNodeSetName(cell, reinterpret_cast<const xmlChar*>("th"));
    return "<thead>" + dump(doc, row) + "</thead>";
}

std::string rebuild(xmlDoc* doc, xmlNode* table, xmlNode* tbody, xmlNode* row, bool has_caption) {
    std::string out = "<table ";
    bool first = true;
    for (xmlAttr* attr = table->properties; attr != nullptr; attr = attr->next) {
        if (!first) out += ' ';
        first = false;
        out += reinterpret_cast<const char*>(attr->name);
        out += "=\"";
        // The parser decoded entities in the value; a quote or ampersand written raw would break
        // the attribute.
        out += utils::escape_html(text_of(reinterpret_cast<xmlNode*>(attr)));
        out += '"';
    }
    out += '>';
    if (!has_caption) out += HIDDEN_CAPTION;
    for (xmlNode* child = table->children; child != nullptr; child = child->next) {
        if (tbody != nullptr && child == tbody) {
            // Written at the place of the tbody, so a caption or colgroup before it still comes
            // before the thead.
            out += header_of(doc, row);
            out += "<tbody>";
            for (xmlNode* inner = tbody->children; inner != nullptr; inner = inner->next) {
                // The header row is already in the thead and would otherwise appear twice.
                if (inner != row) out += dump(doc, inner);
            }
            out += "</tbody>";
        } else if (tbody == nullptr && child == row) {
            // Without a tbody the row sits directly in the table, and its thead takes its place
            // among the other rows.
            out += header_of(doc, row);
        } else {
            out += dump(doc, child);
        }
    }
    out += "</table>";
    return out;
}

}  // namespace

std::string improve_table_markup(std::string_view markup) {
    HtmlDoc doc = parse(markup);
    xmlNode* table =
        doc ? find_descendant(reinterpret_cast<xmlNode*>(doc.get()), "table") : nullptr;
    if (table == nullptr) return std::string(markup);
    const bool has_caption = find_descendant(table, "caption") != nullptr;
    // The result when no header is added: the original text, not a dump of the tree, with at most
    // the caption inserted.
    const auto plain = [&] {
        return has_caption ? std::string(markup) : with_hidden_caption(markup);
    };
    // A table with a thead already has its header, so its rows are left alone.
    if (find_descendant(table, "thead") != nullptr) return plain();

    xmlNode* tbody = find_child(table, "tbody");
    xmlNode* row = find_child(tbody != nullptr ? tbody : table, "tr");
    if (row == nullptr || !looks_like_header(row)) return plain();
    // For example, <table><tr><td><b>A</b></td></tr><tr><td>1</td></tr></table> gets a thead with
    // A in a th, and the row with 1 follows it unchanged.
    return rebuild(doc.get(), table, tbody, row, has_caption);
}

std::string table_view_title(std::string_view markup) {
    std::string title = _("Table View");
    HtmlDoc doc = parse(markup);
    xmlNode* caption =
        doc ? find_descendant(reinterpret_cast<xmlNode*>(doc.get()), "caption") : nullptr;
    if (caption == nullptr) return title;
    std::string text = text_of(caption);
    // A caption may span several source lines, but a title is one line.
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    // A caption of nothing but whitespace counts as none, which avoids a title starting with the
    // separator.
    if (begin == std::string::npos) return title;
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    // The caption " Prices\n2024 " gives "Prices 2024 · Table View" when the title is
    // untranslated.
    return text.substr(begin, end - begin + 1) + " · " + title;
}

}  // namespace lexivore::reader_table
