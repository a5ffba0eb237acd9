/*
 * Turns the content.xml of an OpenDocument package into an HTML body, and OdfParser wraps that in
 * a page that can be kept on disk. OdfConverter loads the styles first, then walks the content
 * tree: enter writes opening tags or skips a subtree, and leave writes the closing tags that enter
 * left on a stack. Table rows, cells, deferred frames and note bodies are walked with a Context of
 * their own. Styles, list counters, gathered notes and the repeat budget belong to the converter
 * and are shared by these walks, so one converter serves one document. Notes come last because the
 * walk gathers them.
 */
#include "lexivore/document/formats/odf_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexivore/document/formats/office_xml.h"
#include "lexivore/paths.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

constexpr Namespace OFFICE = {"urn:oasis:names:tc:opendocument:xmlns:office:1.0"};
constexpr Namespace TEXT = {"urn:oasis:names:tc:opendocument:xmlns:text:1.0"};
constexpr Namespace TABLE = {"urn:oasis:names:tc:opendocument:xmlns:table:1.0"};
constexpr Namespace DRAW = {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"};
constexpr Namespace STYLE = {"urn:oasis:names:tc:opendocument:xmlns:style:1.0"};
constexpr Namespace FO = {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"};
constexpr Namespace XLINK = {"http://www.w3.org/1999/xlink"};
constexpr Namespace PRESENTATION = {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"};

// Bounds the climb through parent styles, so that styles naming each other as parent cannot loop
// forever.
constexpr int kMaxStyleChain = 32;
// Spreadsheets repeat empty rows and cells by the million; a page needs no more than this.
constexpr int kMaxRepeat = 100;
constexpr int kMaxSpaces = 1000;
// 8 MiB of extra copies for the whole document. The per-element cap alone is not enough: 100
// repeats of a row that holds a cell repeated 100 times already make 10,000 cells.
constexpr std::size_t kRepeatBudgetBytes = 8u << 20;

// The whole attribute must be a number: "12" is read, while "12pt", an empty value or a number too
// big for int gives the fallback. Only a parsed number is clamped, so with a range of 1 to 100
// "5000" becomes 100. The fallback itself is returned unclamped and has to lie in the range
// already.
int int_attribute(const xmlNode* node, Namespace ns, std::string_view name, int fallback, int low, int high) {
    const auto text = xml_attribute(node, ns, name);
    if (!text) return fallback;
    int value = fallback;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || ptr != text->data() + text->size()) return fallback;
    return std::clamp(value, low, high);
}

// Each flag has three states: unset leaves the decision to the parent style, while false is an
// explicit "off" that cancels what the parent turned on.
struct TextFormat {
    std::optional<bool> bold, italic, underline, strike, superscript, subscript;
};

// One named style as written, before inheritance; an empty parent ends the chain that format_of
// climbs.
struct TextStyle {
    std::string parent;
    TextFormat format;
};

// The defaults describe a bulleted level, so only numbered levels need to change them.
struct ListStyleLevel {
    bool ordered = false;
    int start = 1;
};

// Sets a flag only when its attribute is present, which keeps "not mentioned" apart from "switched
// off". Null properties, from a style without text properties, give a format with nothing set.
TextFormat read_text_properties(const xmlNode* properties) {
    TextFormat f;
    if (properties == nullptr) return f;
    if (const auto w = xml_attribute(properties, FO, "font-weight")) {
        // Weights are words or numbers: "bold" and "700" give true, "normal" and "400" give an
        // explicit false. The digit test comes first so that atoi is used only on a value that
        // starts with a number.
        f.bold = *w == "bold" || (!w->empty() && std::isdigit(static_cast<unsigned char>((*w)[0])) && std::atoi(w->c_str()) >= 600);
    }
    if (const auto s = xml_attribute(properties, FO, "font-style")) f.italic = *s == "italic" || *s == "oblique";
    if (const auto u = xml_attribute(properties, STYLE, "text-underline-style")) f.underline = *u != "none";
    if (const auto l = xml_attribute(properties, STYLE, "text-line-through-style")) f.strike = *l != "none";
    if (const auto p = xml_attribute(properties, STYLE, "text-position")) {
        // "super", "sub", or a signed percentage followed by a size.
        const std::string first = p->substr(0, p->find(' '));
        // "33% 58%" has the first part "33%" and is superscript; "-33% 58%" starts with a minus
        // and is subscript. "0% 100%" sets both flags to false, which brings text back to the
        // baseline under a raised parent style.
        f.superscript = first == "super" || (!first.empty() && first != "0%" && std::isdigit(static_cast<unsigned char>(first[0])));
        f.subscript = first == "sub" || (!first.empty() && first[0] == '-');
    }
    return f;
}

// Holds raw pointers into the content tree (notes and deferred frames), so it must not be used
// after that tree is gone; convert keeps the tree alive until the notes are written.
class OdfConverter {
public:
    explicit OdfConverter(ZipArchive& archive) : archive_(archive) {}

    // A missing or malformed content.xml ends in an exception, but styles.xml is optional: without
    // it only formatting and list kinds are lost.
    std::string convert() {
        const auto content_bytes = archive_.read("content.xml");
        if (!content_bytes) throw DocumentError("The OpenDocument package has no content.xml");
        const XmlTree content = parse_xml(*content_bytes, "content.xml");
        XmlTree styles;
        if (const auto styles_bytes = archive_.read("styles.xml")) {
            try {
                styles = parse_xml(*styles_bytes, "styles.xml");
            } catch (const DocumentError&) {
                // Without named styles the text still reads.
            }
        }
        if (styles) {
            const xmlNode* root = xml_root(styles);
            // Order matters here, as a later style replaces an earlier one of the same name. The
            // content's own automatic styles are loaded last and so win, and all must be in place
            // before render, which looks them up as it meets spans and lists.
            load_styles(first_xml_child(root, OFFICE, "styles"));
            load_styles(first_xml_child(root, OFFICE, "automatic-styles"));
        }
        load_styles(first_xml_child(xml_root(content), OFFICE, "automatic-styles"));

        const xmlNode* body = first_xml_child(xml_root(content), OFFICE, "body");
        std::string out = "<body>";
        for (const xmlNode* kind : xml_element_children(body)) {
            if (is_xml_element(kind, OFFICE, "text") || is_xml_element(kind, OFFICE, "presentation") ||
                is_xml_element(kind, OFFICE, "spreadsheet") || is_xml_element(kind, OFFICE, "drawing")) {
                render(kind, out);
            }
        }
        // Has to follow the rendering of the body, which fills the list of notes, and still run
        // while the content tree exists.
        append_notes(out);
        out += "</body>";
        return out;
    }

private:
    // Files each style under its name, skipping nodes without one. A text style is replaced as a
    // whole when its name returns; a list style is updated level by level, so levels not named
    // again keep their earlier definition.
    void load_styles(const xmlNode* container) {
        for (const xmlNode* node : xml_element_children(container)) {
            const auto name = xml_attribute(node, STYLE, "name");
            if (!name) continue;
            if (is_xml_element(node, STYLE, "style")) {
                TextStyle style;
                style.parent = xml_attribute(node, STYLE, "parent-style-name").value_or("");
                style.format = read_text_properties(first_xml_child(node, STYLE, "text-properties"));
                text_styles_[*name] = std::move(style);
            } else if (is_xml_element(node, TEXT, "list-style")) {
                auto& levels = list_styles_[*name];
                for (const xmlNode* level : xml_element_children(node)) {
                    const int n = int_attribute(level, TEXT, "level", 1, 1, 10);
                    ListStyleLevel def;
                    if (is_xml_element(level, TEXT, "list-level-style-number")) {
                        // A numbered level with an empty or missing number format shows no number,
                        // so it is treated as bulleted.
                        def.ordered = !xml_attribute(level, STYLE, "num-format").value_or("").empty();
                        def.start = int_attribute(level, TEXT, "start-value", 1, 0, 1 << 30);
                    }
                    levels[n] = def;
                }
            }
        }
    }

    // Collects the chain from the style up to its furthest ancestor, then applies it in the
    // opposite direction so that the nearest setting wins. With a bold parent and a child that
    // sets only italic the result is bold and italic; if the child sets bold to false, it is
    // italic alone. An unknown or empty name gives a format with nothing set.
    TextFormat format_of(const std::string& style_name) const {
        std::vector<const TextStyle*> chain;
        std::string current = style_name;
        for (int i = 0; i < kMaxStyleChain && !current.empty(); ++i) {
            const auto it = text_styles_.find(current);
            if (it == text_styles_.end()) break;
            chain.push_back(&it->second);
            current = it->second.parent;
        }
        TextFormat f;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const TextFormat& g = (*it)->format;
            for (auto [mine, theirs] : {std::pair{&f.bold, &g.bold}, {&f.italic, &g.italic}, {&f.underline, &g.underline},
                                        {&f.strike, &g.strike}, {&f.superscript, &g.superscript}, {&f.subscript, &g.subscript}}) {
                if (theirs->has_value()) *mine = *theirs;
            }
        }
        return f;
    }

    // Builds both strings together: opening tags are appended and closing tags put in front, which
    // keeps the nesting right. Bold and italic give "<strong><em>" and "</em></strong>".
    // Superscript wins when inheritance leaves both positions on.
    static std::pair<std::string, std::string> format_tags(const TextFormat& f) {
        std::string open, close;
        const auto add = [&](const std::optional<bool>& on, const char* tag) {
            if (!on.value_or(false)) return;
            open += std::string("<") + tag + ">";
            close.insert(0, std::string("</") + tag + ">");
        };
        add(f.bold, "strong");
        add(f.italic, "em");
        add(f.underline, "u");
        add(f.strike, "s");
        if (f.superscript.value_or(false)) add(f.superscript, "sup");
        else add(f.subscript, "sub");
        return {open, close};
    }

    // Nothing is returned for an unknown style or undefined level, and the caller then writes a
    // plain bulleted list. Lists deeper than ten use level 10, the highest that load_styles
    // stores.
    std::optional<ListStyleLevel> list_level(const std::string& style, int depth) const {
        const auto it = list_styles_.find(style);
        if (it == list_styles_.end()) return std::nullopt;
        const auto level = it->second.find(std::min(depth, 10));
        if (level == it->second.end()) return std::nullopt;
        return level->second;
    }

    // An element whose closing tag is still owed. The node identifies it to leave; the list fields
    // carry what is needed to record the last number when the list closes.
    struct OpenElement {
        const xmlNode* node;
        std::string close;
        bool is_block_text = false;  // p or h: flushes deferred frames when it closes
        bool is_list = false;
        std::string list_key;
        bool ordered = false;
        int start = 1;
    };

    // State of one walk. A nested walk starts with an empty one, so a list in a table cell begins
    // at depth 1 again and a paragraph there is a real block, whatever surrounds the table.
    struct Context {
        std::string& out;
        std::vector<OpenElement> open;
        std::vector<std::string> list_styles;  // the style of each open list
        int text_depth = 0;                   // open p or h elements
        // Frames met inside a paragraph, waiting for the outermost paragraph to close.
        std::vector<const xmlNode*> deferred;
    };

    // Writes the opening HTML at once and stacks the closing HTML for leave. Enter must then
    // return true, since the entry is removed when the node is left.
    void open(Context& ctx, const xmlNode* node, std::string open_html, std::string close_html) {
        ctx.out += open_html;
        ctx.open.push_back(OpenElement{node, std::move(close_html)});
    }

    // Walks what is inside the container; the container itself gets no tags.
    void render(const xmlNode* container, std::string& out) {
        Context ctx{out, {}, {}, 0, {}};
        walk(container, ctx);
    }

    void walk(const xmlNode* root, Context& ctx) {
        walk_xml_children(
            root, [&](const xmlNode* node) { return enter(node, ctx); }, [&](const xmlNode* node) { leave(node, ctx); });
    }

    // Many elements are entered without being stacked, such as sections or links without a target.
    // Comparing the node with the top of the stack keeps those from closing an element that
    // belongs to an ancestor.
    void leave(const xmlNode* node, Context& ctx) {
        if (ctx.open.empty() || ctx.open.back().node != node) return;
        OpenElement element = std::move(ctx.open.back());
        ctx.open.pop_back();
        ctx.out += element.close;
        if (element.is_list) {
            ctx.list_styles.pop_back();
            if (element.ordered) {
                int items = 0;
                // Only list items take a number, not list headers. A list that started at 4 and
                // had three items stores 6, and a list continuing it starts at 7.
                for (const xmlNode* child : xml_children(node, TEXT, "list-item")) items += child != nullptr;
                list_counters_[element.list_key] = element.start + items - 1;
            }
        }
        if (element.is_block_text && --ctx.text_depth == 0) {
            std::vector<const xmlNode*> deferred;
            // Emptied before rendering, so the frames are not written again after the next
            // paragraph. They wait for depth 0 because their block elements inside an open <p>
            // would make an HTML parser end that paragraph early.
            std::swap(deferred, ctx.deferred);
            for (const xmlNode* frame : deferred) render(frame, ctx.out);
        }
    }

    // Returns whether the children are to be walked. Elements of other namespaces are dropped with
    // all they hold, and so are office elements outside the three named, which keeps annotations
    // and a presentation's speaker notes out of the text.
    bool enter(const xmlNode* node, Context& ctx) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            // Text lives only in paragraphs and headings; the rest is layout white space.
            if (ctx.text_depth > 0 && node->content != nullptr) {
                ctx.out += utils::escape_html(reinterpret_cast<const char*>(node->content));
            }
            return false;
        }
        if (node->type != XML_ELEMENT_NODE) return false;
        const std::string_view name = local_name(node);
        if (in_namespace(node, TEXT)) return enter_text(node, name, ctx);
        if (in_namespace(node, TABLE)) return enter_table(node, name, ctx);
        if (in_namespace(node, DRAW)) return enter_draw(node, name, ctx);
        if (in_namespace(node, OFFICE)) return name == "text" || name == "presentation" || name == "spreadsheet";
        return false;
    }

    bool enter_text(const xmlNode* node, std::string_view name, Context& ctx) {
        if (name == "h" || name == "p") {
            std::string tag = "p";
            // HTML has six heading levels, so outline level 9 becomes h6; a heading without a
            // level becomes h1.
            if (name == "h") tag = "h" + std::to_string(int_attribute(node, TEXT, "outline-level", 1, 1, 6));
            // A paragraph inside a paragraph (a note body) is written as a line of its own.
            if (ctx.text_depth > 0) {
                ctx.out += "<br/>";
                ctx.open.push_back(OpenElement{node, ""});
            } else {
                open(ctx, node, "<" + tag + ">", "</" + tag + ">");
            }
            ctx.open.back().is_block_text = true;
            ++ctx.text_depth;
            return true;
        }
        if (name == "list") {
            const auto own = xml_attribute(node, TEXT, "style-name");
            // A nested list without a style of its own takes the one of the list around it, read
            // at the next depth.
            const std::string style = own ? *own : (ctx.list_styles.empty() ? "" : ctx.list_styles.back());
            const int depth = static_cast<int>(ctx.list_styles.size()) + 1;
            const auto level = list_level(style, depth);
            const bool ordered = level && level->ordered;
            // Numbering is remembered per style and depth, for example "L1/2", so an inner list
            // does not disturb the count of the outer one.
            const std::string key = style + "/" + std::to_string(depth);
            int start = level ? level->start : 1;
            if (ordered && (xml_attribute(node, TEXT, "continue-numbering").value_or("") == "true" ||
                            xml_attribute(node, TEXT, "continue-list").has_value())) {
                // The stored value is the last number used. If no list with this key has closed
                // yet, the start value of the style stands.
                if (const auto it = list_counters_.find(key); it != list_counters_.end()) start = it->second + 1;
            }
            std::string open_html = ordered ? (start != 1 ? "<ol start=\"" + std::to_string(start) + "\">" : "<ol>") : "<ul>";
            open(ctx, node, open_html, ordered ? "</ol>" : "</ul>");
            auto& element = ctx.open.back();
            element.is_list = true;
            element.list_key = key;
            element.ordered = ordered;
            element.start = start;
            ctx.list_styles.push_back(style);
            return true;
        }
        if (name == "list-item" || name == "list-header") {
            open(ctx, node, "<li>", "</li>");
            return true;
        }
        if (name == "span") {
            auto [o, c] = format_tags(format_of(xml_attribute(node, TEXT, "style-name").value_or("")));
            // Stacked even when no formatting applies; both strings are then empty and nothing is
            // written.
            open(ctx, node, o, c);
            return true;
        }
        if (name == "a") {
            const auto href = xml_attribute(node, XLINK, "href");
            // Without a target no link is written, but the text inside is still read.
            if (href) open(ctx, node, "<a href=\"" + utils::escape_html(*href) + "\">", "</a>");
            return true;
        }
        if (name == "bookmark" || name == "bookmark-start") {
            if (const auto id = xml_attribute(node, TEXT, "name")) ctx.out += "<a id=\"" + utils::escape_html(*id) + "\"></a>";
            return false;
        }
        if (name == "bookmark-ref") {
            if (const auto ref = xml_attribute(node, TEXT, "ref-name")) {
                open(ctx, node, "<a href=\"#" + utils::escape_html(*ref) + "\">", "</a>");
            }
            return true;
        }
        if (name == "line-break") {
            ctx.out += "<br/>";
            return false;
        }
        if (name == "tab") {
            ctx.out += "\t";
            return false;
        }
        if (name == "s") {
            // HTML white space apart, the count matters to the text: one element stands for a run
            // of spaces. A missing count means one, and the cap limits what a single element can
            // add.
            ctx.out += std::string(static_cast<std::size_t>(int_attribute(node, TEXT, "c", 1, 1, kMaxSpaces)), ' ');
            return false;
        }
        if (name == "note") {
            // Only the reference goes here. The subtree is skipped, or the note's body would
            // appear in the middle of the sentence as well as at the end.
            note_reference(node, ctx);
            return false;
        }
        // Tracked changes hold deleted text, and the "-source" elements hold the templates of
        // indexes; walking either would add words that the document does not show.
        if (name == "tracked-changes" || name == "sequence-decls" || name == "variable-decls" ||
            name == "user-field-decls" || name == "change" || name == "change-start" || name == "change-end" ||
            name == "soft-page-break" || (name.size() > 7 && name.substr(name.size() - 7) == "-source")) {
            return false;
        }
        // Sections, indexes and fields: their content is read in place.
        return true;
    }

    bool enter_table(const xmlNode* node, std::string_view name, Context& ctx) {
        if (name == "table") {
            open(ctx, node, "<table>", "</table>");
            return true;
        }
        // The row is built in a string of its own because its finished HTML may have to be written
        // several times. Returning false is needed, as the nested walk has already read the
        // children.
        if (name == "table-row") {
            const int repeat = int_attribute(node, TABLE, "number-rows-repeated", 1, 1, kMaxRepeat);
            std::string row;
            Context inner{row, {}, {}, 0, {}};
            walk(node, inner);
            append_repeated(ctx.out, "<tr>" + row + "</tr>", repeat);
            return false;
        }
        // Works like a row, one level down: the budget is charged for copies of the cell here and
        // again for copies of the row that holds them.
        if (name == "table-cell") {
            const int repeat = int_attribute(node, TABLE, "number-columns-repeated", 1, 1, kMaxRepeat);
            const int colspan = int_attribute(node, TABLE, "number-columns-spanned", 1, 1, 1000);
            const int rowspan = int_attribute(node, TABLE, "number-rows-spanned", 1, 1, 65535);
            std::string cell = "<td";
            if (colspan > 1) cell += " colspan=\"" + std::to_string(colspan) + "\"";
            if (rowspan > 1) cell += " rowspan=\"" + std::to_string(rowspan) + "\"";
            cell += ">";
            std::string inner_html;
            Context inner{inner_html, {}, {}, 0, {}};
            walk(node, inner);
            append_repeated(ctx.out, cell + inner_html + "</td>", repeat);
            return false;
        }
        // Header rows, row groups and the like are containers; columns and covered cells hold nothing.
        return name == "table-header-rows" || name == "table-rows" || name == "table-row-group";
    }

    // Each page becomes a fieldset, the unit that presentations are later split by. Frames, groups
    // and shapes get no tags, but text inside them is read; only a text box is wrapped in a div.
    bool enter_draw(const xmlNode* node, std::string_view name, Context& ctx) {
        if (name == "page") {
            std::string legend;
            if (const auto page_name = xml_attribute(node, DRAW, "name")) {
                legend = "<legend>" + utils::escape_html(*page_name) + "</legend>";
            }
            open(ctx, node, "<fieldset>" + legend, "</fieldset>");
            return true;
        }
        // Tested before the deferral below, so images and embedded objects are never queued.
        if (name == "image" || name == "object" || name == "object-ole" || name == "applet" || name == "plugin") {
            return false;
        }
        // Shapes and frames anchored in running text come after their paragraph.
        if (ctx.text_depth > 0) {
            if (std::find(ctx.deferred.begin(), ctx.deferred.end(), node) == ctx.deferred.end()) ctx.deferred.push_back(node);
            return false;
        }
        if (name == "text-box") {
            open(ctx, node, "<div>", "</div>");
            return true;
        }
        return true;
    }

    // Repeats multiply: rows of repeated cells repeated again. Beyond a budget for the whole
    // document, further copies are left out.
    void append_repeated(std::string& out, const std::string& html, int repeat) {
        // The first copy is written whatever remains of the budget and is not charged to it, so
        // content is never lost, only its repetition.
        out += html;
        for (int i = 1; i < repeat && repeat_budget_ >= html.size(); ++i) {
            out += html;
            repeat_budget_ -= html.size();
        }
    }

    // The note's number is its place in the list after adding it, and append_notes derives the
    // same number from the index: the third note links to "#ftn3". The label is preferred to the
    // citation's text, and the number stands in when that is empty.
    void note_reference(const xmlNode* note, Context& ctx) {
        notes_.push_back(note);
        const std::string n = std::to_string(notes_.size());
        std::string citation = n;
        if (const xmlNode* c = first_xml_child(note, TEXT, "note-citation")) {
            citation = xml_attribute(c, TEXT, "label").value_or(xml_text(c));
            if (citation.empty()) citation = n;
        }
        ctx.out += "<sup><a href=\"#ftn" + n + "\" id=\"ftnref" + n + "\">" + utils::escape_html(citation) + "</a></sup>";
    }

    void append_notes(std::string& out) {
        if (notes_.empty()) return;
        std::string list;
        // A note may hold further notes; those are added to the end as they are met.
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            std::string inner;
            if (const xmlNode* body = first_xml_child(notes_[i], TEXT, "note-body")) render(body, inner);
            list += "<li id=\"ftn" + std::to_string(i + 1) + "\">" + inner + "</li>";
        }
        out += "<hr/><ol>" + list + "</ol>";
    }

    ZipArchive& archive_;
    std::unordered_map<std::string, TextStyle> text_styles_;
    std::unordered_map<std::string, std::map<int, ListStyleLevel>> list_styles_;
    std::unordered_map<std::string, int> list_counters_;
    std::vector<const xmlNode*> notes_;
    std::size_t repeat_budget_ = kRepeatBudgetBytes;
};

// Goes through UTF-32 so that stripping looks at whole characters and not at single bytes of
// UTF-8.
std::string strip(std::string_view text) {
    return utils::utf32_to_utf8(structured_text::strip(utils::utf8_to_utf32(text)));
}

}  // namespace

std::string convert_odf_to_html_body(ZipArchive& archive) { return OdfConverter(archive).convert(); }

OdfParser::OdfParser(std::filesystem::path filename) : filename_(std::move(filename)) {}

std::string OdfParser::title() const { return strip(filename_.stem().string()); }

// The result is stored only after the conversion succeeds, so after an exception the next call
// tries again. The title comes from a file name and is escaped because it may hold "&" or "<".
const std::string& OdfParser::as_html() {
    if (!html_) {
        auto archive = ZipArchive::open_file(filename_);
        const std::string body = convert_odf_to_html_body(archive);
        html_ = "<!doctype html>\n<html><head>\n<meta charset=\"utf-8\">\n<title>" + utils::escape_html(title()) +
                "</title>\n</head>\n" + body + "\n</html>";
    }
    return *html_;
}

// The name depends on content alone, so a moved or renamed book finds its page again without
// conversion, and a changed one gets a new page.
std::filesystem::path OdfParser::get_converted_filename() {
    const auto folder = ensure_folder(home_data_path("odf_as_html"));
    const auto target = folder / (utils::generate_file_md5(filename_) + ".html");
    if (!std::filesystem::exists(target)) utils::write_file_atomically(target, as_html());
    return target;
}

}  // namespace lexivore::document::formats
