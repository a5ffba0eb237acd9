// In-document search: the pattern rules, hits with their excerpts, and the generators that walk
// a document page by page (run in a child process, or in-process for virtual documents).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/errors.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::document {

class BaseDocument;
using structured_text::TextRange;

struct SearchRequest {
    std::string term;  // UTF-8
    bool is_regex = false;
    bool case_sensitive = false;
    bool whole_word = false;
    std::optional<std::size_t> from_page;
    std::optional<std::size_t> to_page;  // inclusive
    std::optional<TextRange> text_range;  // single-page documents: the part to search
    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

struct SearchResult {
    std::string excerpt;  // UTF-8
    std::size_t page = 0;
    std::size_t position = 0;
    std::string section;  // UTF-8; "" for single-page documents
    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// A regular expression that does not compile: the message names PCRE2's reason and offset.
LEXIVORE_DEFINE_ERROR(SearchPatternError, ValueError);
// Matching hit PCRE2's match, depth or heap limit (a pattern that backtracks without end).
LEXIVORE_DEFINE_ERROR(SearchLimitError, RuntimeError);

// The compiled pattern of a request: case-insensitive unless asked, multi-line, Unicode-aware
// (UTF and UCP); plain terms match literally, optionally as whole words.
class SearchPattern {
public:
    explicit SearchPattern(const SearchRequest& request);
    ~SearchPattern();
    SearchPattern(SearchPattern&&) noexcept;
    SearchPattern& operator=(SearchPattern&&) noexcept;

    // The PCRE2 source built from the request.
    const std::u32string& source() const { return source_; }
    // Every non-overlapping match from left to right as [start, end) code-point spans.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::u32string_view text) const;

private:
    struct Compiled;
    std::u32string source_;
    std::unique_ptr<Compiled> compiled_;
};

// The text around a hit: from 25 characters before to 25 after, in whole words joined by
// single spaces. A word at either edge is dropped only when the cut falls inside it and it does
// not overlap the hit.
std::string make_excerpt(std::u32string_view text, std::size_t start, std::size_t end);

// The results of one text; positions are offset by `offset`.
std::vector<SearchResult> search_text(const SearchPattern& pattern, std::u32string_view text, std::size_t page,
                                      const std::string& section, std::size_t offset = 0);

// One list per page from from_page to to_page (clipped to the document), in page order; an
// empty page yields an empty list. With close_document the document is closed when the
// generator ends, is closed early, or fails.
Generator<std::vector<SearchResult>> search_book(std::shared_ptr<BaseDocument> document, SearchRequest request,
                                                 bool close_document);

// text is the slice of the content given by the request's text_range; one single-result list
// per hit, page 0, section "", position = text_range start + offset in the slice.
Generator<std::vector<SearchResult>> search_single_page_document(std::u32string text, SearchRequest request);

}  // namespace lexivore::document
