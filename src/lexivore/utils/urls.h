// URL detection in page text. Positions are code-point offsets into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexivore::utils {

// The liberal URL pattern of 2010, case-insensitive (PCRE2, UTF + UCP). Its repetitions are
// possessive or atomic so that it runs in linear time on any text, and it finds what the plain
// backtracking form finds, except schemes over 65 characters and domains over 253 characters.
// It holds no capturing group and only ASCII (other characters as \x{...}).
inline constexpr std::string_view URL_REGEX =
    // a scheme with "//" or a letter after its colon, "www." or a domain followed by "/"
    R"re(\b(?:[a-z][\w-]{1,64}+:(?:/{1,3}|[a-z0-9%])|www\d{0,3}+[.]|)re"
    R"re((?=[a-z0-9\-]{0,252}+[.])(?![.][a-z]{2,4}/)[a-z0-9.\-]{1,253}+)re"
    R"re((?<=[a-z0-9.\-][.][a-z]{2}|[a-z0-9.\-][.][a-z]{3}|[a-z0-9.\-][.][a-z]{4})/))re"
    // one character or balanced parentheses (nested at most two deep) ...
    R"re((?:[^\s()<>]|(?>\((?:[^\s()<>]++|\([^\s()<>]++\))*+\))))re"
    // ... then up to the last balanced parentheses or character that may end a URL
    R"re((?:[`!\[\]{};:'".,?\x{ab}\x{bb}\x{201c}\x{201d}\x{2018}\x{2019}]*+)re"
    R"re((?:(?>\((?:[^\s()<>]++|\([^\s()<>]++\))*+\))|)re"
    R"re([^\s`!()\[\]{};:'".,<>?\x{ab}\x{bb}\x{201c}\x{201d}\x{2018}\x{2019}]++))++)re";

// Stripped from both ends of a found URL's text.
inline constexpr std::u32string_view URL_BAD_CHARS = U"'\\.,[](){}:;\"";

using TextSpan = std::pair<std::size_t, std::size_t>;

struct UrlSpan {
    TextSpan span;       // [start, end) of the whole match
    std::u32string url;  // the matched text without URL_BAD_CHARS at its ends
    bool operator==(const UrlSpan&) const = default;
};

// Backstops on the work one start position may take; such a position is skipped.
struct UrlMatchLimits {
    std::uint32_t match = 10'000'000;
    std::uint32_t depth = 1'000;
};

// Every match of URL_REGEX in text order (uncached).
std::vector<UrlSpan> find_url_spans(std::u32string_view text, const UrlMatchLimits& limits = {});
// find_url_spans with the results for the last 5 distinct texts kept; safe from any thread.
std::vector<UrlSpan> get_url_spans(std::u32string_view text);
// Whether URL_REGEX matches at the start of the text.
bool is_external_url(std::u32string_view text);
bool is_external_url(std::string_view text);

}  // namespace lexivore::utils
