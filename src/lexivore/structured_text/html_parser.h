// StructuredHtmlParser: the text a reader sees in an HTML page, plus where its headings, lists,
// quotes, tables and links are, where every link points, where every id or name sits, and the
// tables themselves for the table view. Every HTML-based format goes through it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::structured_text {

// Text repair of HTML works on pieces of at most this many characters.
inline constexpr std::size_t MAX_DECODE_LENGTH = 5'000'000;

// White space stripped from both ends (ValueError "Invalid html content" when nothing is left),
// a leading XML declaration removed, then normalize_html.
std::string preprocess_html_string(std::string_view html);
// NFC and line-break repair in pieces of at most MAX_DECODE_LENGTH characters, then the
// blank-line clean-up. Line ends become line feeds first (as an HTML parser reads them), NUL
// becomes U+FFFD and invalid UTF-8 is replaced.
std::string normalize_html(std::string_view html);

// id or name -> the element's range, in the order first recorded; a later element with the same
// value replaces the range but keeps the place.
class AnchorMap {
public:
    using Entry = std::pair<std::string, TextRange>;
    void set(const std::string& key, TextRange range);
    const TextRange* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

class StructuredHtmlParser {
public:
    // preprocess_html_string, parse, render.
    static StructuredHtmlParser from_string(std::string_view html);
    // Renders a tree already parsed (kept alive as long as tables may be asked for).
    explicit StructuredHtmlParser(HtmlTree tree);

    // The rendered text after the length-keeping blank-line clean-up: every range below indexes it.
    const std::u32string& get_text() const { return text_; }
    // Per type, the ranges in the order their elements end.
    const SemanticStructure& semantic_elements() const { return semantic_elements_; }
    // Link range -> href as written.
    const std::map<TextRange, std::string>& link_range_to_target() const { return link_targets_; }
    const std::map<TextRange, std::string>& link_targets() const { return link_targets_; }
    const AnchorMap& anchors() const { return anchors_; }
    const AnchorMap& html_id_ranges() const { return anchors_; }
    // No rule yields styles.
    const StyleInfo& styled_elements() const { return styled_elements_; }

    // Tables with text, in the order they end (so the n-th TABLE range is the n-th table).
    std::size_t table_count() const { return tables_.size(); }
    // The table at that index as a whole HTML document holding only table structure and simple
    // text markup (see sanitize_table_markup); LookupError for an index out of range.
    std::string get_table_markup(std::size_t table_index) const;

private:
    void render();

    HtmlTree tree_;
    std::u32string text_;
    SemanticStructure semantic_elements_;
    std::map<TextRange, std::string> link_targets_;
    AnchorMap anchors_;
    StyleInfo styled_elements_;
    std::vector<const xmlNode*> tables_;
};

// The rules that give page structure: selector -> semantic type.
const std::vector<std::pair<std::string, SemanticElementType>>& html_annotation_rules();

}  // namespace lexivore::structured_text
