// Turns a search request into a PCRE2 pattern and yields the hits with a short excerpt around
// each. SearchPattern compiles the term once, find_all lists the hit spans of a text, and
// make_excerpt cuts whole words around a span. search_book goes through a document and yields one
// list per page, while search_single_page_document yields a list of one result per hit in a single
// text. The 32-bit code unit width, which must be defined before pcre2.h is included, makes
// offsets count code points, so they index the UTF-32 text directly.
#define PCRE2_CODE_UNIT_WIDTH 32
#include "lexivore/document/search.h"

#include <algorithm>

#include <fmt/format.h>
#include <pcre2.h>

#include "lexivore/document/base_document.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

// Bounds on one match attempt, so that a pattern that backtracks without end fails instead of
// hanging the search.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 250'000;
// PCRE2 takes this limit in KiB, so the product is 256 MiB.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
// In bytes, unlike the heap limit. Compiled matching uses this stack, and outgrowing it ends in
// PCRE2_ERROR_JIT_STACKLIMIT.
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;
constexpr std::size_t kExcerptMargin = 25;

// Puts a backslash before each ASCII character that is not a letter, digit, underscore or blank,
// so "a.b" becomes "a\.b" and the dot matches only a dot. Letters and digits must stay bare, since
// a backslash would give them a special meaning, as in \b or \d.
std::u32string escape_literal(std::u32string_view term) {
    std::u32string out;
    out.reserve(term.size() * 2);
    for (const char32_t c : term) {
        const bool plain = c >= 0x80 || c == U' ' || c == U'_' || (c >= U'0' && c <= U'9') ||
                           (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        if (!plain) out.push_back(U'\\');
        out.push_back(c);
    }
    return out;
}

bool is_valid_code_point(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    // The size is given in code units, not bytes. A negative length means there is no usable text,
    // and the bare number is reported instead.
    const int length = pcre2_get_error_message(code, buffer, 256);
    if (length < 0) return fmt::format("error {}", code);
    return utils::utf32_to_utf8(std::u32string_view(reinterpret_cast<const char32_t*>(buffer), length));
}

struct JitStack {
    pcre2_jit_stack* stack = nullptr;
    JitStack() { stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr); }
    ~JitStack() {
        if (stack) pcre2_jit_stack_free(stack);
    }
};

struct MatchData {
    pcre2_match_data* data;
    // Sized from the compiled pattern, so there is room for every capture group it has.
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

struct SearchPattern::Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Compiled() {
        // The code is null when compiling failed: the constructor then throws, and this destructor
        // still runs for the member already built.
        if (code) pcre2_code_free(code);
    }
};

SearchPattern::SearchPattern(const SearchRequest& request) : compiled_(std::make_unique<Compiled>()) {
    const std::u32string term = utils::utf8_to_utf32(request.term);
    if (request.is_regex) {
        source_ = U"(" + term + U")";
    } else {
        source_ = U"(" + escape_literal(term) + U")";
        // Whole-word search applies to literal terms only: "cat" becomes \b(cat)\b, which finds
        // "cat" but not "concat". For a regular expression the flag has no effect.
        if (request.whole_word) source_ = U"\\b" + source_ + U"\\b";
    }
    // UTF and UCP make case, \w and \b follow Unicode rather than ASCII, and MULTILINE lets ^ and
    // $ match at each line.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE;
    if (!request.case_sensitive) options |= PCRE2_CASELESS;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), options,
                                    &error_code, &error_offset, nullptr);
    if (compiled_->code == nullptr) {
        throw SearchPatternError(fmt::format("Invalid regular expression {}: {} at offset {}", request.term,
                                             pcre2_message(error_code), error_offset));
    }
    // A failure here is no error: matching falls back to the interpreter, and the flag only
    // decides whether find_all assigns a JIT stack.
    compiled_->jit = pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defined here because destroying or moving the unique_ptr needs the complete Compiled type, which
// the header does not have.
SearchPattern::~SearchPattern() = default;
SearchPattern::SearchPattern(SearchPattern&&) noexcept = default;
SearchPattern& SearchPattern::operator=(SearchPattern&&) noexcept = default;

std::vector<std::pair<std::size_t, std::size_t>> SearchPattern::find_all(std::u32string_view text) const {
    // Invalid code points would stop PCRE2 outright; they are replaced one for one.
    std::u32string repaired;
    // Only a text with an invalid code point is copied. Replacing one for one keeps the length, so
    // the spans also fit the caller's original text. The copy is declared outside this block
    // because the view refers to it until the end.
    if (!std::all_of(text.begin(), text.end(), is_valid_code_point)) {
        repaired.assign(text);
        for (char32_t& c : repaired) {
            if (!is_valid_code_point(c)) c = 0xFFFD;
        }
        text = repaired;
    }
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const std::size_t length = text.size();

    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, kMatchLimit);
    pcre2_set_depth_limit(context, kDepthLimit);
    pcre2_set_heap_limit(context, kHeapLimitKiB);
    JitStack jit_stack;
    // Without an assigned stack the compiled code makes do with a small default one, so a failed
    // allocation does not stop the search.
    if (compiled_->jit && jit_stack.stack) pcre2_jit_stack_assign(context, nullptr, jit_stack.stack);
    // Declared after the JIT stack and therefore destroyed before it, so the context never refers
    // to a freed stack.
    struct ContextGuard {
        pcre2_match_context* c;
        ~ContextGuard() { pcre2_match_context_free(c); }
    } context_guard{context};

    MatchData match(compiled_->code);
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    std::size_t offset = 0;
    bool after_empty = false;
    // The end of the text is included, because an empty match can lie there.
    while (offset <= length) {
        // The text was checked above, so PCRE2 need not check it again for each match. After an
        // empty hit the same place is tried once more for a non-empty one, which prevents an
        // endless loop. For "x*" on "axb" the hits are (0,0), (1,2), (2,2) and (3,3).
        const uint32_t options = PCRE2_NO_UTF_CHECK | (after_empty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
        const int rc = pcre2_match(compiled_->code, subject, length, offset, options, match.data, context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (!after_empty) break;
            // No non-empty match where the empty one was: move on one character.
            after_empty = false;
            ++offset;
            continue;
        }
        if (rc < 0) {
            // Exhausted limits come from the pattern and the text together, so they get their own
            // error type, apart from other matching failures.
            if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                rc == PCRE2_ERROR_JIT_STACKLIMIT) {
                throw SearchLimitError("The search pattern is too complex to match: " + pcre2_message(rc));
            }
            throw RuntimeError("Matching the search pattern failed: " + pcre2_message(rc));
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
        const std::size_t start = ovector[0];
        // \K may report an end before the start; the hit is then empty.
        const std::size_t end = std::max<std::size_t>(ovector[1], start);
        hits.emplace_back(start, end);
        after_empty = end == start;
        // Keeps the search from moving backwards when the reported end lies before the current
        // offset.
        offset = std::max(end, offset);
    }
    return hits;
}

std::string make_excerpt(std::u32string_view text, std::size_t start, std::size_t end) {
    using structured_text::is_space;
    const std::size_t n = text.size();
    // Clamping start first guarantees start <= n, which the clamp of end needs for its bounds.
    start = std::min(start, n);
    end = std::clamp(end, start, n);
    // Compared before subtracting, because the unsigned difference would wrap: a start of 10 gives
    // 0, a start of 40 gives 15.
    const std::size_t cut_start = start <= kExcerptMargin ? 0 : start - kExcerptMargin;
    const std::size_t cut_end = end + kExcerptMargin >= n ? n : end + kExcerptMargin;

    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = cut_start; i < cut_end;) {
        while (i < cut_end && is_space(text[i])) ++i;
        const std::size_t word_start = i;
        while (i < cut_end && !is_space(text[i])) ++i;
        if (i > word_start) words.emplace_back(word_start, i);
    }
    // An empty hit still marks one place that a word may hold.
    const std::size_t hit_end = std::max(end, start + 1);
    const auto overlaps_hit = [&](const std::pair<std::size_t, std::size_t>& w) {
        return w.first < hit_end && w.second > start;
    };
    std::size_t first = 0;
    std::size_t last = words.size();
    if (!words.empty()) {
        const auto& head = words.front();
        // Drops a first word that the margin cut in two, unless it holds part of the hit. In
        // "international conversation about cats" the hit "cats" starts at 33 and the cut falls at
        // 8, so "ional" goes and "conversation about cats" remains.
        if (head.first == cut_start && cut_start > 0 && !is_space(text[cut_start - 1]) && !overlaps_hit(head)) {
            ++first;
        }
    }
    // False when there are no words or the only one was just dropped, so back() is not reached
    // without a word left to test.
    if (last > first) {
        const auto& tail = words.back();
        if (tail.second == cut_end && cut_end < n && !is_space(text[cut_end]) && !overlaps_hit(tail)) --last;
    }
    std::u32string excerpt;
    for (std::size_t k = first; k < last; ++k) {
        // Any run of white space, line breaks included, becomes a single blank.
        if (k > first) excerpt.push_back(U' ');
        excerpt.append(text.substr(words[k].first, words[k].second - words[k].first));
    }
    return utils::utf32_to_utf8(excerpt);
}

std::vector<SearchResult> search_text(const SearchPattern& pattern, std::u32string_view text, std::size_t page,
                                      const std::string& section, std::size_t offset) {
    std::vector<SearchResult> results;
    for (const auto& [start, end] : pattern.find_all(text)) {
        // The offset shifts only the reported position; the excerpt needs the index within this
        // text.
        results.push_back(SearchResult{make_excerpt(text, start, end), page, offset + start, section});
    }
    return results;
}

namespace {

// Parameters are taken by value because the coroutine frame outlives the call, and references
// could dangle between two yields.
Generator<std::vector<SearchResult>> search_pages(DocumentCloser document, SearchRequest request) {
    const SearchPattern pattern(request);
    BaseDocument& doc = document.get();
    const std::size_t count = doc.page_count();
    // Has to precede the count - 1 below, which would wrap for an empty document.
    if (count == 0) co_return;
    const std::size_t from = request.from_page.value_or(0);
    // The last page is inclusive and capped: with 10 pages, a request for 3 to 50 searches 3 to 9.
    // A first page beyond the end searches nothing.
    const std::size_t to = std::min(request.to_page.value_or(count - 1), count - 1);
    for (std::size_t index = from; index <= to; ++index) {
        const auto page = doc.get_page(index);
        const auto section = page->section();
        const std::u32string text = doc.get_page_content(index);
        const std::string title = section ? section->title : std::string();
        // Kept out of the co_yield expression: GCC 12 destroys temporaries there twice.
        auto results = search_text(pattern, text, index, title);
        // Pages without hits yield an empty list too, so the consumer regains control after each
        // page.
        co_yield std::move(results);
    }
}

Generator<std::vector<SearchResult>> search_slice(std::u32string text, SearchRequest request) {
    const SearchPattern pattern(request);
    // The text is expected to be cut to the range already; only its start is used here. With a
    // range starting at 100, a hit at 4 is reported at 104.
    const std::size_t offset = request.text_range ? request.text_range->start : 0;
    // All hits are found before the first yield, so a matching error comes before any result.
    const auto hits = pattern.find_all(text);
    for (const auto& hit : hits) {
        // Built apart from the co_yield: GCC 12 mishandles temporaries in a yield expression.
        std::vector<SearchResult> results(1);
        results[0].excerpt = make_excerpt(text, hit.first, hit.second);
        results[0].position = offset + hit.first;
        co_yield std::move(results);
    }
}

}  // namespace

Generator<std::vector<SearchResult>> search_book(std::shared_ptr<BaseDocument> document, SearchRequest request,
                                                 bool close_document) {
    return search_pages(DocumentCloser(std::move(document), close_document), std::move(request));
}

Generator<std::vector<SearchResult>> search_single_page_document(std::u32string text, SearchRequest request) {
    return search_slice(std::move(text), std::move(request));
}

}  // namespace lexivore::document
