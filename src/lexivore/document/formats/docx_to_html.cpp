/*
 * Turns the main part of a Word package into one HTML string. DocxConverter first loads
 * relationships, styles, numbering and notes into lookup tables, then walks the body: blocks go
 * through convert_blocks(), the runs of a paragraph through convert_inline() and convert_run()
 * into an InlineWriter, and table cells back into convert_blocks(). Notes are numbered as their
 * references turn up and written after the body. The lookup tables stay unchanged once loaded,
 * while the link depth and note numbers change during the walk, so a converter serves one
 * conversion.
 */
#include "lexivore/document/formats/docx_to_html.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexivore/document/formats/office_xml.h"
#include "lexivore/document/formats/ooxml_package.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

// The second name is the one used by strict Open XML files; listing both lets either kind of file
// match.
constexpr Namespace W = {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                         "http://purl.oclc.org/ooxml/wordprocessingml/main"};
constexpr Namespace R = ooxml_ns::R;
constexpr Namespace MC = {"http://schemas.openxmlformats.org/markup-compatibility/2006"};
constexpr Namespace M = {"http://schemas.openxmlformats.org/officeDocument/2006/math",
                         "http://purl.oclc.org/ooxml/officeDocument/math"};

// Style chains longer than this are cut (a cycle otherwise never ends).
constexpr int kMaxStyleChain = 32;
// HTML has h1 to h6 while Word has nine heading levels; deeper ones become h6.
constexpr int kMaxHeadingLevel = 6;

std::optional<std::string> w_val(const xmlNode* element) { return xml_attribute(element, W, "val"); }

// The whole text has to be a number that fits: "12" gives 12, while "", "12pt" and an overflowing
// value give nothing, so that callers can put in their own default.
std::optional<int> to_int(std::string_view text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// A toggle property: present means on unless its value says off.
std::optional<bool> toggle(const xmlNode* properties, std::string_view name) {
    const xmlNode* element = first_xml_child(properties, W, name);
    if (element == nullptr) return std::nullopt;
    const auto value = w_val(element);
    if (!value) return true;
    return !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
}

// Each property has three states: on, off, or not mentioned. The third is what lets a style's
// value show through when formats are laid over each other.
struct RunFormat {
    std::optional<bool> bold, italic, underline, strike, superscript, subscript, hidden;

    // Only what `other` mentions is taken over. Bold on, overlaid with bold off, is off; overlaid
    // with a format silent about bold, it stays on.
    void apply(const RunFormat& other) {
        for (auto [mine, theirs] : {std::pair{&bold, &other.bold}, {&italic, &other.italic},
                                    {&underline, &other.underline}, {&strike, &other.strike},
                                    {&superscript, &other.superscript}, {&subscript, &other.subscript},
                                    {&hidden, &other.hidden}}) {
            if (theirs->has_value()) *mine = *theirs;
        }
    }
};

RunFormat read_run_format(const xmlNode* rpr) {
    RunFormat f;
    if (rpr == nullptr) return f;
    f.bold = toggle(rpr, "b");
    f.italic = toggle(rpr, "i");
    // An underline element without a value counts as a single underline; only "none" switches it
    // off.
    if (const xmlNode* u = first_xml_child(rpr, W, "u")) f.underline = w_val(u).value_or("single") != "none";
    if (auto s = toggle(rpr, "strike")) f.strike = s;
    // Double strike can only turn strike on. When it is off, the result of the plain strike
    // property stands.
    if (auto s = toggle(rpr, "dstrike"); s && *s) f.strike = true;
    if (const xmlNode* v = first_xml_child(rpr, W, "vertAlign")) {
        const std::string value = w_val(v).value_or("");
        // Both are set together, so another value such as "baseline" switches off what a style had
        // turned on.
        f.superscript = value == "superscript";
        f.subscript = value == "subscript";
    }
    f.hidden = toggle(rpr, "vanish");
    return f;
}

// Either half may be missing: num_id is then empty and level has no value, and numbering_of()
// fills the gap from the style.
struct NumberingRef {
    std::string num_id;
    std::optional<int> level;
};

std::optional<NumberingRef> read_numbering_ref(const xmlNode* ppr) {
    const xmlNode* numpr = first_xml_child(ppr, W, "numPr");
    if (numpr == nullptr) return std::nullopt;
    NumberingRef ref;
    if (const xmlNode* id = first_xml_child(numpr, W, "numId")) ref.num_id = w_val(id).value_or("");
    if (const xmlNode* lvl = first_xml_child(numpr, W, "ilvl")) ref.level = to_int(w_val(lvl).value_or(""));
    return ref;
}

struct StyleDef {
    std::string name;  // lower case
    std::string based_on;
    std::optional<int> outline_level;
    std::optional<NumberingRef> numbering;
    RunFormat run;
};

// The defaults, a bullet list starting at 1, also serve for a level that the numbering does not
// define.
struct ListLevel {
    bool ordered = false;
    int start = 1;
};

// One character of output formatting: which inline tags are open.
struct Format {
    bool bold = false, italic = false, underline = false, strike = false, superscript = false, subscript = false;
    friend bool operator==(const Format&, const Format&) = default;
};

// Unmentioned properties end up off. Superscript wins over subscript, so the two are not both
// open.
Format resolve(const RunFormat& f) {
    Format out;
    out.bold = f.bold.value_or(false);
    out.italic = f.italic.value_or(false);
    out.underline = f.underline.value_or(false);
    out.strike = f.strike.value_or(false);
    out.superscript = f.superscript.value_or(false);
    out.subscript = !out.superscript && f.subscript.value_or(false);
    return out;
}

// Inline output of one paragraph: merges adjacent runs of the same format.
class InlineWriter {
public:
    std::string& out() { return out_; }
    bool has_text() const { return has_text_; }

    // Empty text returns before the format changes; otherwise an empty run would leave an empty
    // pair of tags behind.
    void text(std::string_view text, const Format& format) {
        if (text.empty()) return;
        set_format(format);
        out_ += utils::escape_html(text);
        has_text_ = true;
    }
    // Closes the inline tags first, so markup such as a link does not cross them. Line breaks and
    // anchors do not count as text; note marks do, which gives a paragraph holding only a note
    // mark its own element.
    void raw(std::string_view html, bool counts_as_text = false) {
        set_format({});
        out_ += html;
        has_text_ = has_text_ || counts_as_text;
    }
    // To be called before out() is used, or the last run's tags stay open.
    void flush() { set_format({}); }

private:
    // On a change it closes everything and reopens what is needed, in reverse order, so tags nest
    // properly. Bold "a" followed by bold italic "b" gives
    // <strong>a</strong><strong><em>b</em></strong>.
    void set_format(const Format& f) {
        if (f == current_) return;
        if (current_.superscript) out_ += "</sup>";
        if (current_.subscript) out_ += "</sub>";
        if (current_.strike) out_ += "</s>";
        if (current_.underline) out_ += "</u>";
        if (current_.italic) out_ += "</em>";
        if (current_.bold) out_ += "</strong>";
        if (f.bold) out_ += "<strong>";
        if (f.italic) out_ += "<em>";
        if (f.underline) out_ += "<u>";
        if (f.strike) out_ += "<s>";
        if (f.subscript) out_ += "<sub>";
        if (f.superscript) out_ += "<sup>";
        current_ = f;
    }

    std::string out_;
    Format current_;
    bool has_text_ = false;
};

// The target of a HYPERLINK field instruction: HYPERLINK "url" or HYPERLINK \l "anchor".
std::optional<std::string> hyperlink_instruction_target(std::string_view instr) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < instr.size()) {
        while (i < instr.size() && (instr[i] == ' ' || instr[i] == '\t')) ++i;
        if (i >= instr.size()) break;
        std::string token;
        // A quoted token may hold spaces. If the closing quote is missing, it runs to the end of
        // the instruction.
        if (instr[i] == '"') {
            ++i;
            while (i < instr.size() && instr[i] != '"') token.push_back(instr[i++]);
            ++i;
        } else {
            while (i < instr.size() && instr[i] != ' ' && instr[i] != '\t') token.push_back(instr[i++]);
        }
        tokens.push_back(std::move(token));
    }
    if (tokens.empty() || utils::ascii_lower(tokens[0]) != "hyperlink") return std::nullopt;
    std::string url, anchor;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
        // Takes the following token as the anchor, so that it is not mistaken for the address.
        if (tokens[k] == "\\l" && k + 1 < tokens.size()) {
            anchor = tokens[++k];
        } else if (!tokens[k].empty() && tokens[k][0] == '\\') {
            // Switches with an argument (\o tooltip, \t frame) take the next token.
            if ((tokens[k] == "\\o" || tokens[k] == "\\t") && k + 1 < tokens.size()) ++k;
        } else if (url.empty()) {
            url = tokens[k];
        }
    }
    if (url.empty() && anchor.empty()) return std::nullopt;
    // HYPERLINK "a.html" \l "part2" gives a.html#part2; with the anchor alone the result is
    // #part2, a link inside the page.
    return anchor.empty() ? url : url + "#" + anchor;
}

// Wrappers around content that are read as if they were not there.
bool is_transparent_wrapper(const xmlNode* node) {
    if (!in_namespace(node, W)) return false;
    const std::string_view name = local_name(node);
    // Inserted and moved-in text is read, while "del" and "moveFrom" are not listed and their
    // content is passed over: tracked changes appear as if accepted.
    return name == "sdt" || name == "sdtContent" || name == "customXml" || name == "ins" || name == "moveTo" ||
           name == "smartTag" || name == "dir" || name == "bdo";
}

enum class NoteKind { Footnote, Endnote };

// `id` is the note's key in the package; `number` is the one shown, counted by first reference.
struct NoteRef {
    NoteKind kind;
    std::string id;
    int number;
};

class DocxConverter {
public:
    // Keeps a reference: the archive has to outlive the converter.
    explicit DocxConverter(ZipArchive& archive) : archive_(archive) {}

    std::string convert() {
        main_part_ = main_part_name(archive_, "officeDocument", "word/document.xml");
        const auto document_bytes = archive_.read(main_part_);
        if (!document_bytes) throw DocxFormatError("The package holds no Word document (word/document.xml)");
        const XmlTree document = parse_xml(*document_bytes, main_part_);
        // Has to come before the loaders below, which find their parts through these
        // relationships.
        rels_ = Relationships::of_part(archive_, main_part_);
        load_styles();
        load_numbering();
        // The returned trees are kept as members because the note maps hold pointers into them.
        footnotes_tree_ = load_notes("footnotes", "footnote", footnotes_);
        endnotes_tree_ = load_notes("endnotes", "endnote", endnotes_);

        const xmlNode* body = first_xml_child(xml_root(document), W, "body");
        if (body == nullptr) throw DocxFormatError("The Word document has no body");
        std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"/></head><body>";
        // References met here fill note_refs_, so the notes can be written only afterwards.
        convert_blocks(body, html);
        append_notes(html);
        html += "</body></html>";
        return html;
    }

private:
    std::optional<XmlTree> load_part_of_type(std::string_view type) {
        const Relationship* rel = rels_.first_of_type(type);
        if (rel == nullptr || !rel->part) return std::nullopt;
        const auto bytes = archive_.read(*rel->part);
        // A relationship to a missing part: read on without that part.
        if (!bytes) return std::nullopt;
        return parse_xml(*bytes, *rel->part);
    }

    void load_styles() {
        const auto tree = load_part_of_type("styles");
        if (!tree) return;
        for (const xmlNode* style : xml_children(xml_root(*tree), W, "style")) {
            const auto id = xml_attribute(style, W, "styleId");
            if (!id) continue;
            StyleDef def;
            // Lower case lets heading_level_of_name() compare against fixed text.
            if (const xmlNode* n = first_xml_child(style, W, "name")) def.name = utils::ascii_lower(w_val(n).value_or(""));
            if (const xmlNode* b = first_xml_child(style, W, "basedOn")) def.based_on = w_val(b).value_or("");
            if (const xmlNode* ppr = first_xml_child(style, W, "pPr")) {
                if (const xmlNode* o = first_xml_child(ppr, W, "outlineLvl")) def.outline_level = to_int(w_val(o).value_or(""));
                def.numbering = read_numbering_ref(ppr);
            }
            def.run = read_run_format(first_xml_child(style, W, "rPr"));
            // The first definition of a repeated style id is kept. The entry owns its strings, so
            // the tree may go when this method ends.
            styles_.emplace(*id, std::move(def));
        }
    }

    // Numbering has two layers: an abstract definition with its levels, and the numbered instances
    // that paragraphs refer to. Each instance gets a full set of levels here, with its overrides
    // applied, so that add_list_item() needs just one lookup.
    void load_numbering() {
        const auto tree = load_part_of_type("numbering");
        if (!tree) return;
        const xmlNode* root = xml_root(*tree);
        const auto read_levels = [](const xmlNode* parent, std::map<int, ListLevel>& levels) {
            for (const xmlNode* lvl : xml_children(parent, W, "lvl")) {
                const auto ilvl = to_int(xml_attribute(lvl, W, "ilvl").value_or(""));
                if (!ilvl) continue;
                ListLevel level;
                if (const xmlNode* f = first_xml_child(lvl, W, "numFmt")) {
                    const std::string format = w_val(f).value_or("");
                    // Every named format except "bullet" and "none" counts as ordered; letters and
                    // Roman numerals also become a plain <ol>.
                    level.ordered = !(format.empty() || format == "bullet" || format == "none");
                }
                if (const xmlNode* s = first_xml_child(lvl, W, "start")) level.start = to_int(w_val(s).value_or("")).value_or(1);
                levels[*ilvl] = level;
            }
        };
        // Filled completely before the instances are read, so the two kinds of element may stand
        // in either order.
        std::unordered_map<std::string, std::map<int, ListLevel>> abstract;
        for (const xmlNode* node : xml_children(root, W, "abstractNum")) {
            const auto id = xml_attribute(node, W, "abstractNumId");
            if (id) read_levels(node, abstract[*id]);
        }
        for (const xmlNode* node : xml_children(root, W, "num")) {
            const auto id = xml_attribute(node, W, "numId");
            const xmlNode* ref = first_xml_child(node, W, "abstractNumId");
            if (!id || ref == nullptr) continue;
            // A copy, because several instances may share one abstract definition and the
            // overrides of one must not reach the others. An unknown reference gives an empty set
            // of levels, which later reads as bullets.
            auto levels = abstract[w_val(ref).value_or("")];
            for (const xmlNode* over : xml_children(node, W, "lvlOverride")) {
                const auto ilvl = to_int(xml_attribute(over, W, "ilvl").value_or(""));
                if (!ilvl) continue;
                if (const xmlNode* s = first_xml_child(over, W, "startOverride")) {
                    // With a start of 1 in the abstract level and an override of 5, the list opens
                    // as <ol start="5">. An unreadable override keeps the old start.
                    levels[*ilvl].start = to_int(w_val(s).value_or("")).value_or(levels[*ilvl].start);
                }
                std::map<int, ListLevel> replaced;
                read_levels(over, replaced);
                // A full level in the override replaces the whole entry, including a start set
                // just above.
                for (auto& [k, v] : replaced) levels[k] = v;
            }
            numbering_[*id] = std::move(levels);
        }
    }

    // Fills `into` with the notes by id and returns the tree that owns them, or null when the part
    // is missing; the map then stays empty and references to such notes give no output.
    XmlTree load_notes(std::string_view type, std::string_view element, std::unordered_map<std::string, const xmlNode*>& into) {
        const auto tree = load_part_of_type(type);
        if (!tree) return nullptr;
        for (const xmlNode* note : xml_children(xml_root(*tree), W, element)) {
            const auto kind = xml_attribute(note, W, "type").value_or("normal");
            const auto id = xml_attribute(note, W, "id");
            // Separators and similar entries carry another type; they are not notes that a reader
            // should see.
            if (id && kind == "normal") into.emplace(*id, note);
        }
        return *tree;
    }

    // Style ids from the given one up its basedOn chain.
    std::vector<const StyleDef*> style_chain(const std::string& id) const {
        // The result runs from the style itself to its most distant ancestor. The pointers stay
        // good because styles_ no longer changes after loading.
        std::vector<const StyleDef*> chain;
        std::string current = id;
        for (int i = 0; i < kMaxStyleChain && !current.empty(); ++i) {
            const auto it = styles_.find(current);
            if (it == styles_.end()) break;
            chain.push_back(&it->second);
            current = it->second.based_on;
        }
        return chain;
    }

    static std::optional<int> heading_level_of_name(const std::string& name) {
        if (name == "title") return 1;
        // "heading 3" has nine characters and its digit at index 8, giving 3; "heading 10" is too
        // long and gives nothing.
        if (name.size() == 9 && name.rfind("heading ", 0) == 0 && name[8] >= '1' && name[8] <= '9') return name[8] - '0';
        return std::nullopt;
    }

    // Looks for a level in the paragraph's own outline level first, then in its styles from
    // nearest to furthest, and finally in the style id itself. No result means the paragraph is
    // not a heading.
    std::optional<int> heading_level(const xmlNode* ppr, const std::string& style_id) const {
        std::optional<int> level;
        if (const xmlNode* o = first_xml_child(ppr, W, "outlineLvl")) {
            // Outline levels count from 0: a value of 2 means heading 3. Values outside 0 to 8 are
            // ignored.
            if (const auto v = to_int(w_val(o).value_or("")); v && *v >= 0 && *v < 9) level = *v + 1;
        }
        if (!level) {
            for (const StyleDef* def : style_chain(style_id)) {
                // Within one style, the name is asked before the outline level.
                if ((level = heading_level_of_name(def->name))) break;
                if (def->outline_level && *def->outline_level >= 0 && *def->outline_level < 9) {
                    level = *def->outline_level + 1;
                    break;
                }
            }
        }
        // Catches a style id such as "Heading2" when neither the paragraph nor its style chain
        // supplied a level, for instance because the styles part is missing.
        if (!level && style_id.size() == 8 && style_id.rfind("Heading", 0) == 0 && style_id[7] >= '1' && style_id[7] <= '9') {
            level = style_id[7] - '0';
        }
        // Outline level 7 means heading 8 and comes out as h6.
        if (level) level = std::min(*level, kMaxHeadingLevel);
        return level;
    }

    std::optional<NumberingRef> numbering_of(const xmlNode* ppr, const std::string& style_id) const {
        auto ref = read_numbering_ref(ppr);
        // A paragraph may give only a level and leave the list to its style. The nearest style
        // that names a list then supplies it, and the paragraph's own level is kept.
        if (!ref || ref->num_id.empty()) {
            for (const StyleDef* def : style_chain(style_id)) {
                if (def->numbering && !def->numbering->num_id.empty()) {
                    const auto level = ref ? ref->level : std::nullopt;
                    ref = def->numbering;
                    if (level) ref->level = level;
                    break;
                }
            }
        }
        // The id "0" means no numbering. As it is not empty, the styles are not asked above, and a
        // paragraph can in this way leave the list its style belongs to. The last test lets
        // add_list_item() use at().
        if (!ref || ref->num_id.empty() || ref->num_id == "0" || !numbering_.contains(ref->num_id)) return std::nullopt;
        return ref;
    }

    RunFormat character_style_format(const std::string& id) const {
        RunFormat f;
        const auto chain = style_chain(id);
        // From the most distant ancestor to the style itself, so the nearer style has the last
        // word.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) f.apply((*it)->run);
        return f;
    }

    // --- blocks -------------------------------------------------------------------------------

    struct OpenList {
        // One list whose last <li> is still open; deeper lists are written inside that item.
        std::string num_id;
        int level;
        bool ordered;
    };

    // Made anew for each container, so a list in a table cell, text box or note does not continue
    // or close one outside it.
    struct BlockContext {
        std::string& out;
        std::vector<OpenList> lists;
    };

    static void close_list(BlockContext& ctx) {
        // Closes the open item together with its list.
        ctx.out += ctx.lists.back().ordered ? "</li></ol>" : "</li></ul>";
        ctx.lists.pop_back();
    }
    static void close_lists(BlockContext& ctx) {
        while (!ctx.lists.empty()) close_list(ctx);
    }

    // Appends the blocks of a body, cell, text box or note to `out`. It is re-entered for nested
    // content; all lists it opened are closed before it returns.
    void convert_blocks(const xmlNode* container, std::string& out) {
        BlockContext ctx{out, {}};
        walk_xml_children(
            container,
            [&](xmlNode* node) {
                if (node->type != XML_ELEMENT_NODE) return false;
                if (is_xml_element(node, W, "p")) {
                    convert_paragraph(node, ctx);
                    return false;
                }
                if (is_xml_element(node, W, "tbl")) {
                    // A table at this level ends the lists before it instead of becoming part of
                    // their last item.
                    close_lists(ctx);
                    convert_table(node, ctx.out);
                    return false;
                }
                if (is_xml_element(node, W, "bookmarkStart")) {
                    ctx.out += bookmark_html(node);
                    return false;
                }
                // Steps into wrappers only; other unknown elements are skipped with everything in
                // them.
                return is_transparent_wrapper(node);
            },
            [](xmlNode*) {});
        close_lists(ctx);
    }

    std::string bookmark_html(const xmlNode* node) const {
        const auto name = xml_attribute(node, W, "name");
        // "_GoBack" is the bookmark Word itself sets at the last place of editing; nothing needs
        // to link to it.
        if (!name || name->empty() || *name == "_GoBack") return {};
        return "<a id=\"" + utils::escape_html(*name) + "\"></a>";
    }

    // The inline content is made first, because whether there is text decides if an element is
    // written at all. The paragraph then becomes a list item, a heading or a <p>, and its text
    // boxes follow as blocks.
    void convert_paragraph(const xmlNode* p, BlockContext& ctx) {
        const xmlNode* ppr = first_xml_child(p, W, "pPr");
        std::string style_id;
        if (const xmlNode* s = first_xml_child(ppr, W, "pStyle")) style_id = w_val(s).value_or("");

        std::vector<const xmlNode*> text_boxes;
        InlineWriter writer;
        convert_inline(p, writer, text_boxes);
        writer.flush();

        const auto level = heading_level(ppr, style_id);
        // A heading takes precedence: a numbered heading stays a heading and does not become a
        // list item.
        const auto numbering = level ? std::nullopt : numbering_of(ppr, style_id);
        // A paragraph without output is dropped and leaves open lists alone, so a blank line
        // between two items does not split their list.
        if (writer.has_text() || !writer.out().empty()) {
            if (numbering) {
                add_list_item(ctx, *numbering);
                ctx.out += writer.out();
            } else {
                close_lists(ctx);
                const std::string tag = level ? "h" + std::to_string(*level) : "p";
                if (writer.has_text()) {
                    ctx.out += "<" + tag + ">" + writer.out() + "</" + tag + ">";
                } else {
                    // Only anchors: keep them without an empty paragraph.
                    ctx.out += writer.out();
                }
            }
        }
        for (const xmlNode* box : text_boxes) {
            close_lists(ctx);
            // Collected in a string of its own, so an empty text box leaves no <div> behind.
            std::string inner;
            convert_blocks(box, inner);
            if (!inner.empty()) ctx.out += "<div>" + inner + "</div>";
        }
    }

    // Opens, continues or closes lists until an item at this level is open. Levels 0, 1, 0 with
    // texts A, B, C in one bullet list give <ul><li>A<ul><li>B</li></ul></li><li>C, with the last
    // item left open for what follows.
    void add_list_item(BlockContext& ctx, const NumberingRef& ref) {
        // Word has nine list levels, 0 to 8. A missing level counts as 0.
        const int level = std::clamp(ref.level.value_or(0), 0, 8);
        const auto& levels = numbering_.at(ref.num_id);
        const auto found = levels.find(level);
        const ListLevel def = found == levels.end() ? ListLevel{} : found->second;
        while (!ctx.lists.empty() && ctx.lists.back().level > level) close_list(ctx);
        if (!ctx.lists.empty() && ctx.lists.back().level == level) {
            const auto& top = ctx.lists.back();
            // The same list goes on with a new item. Another numbering or kind at this level
            // closes the old list, and a new one is opened below.
            if (top.ordered == def.ordered && top.num_id == ref.num_id) {
                ctx.out += "</li><li>";
                return;
            }
            close_list(ctx);
        }
        if (def.ordered) {
            ctx.out += def.start != 1 ? "<ol start=\"" + std::to_string(def.start) + "\">" : "<ol>";
        } else {
            ctx.out += "<ul>";
        }
        ctx.out += "<li>";
        // Matches the tags just written; close_list() chooses its closing tags by this entry.
        ctx.lists.push_back(OpenList{ref.num_id, level, def.ordered});
    }

    // --- inline -------------------------------------------------------------------------------

    struct Field {
        // State of a complex field. Its begin mark, instruction, separator, result and end mark
        // may lie in different runs, so this outlives a single convert_run() call.
        std::string instruction;
        bool in_result = false;
        bool opened_link = false;
    };

    // Callers open a link only when link_depth_ is 0, as HTML does not allow links inside links.
    void open_link(InlineWriter& writer, const std::string& href) {
        writer.raw("<a href=\"" + utils::escape_html(href) + "\">");
        ++link_depth_;
    }
    void close_link(InlineWriter& writer) {
        writer.raw("</a>");
        --link_depth_;
    }

    std::optional<std::string> hyperlink_href(const xmlNode* node) const {
        const auto anchor = xml_attribute(node, W, "anchor");
        // With a relationship the link leads to its target, followed by the anchor if there is
        // one. With no usable relationship the anchor alone points to a bookmark in this page,
        // whose id bookmark_html() writes.
        if (const auto id = xml_attribute(node, R, "id")) {
            const Relationship* rel = rels_.by_id(*id);
            if (rel != nullptr && !rel->target.empty()) {
                return anchor ? rel->target + "#" + *anchor : rel->target;
            }
        }
        if (anchor && !anchor->empty()) return "#" + *anchor;
        return std::nullopt;
    }

    // Writes the paragraph's runs, links, anchors and formulas to `writer`. Text boxes are only
    // collected, since their blocks may not stand inside a <p>.
    void convert_inline(const xmlNode* paragraph, InlineWriter& writer, std::vector<const xmlNode*>& text_boxes) {
        // Elements that really opened a link. One inside another link opens nothing and so must
        // not close anything on the way out.
        std::vector<const xmlNode*> link_owners;
        std::vector<Field> fields;
        // Starting from zero is right only because convert_inline() does not nest: text boxes are
        // converted after it has returned.
        link_depth_ = 0;
        walk_xml_children(
            paragraph,
            [&](xmlNode* node) {
                if (node->type != XML_ELEMENT_NODE) return false;
                if (in_namespace(node, W)) {
                    const std::string_view name = local_name(node);
                    if (name == "r") {
                        convert_run(node, writer, fields, text_boxes);
                        return false;
                    }
                    if (name == "hyperlink" || name == "fldSimple") {
                        const auto href = name == "hyperlink"
                                              ? hyperlink_href(node)
                                              : hyperlink_instruction_target(xml_attribute(node, W, "instr").value_or(""));
                        // Without a target, or inside another link, the content is still read,
                        // just as plain text.
                        if (href && link_depth_ == 0) {
                            open_link(writer, *href);
                            link_owners.push_back(node);
                        }
                        return true;
                    }
                    if (name == "bookmarkStart") {
                        writer.raw(bookmark_html(node));
                        return false;
                    }
                    return is_transparent_wrapper(node);
                }
                if (in_namespace(node, M)) {
                    if (local_name(node) == "t") {
                        // Of a formula only the characters are kept, in document order; the
                        // elements around them are merely passed through.
                        writer.text(xml_text(node), {});
                        return false;
                    }
                    return true;
                }
                return false;
            },
            [&](xmlNode* node) {
                // Called when an element is left, after its content has been written, which puts
                // the closing tag in the right place.
                if (!link_owners.empty() && link_owners.back() == node) {
                    close_link(writer);
                    link_owners.pop_back();
                }
            });
        // Fields left open at the paragraph's end close their links here.
        while (link_depth_ > 0) close_link(writer);
    }

    // Writes one run. `fields` carries the open fields from run to run, the innermost last.
    void convert_run(const xmlNode* run, InlineWriter& writer, std::vector<Field>& fields,
                     std::vector<const xmlNode*>& text_boxes) {
        const xmlNode* rpr = first_xml_child(run, W, "rPr");
        RunFormat run_format;
        if (const xmlNode* s = first_xml_child(rpr, W, "rStyle")) run_format = character_style_format(w_val(s).value_or(""));
        // Direct formatting is laid over the character style, so a run can switch off the bold its
        // style sets.
        run_format.apply(read_run_format(rpr));
        if (run_format.hidden.value_or(false)) return;
        const Format format = resolve(run_format);
        // Set when an earlier run began a field and its separator has not come yet. Text in this
        // run then belongs to the instruction, not to the page.
        const bool in_instruction = !fields.empty() && !fields.back().in_result;

        for (const xmlNode* child = run->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (in_namespace(child, MC) && local_name(child) == "AlternateContent") {
                collect_text_box(child, text_boxes);
                continue;
            }
            if (!in_namespace(child, W)) continue;
            const std::string_view name = local_name(child);
            if (name == "t") {
                if (!in_instruction) writer.text(xml_text(child), format);
            } else if (name == "tab" || name == "ptab") {
                if (!in_instruction) writer.text("\t", format);
            } else if (name == "br" || name == "cr") {
                if (!in_instruction) writer.raw("<br/>");
            } else if (name == "noBreakHyphen") {
                writer.text("-", format);
            } else if (name == "footnoteReference" || name == "endnoteReference") {
                note_reference(child, name == "footnoteReference" ? NoteKind::Footnote : NoteKind::Endnote, writer);
            } else if (name == "fldChar") {
                const std::string type = xml_attribute(child, W, "fldCharType").value_or("");
                if (type == "begin") {
                    fields.push_back(Field{});
                } else if (type == "separate" && !fields.empty()) {
                    Field& field = fields.back();
                    field.in_result = true;
                    // At the separator the instruction is complete, however many pieces it came
                    // in, and the text that follows is the visible link text.
                    if (const auto href = hyperlink_instruction_target(field.instruction); href && link_depth_ == 0) {
                        open_link(writer, *href);
                        field.opened_link = true;
                    }
                } else if (type == "end" && !fields.empty()) {
                    // Only the field that opened the link closes it. In nested fields the inner
                    // end mark leaves the outer link open.
                    if (fields.back().opened_link && link_depth_ > 0) close_link(writer);
                    fields.pop_back();
                }
            } else if (name == "instrText") {
                // Pieces are joined, because Word may split one instruction over several runs.
                if (!fields.empty() && !fields.back().in_result) fields.back().instruction += xml_text(child);
            } else if (name == "drawing" || name == "pict" || name == "object") {
                collect_text_box(child, text_boxes);
            }
        }
    }

    // The first text box below a drawing; of alternative renderings only the first is read.
    static void collect_text_box(const xmlNode* node, std::vector<const xmlNode*>& text_boxes) {
        const xmlNode* scope = node;
        if (in_namespace(node, MC) && local_name(node) == "AlternateContent") {
            // The choice and the fallback usually show the same content, so reading both would
            // repeat the text. The fallback is used only when there is no choice.
            scope = first_xml_child(node, MC, "Choice");
            if (scope == nullptr) scope = first_xml_child(node, MC, "Fallback");
        }
        if (const xmlNode* box = find_xml_descendant(scope, W, "txbxContent")) text_boxes.push_back(box);
    }

    void note_reference(const xmlNode* node, NoteKind kind, InlineWriter& writer) {
        const auto id = xml_attribute(node, W, "id");
        auto& notes = kind == NoteKind::Footnote ? footnotes_ : endnotes_;
        // A reference to an unknown note is dropped here, so each entry of note_refs_ can be
        // looked up with at() later.
        if (!id || !notes.contains(*id)) return;
        const std::string prefix = kind == NoteKind::Footnote ? "footnote" : "endnote";
        auto& numbers = kind == NoteKind::Footnote ? footnote_numbers_ : endnote_numbers_;
        // Numbers follow the first use, separately for footnotes and endnotes: references to the
        // ids 7, 3, 7 show 1, 2, 1. The size is taken before the insertion, hence the + 1.
        const auto [it, added] = numbers.try_emplace(*id, static_cast<int>(numbers.size()) + 1);
        const int number = it->second;
        if (added) note_refs_.push_back(NoteRef{kind, *id, number});
        const std::string n = std::to_string(number);
        // Inside a link the mark is plain text, since a link of its own would be nested.
        if (link_depth_ > 0) {
            writer.raw("<sup>[" + n + "]</sup>", true);
        } else {
            // Only the first mark of a note carries the id, so that ids stay unique.
            const std::string id_attribute = added ? " id=\"" + prefix + "-ref-" + n + "\"" : "";
            writer.raw("<sup><a href=\"#" + prefix + "-" + n + "\"" + id_attribute + ">[" + n + "]</a></sup>", true);
        }
    }

    void append_notes(std::string& html) {
        // Notes may refer to further notes; the list grows while it is written.
        std::string footnotes, endnotes;
        for (std::size_t i = 0; i < note_refs_.size(); ++i) {
            // A copy, not a reference: convert_blocks() may append to note_refs_ and move its
            // elements. The loop ends because each note is listed only once.
            const NoteRef ref = note_refs_[i];
            const bool foot = ref.kind == NoteKind::Footnote;
            const xmlNode* note = (foot ? footnotes_ : endnotes_).at(ref.id);
            std::string inner;
            convert_blocks(note, inner);
            const std::string prefix = foot ? "footnote" : "endnote";
            (foot ? footnotes : endnotes) += "<li id=\"" + prefix + "-" + std::to_string(ref.number) + "\">" + inner + "</li>";
        }
        // Items of each kind were listed in the order of their numbers, so the automatic count of
        // <ol> agrees with the marks in the text.
        if (!footnotes.empty()) html += "<hr/><ol>" + footnotes + "</ol>";
        if (!endnotes.empty()) html += "<hr/><ol>" + endnotes + "</ol>";
    }

    // --- tables -------------------------------------------------------------------------------

    enum class Merge { None, Restart, Continue };

    struct Cell {
        const xmlNode* node;
        // Grid column of the cell's left edge, not its index in the row; vertical merges are
        // matched by it.
        std::size_t column;
        std::size_t span;
        Merge merge;
        std::size_t rowspan = 1;
        // Set when the cell is covered by the rowspan of one above and must not be written.
        bool hidden = false;
    };

    struct Row {
        std::vector<Cell> cells;
        bool header = false;
    };

    // Finds rows or cells, also inside wrappers, but does not enter a found element, so those of a
    // nested table are not mixed in.
    static std::vector<const xmlNode*> direct_items(const xmlNode* parent, std::string_view name) {
        std::vector<const xmlNode*> out;
        walk_xml_children(
            parent,
            [&](xmlNode* node) {
                if (is_xml_element(node, W, name)) {
                    out.push_back(node);
                    return false;
                }
                return is_transparent_wrapper(node);
            },
            [](xmlNode*) {});
        return out;
    }

    // Works in three passes: read the rows with their grid columns, resolve vertical merges, then
    // write. Writing has to wait because a cell's rowspan is known only after the rows below it
    // have been seen.
    void convert_table(const xmlNode* table, std::string& out) {
        std::vector<Row> rows;
        for (const xmlNode* tr : direct_items(table, "tr")) {
            Row row;
            const xmlNode* trpr = first_xml_child(tr, W, "trPr");
            std::size_t column = 0;
            if (const xmlNode* before = first_xml_child(trpr, W, "gridBefore")) {
                // Grid columns skipped before the first cell count too: with 1 skipped and spans
                // of 2 and 1, the cells start at columns 1 and 3.
                column = static_cast<std::size_t>(std::clamp(to_int(w_val(before).value_or("")).value_or(0), 0, 1000));
            }
            row.header = toggle(trpr, "tblHeader").value_or(false);
            for (const xmlNode* tc : direct_items(tr, "tc")) {
                const xmlNode* tcpr = first_xml_child(tc, W, "tcPr");
                std::size_t span = 1;
                if (const xmlNode* g = first_xml_child(tcpr, W, "gridSpan")) {
                    // A missing, unreadable or zero span becomes 1, and the upper bound limits
                    // what a damaged file can ask for.
                    span = static_cast<std::size_t>(std::clamp(to_int(w_val(g).value_or("")).value_or(1), 1, 1000));
                }
                Merge merge = Merge::None;
                if (const xmlNode* v = first_xml_child(tcpr, W, "vMerge")) {
                    // The element without a value means that the merge continues.
                    merge = w_val(v).value_or("continue") == "restart" ? Merge::Restart : Merge::Continue;
                }
                // The old horizontal merge: a continuing cell widens the one before it.
                if (const xmlNode* h = first_xml_child(tcpr, W, "hMerge");
                    h != nullptr && w_val(h).value_or("continue") != "restart" && !row.cells.empty()) {
                    row.cells.back().span += span;
                    // Advances as for a normal cell, so later cells in the row keep their grid
                    // columns.
                    column += span;
                    continue;
                }
                row.cells.push_back(Cell{tc, column, span, merge});
                column += span;
            }
            rows.push_back(std::move(row));
        }
        // Vertical merges: a continuing cell joins the cell above it in the same column.
        std::map<std::size_t, Cell*> owners;
        for (auto& row : rows) {
            // Holds the merges that reach this row. A column without an entry ends its merge, so a
            // later continuing cell cannot attach across the gap. The pointers stay good because
            // neither rows nor cells are added any more.
            std::map<std::size_t, Cell*> next;
            for (auto& cell : row.cells) {
                if (cell.merge == Merge::Continue) {
                    const auto it = owners.find(cell.column);
                    // The widths must agree as well, since one rowspan can only cover a rectangle.
                    if (it != owners.end() && it->second->span == cell.span) {
                        ++it->second->rowspan;
                        cell.hidden = true;
                        // Passes on the top cell, not this one: Restart, Continue, Continue in a
                        // column gives the first cell a rowspan of 3 and hides the other two.
                        next[cell.column] = it->second;
                        continue;
                    }
                }
                // A restarting cell, or a continuing one with no match above, is shown and becomes
                // the owner for the rows below.
                if (cell.merge != Merge::None) next[cell.column] = &cell;
            }
            owners = std::move(next);
        }
        out += "<table>";
        for (const auto& row : rows) {
            out += "<tr>";
            const char* tag = row.header ? "th" : "td";
            for (const auto& cell : row.cells) {
                if (cell.hidden) continue;
                out += "<";
                out += tag;
                if (cell.span > 1) out += " colspan=\"" + std::to_string(cell.span) + "\"";
                if (cell.rowspan > 1) out += " rowspan=\"" + std::to_string(cell.rowspan) + "\"";
                out += ">";
                // Cell content is handled like a body, which is also how nested tables are
                // converted.
                convert_blocks(cell.node, out);
                out += "</";
                out += tag;
                out += ">";
            }
            out += "</tr>";
        }
        out += "</table>";
    }

    ZipArchive& archive_;
    std::string main_part_;
    Relationships rels_;
    std::unordered_map<std::string, StyleDef> styles_;
    std::unordered_map<std::string, std::map<int, ListLevel>> numbering_;
    XmlTree footnotes_tree_;
    XmlTree endnotes_tree_;
    std::unordered_map<std::string, const xmlNode*> footnotes_;
    std::unordered_map<std::string, const xmlNode*> endnotes_;
    std::vector<NoteRef> note_refs_;
    std::unordered_map<std::string, int> footnote_numbers_;
    std::unordered_map<std::string, int> endnote_numbers_;
    // Number of <a> elements open in the current paragraph; it governs whether links and note
    // marks may open another.
    int link_depth_ = 0;
};

}  // namespace

// A new converter for each call, so note numbers start at 1 in each document.
std::string convert_docx_to_html(ZipArchive& archive) { return DocxConverter(archive).convert(); }

}  // namespace lexivore::document::formats
