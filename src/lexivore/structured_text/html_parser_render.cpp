/*
 * Walks a libxml2 tree once and writes its visible text, noting where labelled elements begin and
 * end. Element starts and ends mostly just ask for separators, which wait in counters until
 * flush() writes them in front of the next real text; separators at the end of the page are thus
 * never written. A stack of frames holds the open elements, and flush() also gives them their
 * start position. On leaving, an element that got text is annotated and reported at once, while
 * one without text waits until the position of the next text is known.
 */
#include "lexivore/structured_text/html_parser_render.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::structured_text {

namespace {

// How an element shapes the layout around its text. Names missing from role_table count as Inline,
// so the text of unknown elements is kept.
enum class Role : std::uint8_t {
    Inline,
    Block,
    Hidden,
    Verbatim,   // block whose white space is kept
    List,       // ul, ol, menu, dir
    ListItem,
    Table,
    Row,
    Cell,
    LineBreak,
    Image,
};

// Built on first use. The keys are views of string literals, which live as long as the program, so
// no strings are stored.
const std::unordered_map<std::string_view, Role>& role_table() {
    static const std::unordered_map<std::string_view, Role> table = [] {
        std::unordered_map<std::string_view, Role> t;
        for (std::string_view name :
             {"head", "title", "meta", "link", "base", "style", "script", "noscript", "template", "iframe", "frame",
              "frameset", "embed", "audio", "video", "source", "track", "param", "area", "datalist", "select",
              "input", "option", "optgroup", "svg", "canvas", "colgroup", "col", "rp"}) {
            t.emplace(name, Role::Hidden);
        }
        for (std::string_view name :
             {"html", "body", "address", "article", "aside", "blockquote", "center", "details", "summary", "dialog",
              "dd", "dl", "dt", "div", "fieldset", "legend", "figure", "figcaption", "footer", "header", "hgroup",
              "h1", "h2", "h3", "h4", "h5", "h6", "hr", "main", "nav", "p", "search", "section", "form", "caption",
              "thead", "tbody", "tfoot", "noframes"}) {
            t.emplace(name, Role::Block);
        }
        for (std::string_view name : {"pre", "listing", "xmp", "plaintext", "textarea"}) t.emplace(name, Role::Verbatim);
        for (std::string_view name : {"ul", "ol", "menu", "dir"}) t.emplace(name, Role::List);
        t.emplace("li", Role::ListItem);
        t.emplace("table", Role::Table);
        t.emplace("tr", Role::Row);
        t.emplace("td", Role::Cell);
        t.emplace("th", Role::Cell);
        t.emplace("br", Role::LineBreak);
        t.emplace("img", Role::Image);
        return t;
    }();
    return table;
}

// Just these five ASCII characters collapse; a no-break space is ordinary text and is kept.
constexpr bool is_html_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes one code point at p (not ASCII) and moves past it; bad sequences give U+FFFD.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) {
    // E2 82 AC, for example, starts as 2 from the lead byte, grows to 0x82 and then to 0x20AC.
    const unsigned char lead = *p++;
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        c = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        c = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte or an impossible lead byte is used up alone, so decoding
        // resumes right after it.
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed, since it may begin a character of its
        // own.
        if (p >= end || (*p & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (*p++ & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and gives U+FFFD.
    // Surrogates and values past the Unicode range do too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

// The view borrows the node's own memory and is empty when the node has no content.
std::string_view content_of(const xmlNode* node) {
    return node->content == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(node->content));
}

struct AttributeRule {
    std::string attribute;
    std::string value;
    bool has_value;
    // The one bit that stands for the rule's label in a frame's mask.
    std::uint64_t bit;
};

struct NameRules {
    std::uint64_t mask = 0;                // bare-name selectors
    std::vector<AttributeRule> with_attr;  // name#attr selectors
};

// Lets name_rules_ be searched with a string_view, without building a string for each element
// visited.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Stands for "no position" or "no frame"; as the largest value it never equals a real index.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Holds the state of one rendering. run() moves the results out, so an instance serves a single
// run.
class Renderer {
public:
    Renderer(const HtmlRenderOptions& options, HtmlRenderHook* hook) : options_(options), hook_(hook) {
        for (const auto& [text, label] : options.annotation_rules) {
            const HtmlSelector selector = HtmlSelector::parse(text);
            auto found = std::find(labels_.begin(), labels_.end(), label);
            // Rules with the same label share a bit, so an element matching several of them is
            // annotated once. Labels 10, 20, 10 get the bits 1, 2, 1.
            if (found == labels_.end()) {
                // The masks are 64 bits wide, and a further label would have no bit.
                if (labels_.size() == 64) throw ValueError("Too many annotation labels");
                labels_.push_back(label);
                // Taken anew because push_back may have moved the labels.
                found = labels_.end() - 1;
            }
            const std::uint64_t bit = std::uint64_t{1} << (found - labels_.begin());
            if (selector.name.empty()) {
                any_rules_.push_back({selector.attribute, selector.value, selector.has_value, bit});
            } else {
                NameRules& rules = name_rules_[selector.name];
                if (selector.attribute.empty()) rules.mask |= bit;
                else rules.with_attr.push_back({selector.attribute, selector.value, selector.has_value, bit});
            }
        }
    }

    HtmlRenderResult run(const xmlNode* root) {
        walk(root);
        const std::size_t end = out_.size();
        // Elements with no text after them are placed at the end of the text. The list is filled
        // only when there is a hook, so hook_ needs no check here.
        for (const xmlNode* node : pending_empty_) hook_->on_element(node, {end, end, false});
        pending_empty_.clear();
        return {std::move(out_), std::move(annotations_)};
    }

private:
    // An open element, pushed by enter_element and popped by leave_element. start stays kNone
    // until flush() writes the first text inside it.
    struct Frame {
        const xmlNode* node;
        Role role;
        std::uint64_t labels = 0;
        std::size_t start = kNone;
        // State put back when the element ends.
        int saved_in_cell = 0;
        std::size_t saved_row = kNone;
        std::size_t saved_list = kNone;
        // Lists: the next item's number and the step; rows: the cells begun so far.
        long long counter = 1;
        int step = 1;
        bool ordered = false;
        std::size_t cells = 0;
    };

    // Depth-first without recursion, so deeply nested markup cannot exhaust the call stack. Each
    // node entered is also left, which keeps the frames paired.
    void walk(const xmlNode* root) {
        const xmlNode* node = root;
        while (node != nullptr) {
            const bool descend = enter(node);
            if (descend && node->children != nullptr) {
                node = node->children;
                continue;
            }
            // Reached for a node without children to walk; the loop below then also leaves each
            // parent whose last child is done.
            leave(node);
            while (node != root && node->next == nullptr) {
                node = node->parent;
                leave(node);
            }
            // Stops before moving on to siblings of the root, which are not part of the rendering.
            if (node == root) break;
            node = node->next;
        }
    }

    // Whether the node's children are to be walked.
    bool enter(const xmlNode* node) {
        switch (node->type) {
            case XML_ELEMENT_NODE:
                return enter_element(node);
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                write_text(node);
                return false;
            case XML_DOCUMENT_NODE:
            case XML_HTML_DOCUMENT_NODE:
            case XML_DOCUMENT_FRAG_NODE:
                return true;
            default:
                return false;
        }
    }

    void leave(const xmlNode* node) {
        // Elements alone push a frame, so nothing else may pop one.
        if (node->type == XML_ELEMENT_NODE) leave_element();
    }

    bool enter_element(const xmlNode* node) {
        const std::string_view name = node_name(node);
        const auto& roles = role_table();
        const auto role_it = roles.find(name);
        Role role = role_it == roles.end() ? Role::Inline : role_it->second;
        std::uint64_t labels = 0;
        if (const auto rules = name_rules_.find(name); rules != name_rules_.end()) {
            // Bare-name rules need no look at the attributes, so their bits are merged into the
            // mask beforehand.
            labels = rules->second.mask;
            for (const auto& rule : rules->second.with_attr) {
                if (attribute_matches(node, rule)) labels |= rule.bit;
            }
        }
        if (node->properties != nullptr) {
            // The attribute overrides the role from the table: a hidden cell asks for no tab and a
            // hidden item writes no marker.
            if (has_attribute(node, "hidden")) role = Role::Hidden;
            for (const auto& rule : any_rules_) {
                if (attribute_matches(node, rule)) labels |= rule.bit;
            }
        }
        if (name == "dialog" && !has_attribute(node, "open")) role = Role::Hidden;

        // Pushed for hidden elements too, because leave_element pops a frame for any element.
        frames_.push_back(Frame{node, role, labels});
        Frame& frame = frames_.back();
        switch (role) {
            case Role::Hidden:
                return false;
            case Role::Inline:
                return true;
            case Role::Block:
                request_block_break();
                return true;
            case Role::Verbatim:
                request_block_break();
                ++verbatim_depth_;
                // As in browsers, a line break right after the start tag is not part of the text.
                if (node->children != nullptr && node->children->type == XML_TEXT_NODE &&
                    content_of(node->children).starts_with('\n')) {
                    // Only remembered here; write_text drops the line break when it comes to this
                    // node.
                    skip_newline_of_ = node->children;
                }
                return true;
            case Role::List:
                request_break();
                start_list(frame);
                return true;
            case Role::ListItem:
                request_break();
                write_marker(node);
                return true;
            case Role::Table:
                request_break();
                // A table inside a cell starts afresh, so its rows break lines although the outer
                // cell turns breaks into blanks. The break asked for above still follows the outer
                // cell's rule.
                frame.saved_in_cell = in_cell_;
                frame.saved_row = current_row_;
                in_cell_ = 0;
                current_row_ = kNone;
                return true;
            case Role::Row:
                request_break();
                frame.saved_row = current_row_;
                // An index rather than a pointer, because frames_ may move its elements when it
                // grows.
                current_row_ = frames_.size() - 1;
                return true;
            case Role::Cell:
                // The first cell asks for no tab and each later one does, even after an empty
                // cell: cells "a", "" and "c" give "a", two tabs and "c".
                if (current_row_ != kNone && frames_[current_row_].cells++ > 0) request_tab();
                ++in_cell_;
                return true;
            case Role::LineBreak:
                request_line_break();
                return false;
            case Role::Image:
                if (options_.display_images) write_caption(node);
                return false;
        }
        return true;
    }

    void leave_element() {
        Frame& frame = frames_.back();
        switch (frame.role) {
            case Role::Hidden:
                // Neither annotated nor reported to the hook, so for the caller a hidden element
                // does not exist.
                frames_.pop_back();
                if (first_unstarted_ > frames_.size()) first_unstarted_ = frames_.size();
                return;
            case Role::Verbatim:
                --verbatim_depth_;
                request_break();
                break;
            case Role::List:
                // Items that follow in the outer list go on with that list's own counter.
                current_list_ = frame.saved_list;
                request_break();
                break;
            case Role::Table:
                // Restored before the break is asked for, so that after a nested table the outer
                // cell gets a blank and stays on its line.
                in_cell_ = frame.saved_in_cell;
                current_row_ = frame.saved_row;
                request_break();
                break;
            case Role::Row:
                current_row_ = frame.saved_row;
                request_break();
                break;
            case Role::Cell:
                --in_cell_;
                break;
            case Role::Block:
            case Role::ListItem:
                request_break();
                break;
            default:
                break;
        }
        const std::size_t index = frames_.size() - 1;
        // flush() moves first_unstarted_ past all open frames, so a lower index means that text
        // was written while this element was open.
        const bool has_text = index < first_unstarted_;
        if (has_text) {
            // Separators asked for above are still pending, so the range ends right after the
            // element's last character.
            const std::size_t stop = out_.size();
            for (std::size_t bit = 0; frame.labels != 0 && bit < labels_.size(); ++bit) {
                if (frame.labels & (std::uint64_t{1} << bit)) annotations_.push_back({frame.start, stop, labels_[bit]});
            }
            if (hook_ != nullptr) hook_->on_element(frame.node, {frame.start, stop, true});
        } else if (hook_ != nullptr) {
            // Its place is known only once the pending separators are written. Between paragraphs
            // "One" and "Two" an empty anchor gets position 4, the start of "Two", not 3.
            pending_empty_.push_back(frame.node);
        }
        // Copied because the frame reference is dead after the pop.
        const xmlNode* node = frame.node;
        frames_.pop_back();
        if (first_unstarted_ > frames_.size()) first_unstarted_ = frames_.size();
        if (has_text && options_.display_links && node_name(node) == "a") {
            if (const auto href = attribute(node, "href"); href && !href->empty()) {
                // Written after the pop, so the address lies outside the link's own range but
                // inside those of the elements around it.
                write_inline(" (" + *href + ")");
            }
        }
    }

    static bool attribute_matches(const xmlNode* node, const AttributeRule& rule) {
        if (node->properties == nullptr) return false;
        // Without a value in the selector the attribute's presence is enough, even if it is empty.
        if (!rule.has_value) return has_attribute(node, rule.attribute);
        const auto value = attribute(node, rule.attribute);
        return value && *value == rule.value;
    }

    void start_list(Frame& frame) {
        // Saved so that a nested list can hand back to the list around it.
        frame.saved_list = current_list_;
        current_list_ = frames_.size() - 1;
        frame.ordered = node_name(frame.node) == "ol";
        if (!frame.ordered) return;
        const bool reversed = has_attribute(frame.node, "reversed");
        frame.step = reversed ? -1 : 1;
        // A readable start wins over counting. When parsing fails the counter keeps its default of
        // 1, or gets the count below for a reversed list.
        if (const auto start = attribute(frame.node, "start"); start && parse_integer(*start, frame.counter)) return;
        if (reversed) {
            long long items = 0;
            // Counts direct items only, so those of nested lists do not matter: three items are
            // numbered 3, 2, 1.
            for (const xmlNode* child = frame.node->children; child != nullptr; child = child->next) {
                if (is_element(child, "li")) ++items;
            }
            frame.counter = items;
        }
    }

    static bool parse_integer(std::string_view text, long long& value) {
        while (!text.empty() && is_html_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && is_html_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        long long parsed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The whole trimmed text must be a number in range. "7 " gives 7, while "7a", "+7" and an
        // empty text fail and leave value untouched.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
        value = parsed;
        return true;
    }

    void write_marker(const xmlNode* item) {
        std::string marker = "*";
        // An item outside any list gets the "*" of unordered lists.
        if (current_list_ != kNone && frames_[current_list_].ordered) {
            Frame& list = frames_[current_list_];
            // A value attribute renumbers the list from here on: items without, with value 7 and
            // without again become "1.", "7." and "8.".
            if (const auto value = attribute(item, "value")) parse_integer(*value, list.counter);
            marker = std::to_string(list.counter) + ".";
            list.counter += list.step;
        }
        // The marker counts as text, so the ranges of an item and of a list opening with it begin
        // at the marker, and an item without content still has a range.
        write_inline(marker);
        // The blank after the marker is written only when the item has text of its own.
        space_ = true;
        // While the text still ends here, a block opening the item can stay on this line.
        marker_end_ = out_.size();
    }

    void write_caption(const xmlNode* image) {
        const auto alt = attribute(image, "alt");
        if (!alt || alt->empty()) return;
        // Compared with the last caption written, even when other text stands between the two
        // images.
        if (options_.deduplicate_captions && *alt == last_caption_) return;
        last_caption_ = *alt;
        write_inline(*alt);
    }

    void write_inline(std::string_view text) { write_chars(text.data(), text.size()); }

    void write_text(const xmlNode* node) {
        std::string_view text = content_of(node);
        if (node == skip_newline_of_) {
            // enter_element has checked that the content begins with a line feed, so there is a
            // character to remove.
            text.remove_prefix(1);
            skip_newline_of_ = nullptr;
        }
        if (verbatim_depth_ > 0) {
            // Returns before flush(), which would otherwise mark the open elements as having text.
            if (text.empty()) return;
            flush();
            append_utf8(reinterpret_cast<const unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(text.data() + text.size()));
            return;
        }
        write_chars(text.data(), text.size());
    }

    // Text whose white space collapses.
    void write_chars(const char* data, std::size_t size) {
        auto p = reinterpret_cast<const unsigned char*>(data);
        const auto end = p + size;
        while (p < end) {
            if (is_html_space(*p)) {
                // White space is only remembered, so a node of nothing but blanks writes no text
                // and does not start any element.
                space_ = true;
                while (p < end && is_html_space(*p)) ++p;
                continue;
            }
            const auto run = p;
            while (p < end && !is_html_space(*p)) ++p;
            // Called for each word: the first brings out whatever is pending, and later ones a
            // single blank. "a \n b " gives "a b" and leaves one blank pending.
            flush();
            append_utf8(run, p);
        }
    }

    void append_utf8(const unsigned char* p, const unsigned char* end) {
        while (p < end) {
            if (*p < 0x80) out_.push_back(static_cast<char32_t>(*p++));
            else out_.push_back(decode_utf8(p, end));
        }
    }

    void request_break() {
        // A cell stays on its row's line, so breaks inside it shrink to a blank.
        if (in_cell_ > 0) {
            space_ = true;
            return;
        }
        // Adjacent block ends and starts merge into one line feed, but line breaks already counted
        // by <br> are kept. Pending tabs are dropped, so empty cells at the end of a row leave
        // none behind.
        nl_ = std::max<std::size_t>(nl_, 1);
        tabs_ = 0;
        space_ = false;
    }

    // A block that opens a list item (<li><p>) shares the marker's line.
    void request_block_break() {
        // Holds only while nothing was written or asked for since the marker except a blank.
        if (out_.size() == marker_end_ && nl_ == 0 && tabs_ == 0) {
            space_ = true;
            return;
        }
        request_break();
    }

    void request_line_break() {
        if (in_cell_ > 0) {
            space_ = true;
            return;
        }
        // Line breaks add up, unlike block breaks: two <br> between words give two line feeds,
        // while one <br> at the end of a paragraph is absorbed by the paragraph's own break.
        ++nl_;
        tabs_ = 0;
        space_ = false;
    }

    void request_tab() {
        // Keeps a pending line feed, so a row whose first cell is empty starts its line with a
        // tab.
        ++tabs_;
        space_ = false;
    }

    // Writes the pending separators before the text about to come, and tells waiting elements
    // where that text starts.
    void flush() {
        if (nl_ != 0 || tabs_ != 0 || space_) {
            // Breaks before the first text are dropped, so the result never starts with an empty
            // line from them.
            if (nl_ != 0 && !out_.empty()) out_.append(nl_, U'\n');
            // A tab already separates, so a pending blank is written only without tabs or line
            // feeds, and not at the start or after a line feed or tab.
            if (tabs_ != 0) {
                out_.append(tabs_, U'\t');
            } else if (space_ && nl_ == 0 && !out_.empty() && out_.back() != U'\n' && out_.back() != U'\t') {
                out_.push_back(U' ');
            }
            nl_ = 0;
            tabs_ = 0;
            space_ = false;
        }
        // Taken after the separators, so a range never begins with the line feed, tab or blank
        // just written.
        const std::size_t position = out_.size();
        if (!pending_empty_.empty()) {
            for (const xmlNode* node : pending_empty_) hook_->on_element(node, {position, position, false});
            pending_empty_.clear();
        }
        // Text inside an element is also inside its ancestors, so started frames always form the
        // bottom of the stack and one index can divide them from the rest.
        for (std::size_t i = first_unstarted_; i < frames_.size(); ++i) frames_[i].start = position;
        first_unstarted_ = frames_.size();
    }

    // Held by reference, so the options must outlive the renderer.
    const HtmlRenderOptions& options_;
    // May be null; elements are then annotated but not reported.
    HtmlRenderHook* hook_;
    // The label at position n belongs to bit n of the masks.
    std::vector<int> labels_;
    std::unordered_map<std::string, NameRules, StringHash, std::equal_to<>> name_rules_;
    std::vector<AttributeRule> any_rules_;

    std::u32string out_;
    std::vector<HtmlAnnotation> annotations_;
    std::vector<Frame> frames_;
    // Frames at this index and above have written no text yet.
    std::size_t first_unstarted_ = 0;
    // Ended elements without text, in the order they ended, waiting for flush() or the end of
    // run().
    std::vector<const xmlNode*> pending_empty_;

    // Line feeds, tabs and a blank asked for but not yet written; flush() writes and clears them.
    std::size_t nl_ = 0;
    std::size_t tabs_ = 0;
    bool space_ = false;
    // Counts the open cells of the innermost table only, since a nested table saves it and starts
    // at 0.
    int in_cell_ = 0;
    int verbatim_depth_ = 0;
    std::size_t current_row_ = kNone;
    std::size_t current_list_ = kNone;
    // Where the last list marker ended.
    std::size_t marker_end_ = kNone;
    const xmlNode* skip_newline_of_ = nullptr;
    std::string last_caption_;
};

}  // namespace

// Accepts "name", "name#attr", "#attr" and "#attr=value". Element and attribute names are lowered
// while the value keeps its case.
HtmlSelector HtmlSelector::parse(std::string_view selector) {
    HtmlSelector result;
    const auto invalid = [&] { return ValueError("Invalid selector: " + std::string(selector)); };
    const std::size_t hash = selector.find('#');
    if (hash == std::string_view::npos) {
        result.name = utils::ascii_lower(selector);
    } else {
        result.name = utils::ascii_lower(selector.substr(0, hash));
        std::string_view rest = selector.substr(hash + 1);
        // Splits at the first "=", so "#a=b=c" has the value "b=c".
        const std::size_t equals = rest.find('=');
        if (equals != std::string_view::npos) {
            // A value is allowed only without an element name: "a#href=x" is refused.
            if (!result.name.empty()) throw invalid();
            result.value = std::string(rest.substr(equals + 1));
            result.has_value = true;
            rest = rest.substr(0, equals);
        }
        result.attribute = utils::ascii_lower(rest);
        if (result.attribute.empty()) throw invalid();
    }
    if (result.name.empty() && result.attribute.empty()) throw invalid();
    // Also catches a selector with "=" but no "#", such as "h1=x", whose whole text was taken as
    // the name.
    if (result.name.find_first_of(" \t\n#=") != std::string::npos) throw invalid();
    return result;
}

bool HtmlSelector::matches(const xmlNode* element) const {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    if (!name.empty() && node_name(element) != name) return false;
    if (attribute.empty()) return true;
    if (!has_value) return has_attribute(element, attribute);
    // Qualified because the member named attribute hides the function inside this class.
    const auto found = structured_text::attribute(element, attribute);
    return found && *found == value;
}

HtmlRenderResult render_html(const xmlNode* root, const HtmlRenderOptions& options, HtmlRenderHook* hook) {
    if (root == nullptr) return {};
    // A new Renderer for each call, so no counters or captions carry over from an earlier page.
    return Renderer(options, hook).run(root);
}

}  // namespace lexivore::structured_text
