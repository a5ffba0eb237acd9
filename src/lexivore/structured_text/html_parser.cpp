/*
 * Turns an HTML string into reader text and the ranges of its structure. The input is stripped,
 * repaired piece by piece and parsed into a tree; the renderer then writes the text and calls a
 * hook as elements end, which records links, anchors and tables. Ranges are taken against the
 * renderer's text, so the blank-line clean-up that follows must not change its length. The
 * recorded tables point into the tree, which is why the tree is kept while there are any.
 */
#include "lexivore/structured_text/html_parser.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser_render.h"
#include "lexivore/structured_text/html_parser_sanitize.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/structured_text/text_repair.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/text_cleanup.h"

namespace lexivore::structured_text {

namespace {

constexpr std::string_view kInvalidHtml = "Invalid html content";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at `pos` and its length in bytes; a bad byte counts as one U+FFFD.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t pos) {
    std::size_t length = 1;
    while (length < 4 && pos + length < text.size() && is_continuation(static_cast<unsigned char>(text[pos + length]))) {
        ++length;
    }
    const std::u32string c = utils::utf8_to_utf32(text.substr(pos, length));
    // Bytes that do not decode to exactly one character use up a single byte, so a scan resumes at
    // the very next one.
    if (c.size() != 1) return {0xFFFD, 1};
    return {c.front(), length};
}

std::string_view strip_html_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = char_at(text, begin);
        if (!is_space(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over at most three continuation bytes to reach the byte that begins the last
        // character.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const auto [c, length] = char_at(text, start);
        // A character that does not reach exactly to the end means a malformed tail, which is kept
        // as text.
        if (start + length != end || !is_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// "<?xml " then at least one character other than ">" (as few as possible) then "?>".
std::string_view strip_xml_declaration(std::string_view text) {
    if (!text.starts_with("<?xml ")) return text;
    const std::size_t close = text.find('>', 6);
    // The first ">" must close the declaration. "<?xml ?>" has it at index 7, with nothing between
    // the blank and "?>", and is left alone; "<?xml x?>" has it at index 8 and is removed.
    if (close == std::string_view::npos || close < 8 || text[close - 1] != '?') return text;
    return text.substr(close + 1);
}

// Whether a piece needs no repair at all (the usual case), so that it is copied as it is.
bool is_clean_piece(std::string_view piece) {
    bool ascii = true;
    for (const char ch : piece) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0 || c == '\r') return false;
        if (c >= 0x80) ascii = false;
    }
    // Pure ASCII is valid UTF-8 and already in NFC, so the costlier checks below can be skipped.
    if (ascii) return true;
    if (!utils::is_valid_utf8(piece)) return false;
    // U+0085, U+2028, U+2029 become line feeds.
    if (piece.find("\xC2\x85") != std::string_view::npos || piece.find("\xE2\x80\xA8") != std::string_view::npos ||
        piece.find("\xE2\x80\xA9") != std::string_view::npos) {
        return false;
    }
    const icu::Normalizer2* nfc = nfc_normalizer();
    // Without a normalizer the piece cannot be shown to need no repair, so it takes the slow path.
    if (nfc == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    const bool normalised = nfc->isNormalizedUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), status);
    return U_SUCCESS(status) && normalised;
}

std::string repair_piece(std::string_view piece) {
    std::u32string text = utils::utf8_to_utf32(piece);
    // Line ends as an HTML parser reads them: CR LF and a lone CR are one line feed.
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
        char32_t c = text[read];
        if (c == U'\r') {
            // The CR of a CR LF pair is dropped and its LF is copied on the next turn: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (read + 1 < text.size() && text[read + 1] == U'\n') continue;
            c = U'\n';
        } else if (c == 0) {
            c = 0xFFFD;
        }
        // Compacts in place; the write position never passes the read position, so no unread
        // character is overwritten.
        text[write++] = c;
    }
    text.resize(write);
    TextRepairOptions options;
    options.normalize_nfc = true;
    options.fix_line_breaks = true;
    options.max_segment_length = MAX_DECODE_LENGTH;
    return utils::utf32_to_utf8(repair_text(text, options));
}

// The end of the piece starting at `from`: at most MAX_DECODE_LENGTH characters, cut before a
// "<" where there is one (no composition and no CR LF pair crosses it).
std::size_t piece_end(std::string_view html, std::size_t from) {
    std::size_t end = from;
    std::size_t chars = 0;
    while (end < html.size() && chars < MAX_DECODE_LENGTH) {
        // A character is one byte plus the continuation bytes after it, so the limit never cuts a
        // UTF-8 sequence in two.
        ++end;
        while (end < html.size() && is_continuation(static_cast<unsigned char>(html[end]))) ++end;
        ++chars;
    }
    if (end >= html.size()) return html.size();
    // Looked for inside this piece only, so that a page without tags is not searched again and
    // again from its start.
    const std::size_t tag = html.substr(from, end - from + 1).rfind('<');
    // A "<" at the very start is no use as a cut: the piece would be empty and the loop in
    // normalize_html would never advance.
    if (tag != std::string_view::npos && tag > 0) return from + tag;
    // No tag at all: cut before any ASCII character that is not part of a line end.
    for (std::size_t cut = end; cut > from; --cut) {
        // An ASCII character does not combine with what stands before it, so normalising the two
        // sides apart gives the same result.
        const auto c = static_cast<unsigned char>(html[cut]);
        if (c < 0x80 && c != '\n' && c != '\r') return cut;
    }
    // With no better place the cut falls at the limit itself, which still lies past the start.
    return end;
}

// Sorts the renderer's reports into the parser's own containers, which it holds by reference and
// which must outlive the rendering.
class ParserHook : public HtmlRenderHook {
public:
    ParserHook(std::map<TextRange, std::string>& links, AnchorMap& anchors, std::vector<const xmlNode*>& tables)
        : links_(links), anchors_(anchors), tables_(tables) {}

    void on_element(const xmlNode* element, const HtmlElementSpan& span) override {
        const TextRange range(span.start, span.stop);
        const std::string_view name = node_name(element);
        if (element->properties != nullptr) {
            if (span.has_text && name == "a") {
                // Keyed by range, so a later link with exactly the same range replaces the href.
                if (auto href = attribute(element, "href"); href && !href->empty()) links_[range] = std::move(*href);
            }
            auto key = attribute(element, "id");
            // A non-empty id wins over name. Elements without text are recorded too, with an empty
            // range, so links to bare anchors still find a place.
            if (!key || key->empty()) key = attribute(element, "name");
            if (key && !key->empty()) anchors_.set(*key, range);
        }
        // Tables without text get no TABLE range either, so leaving them out keeps both sequences
        // in step.
        if (span.has_text && name == "table") tables_.push_back(element);
    }

private:
    std::map<TextRange, std::string>& links_;
    AnchorMap& anchors_;
    std::vector<const xmlNode*>& tables_;
};

const HtmlRenderOptions& render_options() {
    static const HtmlRenderOptions options = [] {
        HtmlRenderOptions o;
        o.display_images = false;
        o.deduplicate_captions = true;
        o.display_links = false;
        for (const auto& [selector, type] : html_annotation_rules()) {
            // The type travels through the renderer as a plain int and is cast back in render().
            o.annotation_rules.emplace_back(selector, static_cast<int>(type));
        }
        return o;
    }();
    return options;
}

}  // namespace

const std::vector<std::pair<std::string, SemanticElementType>>& html_annotation_rules() {
    using T = SemanticElementType;
    // A selector without an element name applies to any element. Rules of the same type yield one
    // range per element, so an "a" with both href and name is a single LINK.
    static const std::vector<std::pair<std::string, SemanticElementType>> rules = {
        {"h1", T::HEADING_1},   {"#aria-role=heading", T::HEADING_1},
        {"h2", T::HEADING_2},   {"h3", T::HEADING_3},
        {"h4", T::HEADING_4},   {"h5", T::HEADING_5},
        {"h6", T::HEADING_6},   {"a#href", T::LINK},
        {"a#name", T::LINK},    {"ol", T::LIST},
        {"ul", T::LIST},        {"blockquote", T::QUOTE},
        {"q", T::QUOTE},        {"table", T::TABLE},
    };
    return rules;
}

std::string normalize_html(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t from = 0;
    while (from < html.size()) {
        const std::size_t end = piece_end(html, from);
        const std::string_view piece = html.substr(from, end - from);
        if (is_clean_piece(piece)) out.append(piece);
        else out += repair_piece(piece);
        from = end;
    }
    return utils::remove_excess_blank_lines(std::move(out));
}

std::string preprocess_html_string(std::string_view html) {
    // White space goes first because the declaration is recognised only at the very start of the
    // text.
    std::string_view text = strip_html_text(html);
    if (text.empty()) throw ValueError(std::string(kInvalidHtml));
    text = strip_xml_declaration(text);
    return normalize_html(text);
}

void AnchorMap::set(const std::string& key, TextRange range) {
    if (const auto found = index_.find(key); found != index_.end()) {
        entries_[found->second].second = range;
        return;
    }
    // The index stores positions, not pointers, because entries_ may move its elements as it
    // grows.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, range);
}

const TextRange* AnchorMap::find(std::string_view key) const {
    const auto found = index_.find(std::string(key));
    // The pointer leads into entries_, so adding another key may invalidate it.
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

StructuredHtmlParser StructuredHtmlParser::from_string(std::string_view html) {
    return StructuredHtmlParser(parse_html_tree(preprocess_html_string(html)));
}

StructuredHtmlParser::StructuredHtmlParser(HtmlTree tree) : tree_(std::move(tree)) {
    if (!tree_) throw ValueError(std::string(kInvalidHtml));
    render();
    // The tree is needed afterwards only for the table view.
    if (tables_.empty()) tree_.reset();
}

void StructuredHtmlParser::render() {
    ParserHook hook(link_targets_, anchors_, tables_);
    // libxml2 lays out a document's leading fields like those of a node, so the renderer can start
    // at the document itself.
    HtmlRenderResult result = render_html(reinterpret_cast<const xmlNode*>(tree_.get()), render_options(), &hook);
    text_ = utils::remove_excess_blank_lines(std::move(result.text));
    for (const HtmlAnnotation& annotation : result.annotations) {
        // Annotations arrive as elements end, so an inner list comes before the list around it.
        semantic_elements_[static_cast<SemanticElementType>(annotation.label)].emplace_back(annotation.start,
                                                                                          annotation.stop);
    }
}

std::string StructuredHtmlParser::get_table_markup(std::size_t table_index) const {
    if (table_index >= tables_.size()) {
        throw LookupError(fmt::format("No table at index {} (the page has {})", table_index, tables_.size()));
    }
    // The stored pointer is still good here, since the constructor frees the tree only when
    // tables_ is empty.
    return sanitize_table_markup(tables_[table_index]);
}

}  // namespace lexivore::structured_text
