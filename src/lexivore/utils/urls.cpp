/*
 * Finds URLs in UTF-32 text with PCRE2 and remembers the results for recently seen texts.
 * get_url_spans looks in the shared cache and on a miss calls find_url_spans, which drives a
 * UrlScanner from match to match; is_external_url asks the scanner for a single match at the first
 * character. The compiled pattern is shared by all scanners, while match data and limits belong to
 * each one. A mutex guards the cache but is not held during a scan.
 */
#include "lexivore/utils/urls.h"

// Must come before the include: it maps the generic pcre2_ names to the 32-bit library, whose code
// units match char32_t, so offsets are code-point offsets.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::utils {

namespace {
constexpr std::size_t kCacheSize = 5;

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

// Compiled on first use; initialisation of a local static is thread-safe. If compiling throws, the
// static stays uninitialised and the next call tries again.
const pcre2_code* url_pattern() {
    static const std::unique_ptr<pcre2_code, CodeFree> code = [] {
        // The callout records each start position, so one that hits a limit can be skipped.
        std::u32string pattern = U"(?C1)";
        pattern.append(URL_REGEX.begin(), URL_REGEX.end());
        int error = 0;
        PCRE2_SIZE offset = 0;
        std::unique_ptr<pcre2_code, CodeFree> compiled(pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
            PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr));
        if (!compiled) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, 256);
            std::u32string text(reinterpret_cast<const char32_t*>(message));
            throw RuntimeError("URL pattern does not compile: " + utf32_to_utf8(text));
        }
        // Without JIT support the interpreter runs the same pattern.
        pcre2_jit_compile(compiled.get(), PCRE2_JIT_COMPLETE);
        return compiled;
    }();
    return code.get();
}

int record_start(pcre2_callout_block* block, void* data) {
    *static_cast<PCRE2_SIZE*>(data) = block->start_match;
    // Zero tells PCRE2 to go on matching as if the callout were not there.
    return 0;
}

// These errors mean that one attempt became too costly, not that the search is broken, so the
// scanner may go on from a later position.
bool is_limit_error(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

bool is_valid_utf32(std::u32string_view text) {
    return std::none_of(text.begin(), text.end(), [](char32_t c) {
        return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
    });
}

// Runs URL_REGEX over a text; invalid code points are matched as U+FFFD (same length).
class UrlScanner {
public:
    UrlScanner(std::u32string_view text, const UrlMatchLimits& limits) : text_(text) {
        if (!is_valid_utf32(text_)) {
            // Replacement is one for one, so offsets found in the copy also hold for the caller's
            // text. The copy is made only when needed.
            sanitized_ = sanitize_for_display(text_);
            text_ = *sanitized_;
        }
        match_data_.reset(pcre2_match_data_create_from_pattern(url_pattern(), nullptr));
        context_.reset(pcre2_match_context_create(nullptr));
        if (!match_data_ || !context_) throw std::bad_alloc();
        pcre2_set_match_limit(context_.get(), limits.match);
        pcre2_set_depth_limit(context_.get(), limits.depth);
        // The context keeps the address of last_start_, one more reason why a scanner must stay
        // where it was built.
        pcre2_set_callout(context_.get(), record_start, &last_start_);
    }
    UrlScanner(const UrlScanner&) = delete;  // text_ may view sanitized_
    UrlScanner& operator=(const UrlScanner&) = delete;

    // The next match from `offset` on, skipping start positions that hit a limit.
    std::optional<TextSpan> next(std::size_t offset, std::uint32_t options = 0) {
        while (offset <= text_.size()) {
            // PCRE2's own UTF check can be left out because the constructor guarantees valid code
            // points; matching invalid text without it would be undefined.
            const int rc = pcre2_match(url_pattern(), reinterpret_cast<PCRE2_SPTR>(text_.data()),
                                       text_.size(), offset, options | PCRE2_NO_UTF_CHECK,
                                       match_data_.get(), context_.get());
            if (rc >= 0) {
                const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
                return TextSpan{ovector[0], ovector[1]};
            }
            // Other errors end the scan like a plain "no match", but are logged.
            if (!is_limit_error(rc)) {
                if (rc != PCRE2_ERROR_NOMATCH) {
                    get_logger("utils")->error("URL search failed with PCRE2 error {}", rc);
                }
                return std::nullopt;
            }
            // Example: a search from 10 that hits a limit at start 25 resumes at 26, so one costly
            // position does not hide the URLs after it. Taking the larger value also guards
            // against a start recorded by an earlier call.
            ++skipped_;
            // An anchored search has only one start position, so there is nothing to resume from.
            if (options & PCRE2_ANCHORED) return std::nullopt;
            // Resume after the start that failed (always past `offset`, so the scan ends).
            offset = std::max(offset, last_start_) + 1;
        }
        return std::nullopt;
    }

    // One line per text, however many positions were skipped.
    void log_skipped() const {
        if (skipped_ == 0) return;
        get_logger("utils")->warn(
            "URL search hit its match limit at {} start position(s) of a text of {} characters; "
            "they were skipped",
            skipped_, text_.size());
    }

private:
    std::u32string_view text_;
    std::optional<std::u32string> sanitized_;
    std::unique_ptr<pcre2_match_data, MatchDataFree> match_data_;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
    PCRE2_SIZE last_start_ = 0;
    std::size_t skipped_ = 0;
};

// Trims both ends only; such characters inside the URL stay. A match made up of nothing else gives
// an empty string.
std::u32string strip_bad_chars(std::u32string_view url) {
    const auto first = url.find_first_not_of(URL_BAD_CHARS);
    if (first == std::u32string_view::npos) return {};
    const auto last = url.find_last_not_of(URL_BAD_CHARS);
    return std::u32string(url.substr(first, last - first + 1));
}

struct CacheEntry {
    // Compared before the text, so a full comparison runs only when the hashes agree; the text
    // then rules out a collision.
    std::size_t hash;
    std::u32string text;
    std::vector<UrlSpan> spans;
};

struct SpanCache {
    std::mutex mutex;
    std::vector<CacheEntry> entries;  // most recently used first
};

std::vector<CacheEntry>::iterator find_entry(std::vector<CacheEntry>& entries, std::size_t hash,
                                            std::u32string_view text) {
    return std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) {
        return e.hash == hash && e.text == text;
    });
}

SpanCache& span_cache() {
    static auto* cache = new SpanCache;  // never destroyed: threads may still look up at exit
    return *cache;
}
}  // namespace

// Matches come in text order and do not overlap. Callers with limits of their own use this
// directly, as the cache holds only results for the default limits.
std::vector<UrlSpan> find_url_spans(std::u32string_view text, const UrlMatchLimits& limits) {
    std::vector<UrlSpan> spans;
    UrlScanner scanner(text, limits);
    std::size_t offset = 0;
    while (const auto found = scanner.next(offset)) {
        const auto [start, end] = *found;
        // The span covers the whole match while the string is trimmed, so the string can be
        // shorter than the span. It is cut from the caller's text, not from the sanitized copy.
        spans.push_back({*found, strip_bad_chars(text.substr(start, end - start))});
        // An empty match would be found again at the same place forever, so the scan steps one
        // further: a match at 4 to 4 continues from 5, one at 4 to 9 from 9.
        offset = end > start ? end : end + 1;
    }
    scanner.log_skipped();
    return spans;
}

std::vector<UrlSpan> get_url_spans(std::u32string_view text) {
    auto& cache = span_cache();
    const std::size_t hash = std::hash<std::u32string_view>{}(text);
    {
        std::lock_guard lock(cache.mutex);
        const auto hit = find_entry(cache.entries, hash, text);
        if (hit != cache.entries.end()) {
            // Moves the hit to the front and shifts the entries before it down by one: A B C with
            // a hit on C becomes C A B.
            std::rotate(cache.entries.begin(), hit, hit + 1);
            // The spans are copied while the lock is still held, as another thread may reorder or
            // evict the entry afterwards.
            return cache.entries.front().spans;
        }
    }
    // Scanned outside the lock: a long page must not hold up other threads' look-ups.
    auto spans = find_url_spans(text);
    std::lock_guard lock(cache.mutex);
    auto& entries = cache.entries;
    // Another thread may have stored the same text meanwhile.
    if (find_entry(entries, hash, text) == entries.end()) {
        // The last entry is the least recently used, since hits and new entries go to the front.
        if (entries.size() == kCacheSize) entries.pop_back();
        entries.insert(entries.begin(), CacheEntry{hash, std::u32string(text), spans});
    }
    return spans;
}

// True when a URL begins at the very first character; text after the match does not matter, but a
// leading blank is not skipped.
bool is_external_url(std::u32string_view text) {
    UrlScanner scanner(text, UrlMatchLimits{});
    const bool found = scanner.next(0, PCRE2_ANCHORED).has_value();
    scanner.log_skipped();
    return found;
}

bool is_external_url(std::string_view text) { return is_external_url(utf8_to_utf32(text)); }

}  // namespace lexivore::utils
