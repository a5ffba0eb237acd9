/*
 * Holds the URL finder to exact results: hand-written cases, malformed and hostile texts, a tight
 * match limit, parallel callers, and random texts compared with a plain PCRE2 pattern. A span is a
 * half-open pair of code point offsets into the UTF-32 text, while the url beside it may be
 * shorter, because closing punctuation is stripped from the text but not from the span.
 * find_url_spans and get_url_spans have to agree on the same input. The limit test also reads the
 * "utils" logger through a sink that is attached only for the length of that test.
 */
#include "lexivore/utils/urls.h"

// Has to come before pcre2.h, which uses it to map plain names such as pcre2_compile to their
// 32-bit functions. That width fits the char32_t buffers that are cast to PCRE2_SPTR further down.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::utils {
namespace {

std::u32string repeat(std::u32string_view piece, std::size_t times) {
    std::u32string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The records the "utils" logger writes while it lives.
class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        // One line per record, level then message, so counting newlines counts records.
        sink_->set_pattern("%l %v");
        get_logger("utils")->sinks().push_back(sink_);
    }
    // The logger outlives this object and shares ownership of the sink. Left in place, the sink
    // would go on writing to a stream that no longer exists.
    ~CapturedLog() {
        auto& sinks = get_logger("utils")->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    std::string text() const { return stream_.str(); }

private:
    // Declared before sink_, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(UrlSpans, FindsUrlsWithTheirSpansAndStrippedText) {
    struct Case {
        std::u32string text;
        std::vector<UrlSpan> expected;
    };
    const Case cases[] = {
        // A domain with a path in parentheses, then a full stop: the closing parenthesis of
        // the match stays in the span but not in the text.
        {U"Read (example.com/wiki/Foo_(bar)). Done",
         {{{6, 32}, U"example.com/wiki/Foo_(bar"}}},
        {U"See www.example.com/(notes.). End", {{{4, 28}, U"www.example.com/(notes"}}},
        {U"Go to https://example.com.", {{{6, 25}, U"https://example.com"}}},
        {U"x http://example.com/path?q=1&r=2, and", {{{2, 33}, U"http://example.com/path?q=1&r=2"}}},
        {U"mail mailto:someone@example.com now", {{{5, 31}, U"mailto:someone@example.com"}}},
        {U"HTTP://EXAMPLE.COM/A", {{{0, 20}, U"HTTP://EXAMPLE.COM/A"}}},
        {U"\u00ABhttp://example.com/\u00BB", {{{1, 20}, U"http://example.com/"}}},
        {U"\U0001F600 www.a.io and ftp://b.org/x", {{{2, 10}, U"www.a.io"}, {{15, 28}, U"ftp://b.org/x"}}},
        {U"(http://example.com/a_(b_(c)))", {{{1, 29}, U"http://example.com/a_(b_(c"}}},
        {U"<https://example.com/>", {{{1, 21}, U"https://example.com/"}}},
        {U"http://x", {{{0, 8}, U"http://x"}}},
        {U"plain text, file.txt and e.g. no links: 3.14", {}},
        {U"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_url_spans(c.text), c.expected) << utf32_to_utf8(c.text);
        EXPECT_EQ(get_url_spans(c.text), c.expected) << utf32_to_utf8(c.text);
    }
}

TEST(UrlSpans, InvalidCodePointsKeepOffsets) {
    std::u32string text = U"? http://a.io";
    // A lone surrogate is not valid UTF-32 and cannot be written in a literal, so it replaces the
    // placeholder '?'. The length stays 13 and the URL still begins at 2.
    text[0] = static_cast<char32_t>(0xD800);
    const std::vector<UrlSpan> expected{{{2, 13}, U"http://a.io"}};
    EXPECT_EQ(find_url_spans(text), expected);
}

// Adversarial texts end, and with no match (the plain backtracking form takes exponential or
// quadratic time on them).
TEST(UrlSpans, HostileTextsFinish) {
    // The pieces offer many places to start or many ways to split. In the "a-" text, for instance,
    // each "a" could begin a domain name, but no dot ever follows.
    const std::u32string hostile[] = {
        U"www." + repeat(U"!", 100000),
        U"www." + repeat(U"(", 100000),
        U"www." + repeat(U"((a)", 30000),
        repeat(U"a-", 50000),
        repeat(U"a.", 50000),
        repeat(U"aa:b(", 30000),
        repeat(U"www.a(", 30000),
        U"http:" + repeat(U"!,.;", 30000),
    };
    for (const auto& text : hostile) {
        // On failure only the first 12 code points are printed, as the texts run to 100000 and
        // more.
        EXPECT_TRUE(find_url_spans(text).empty()) << utf32_to_utf8(text.substr(0, 12));
    }
    // Here only the well-formed start matches.
    const auto spans = find_url_spans(U"http://x" + repeat(U"((a)", 30000));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].span, (TextSpan{0, 8}));
}

TEST(UrlSpans, StartThatHitsTheLimitIsSkippedAndTheScanGoesOn) {
    // The long URL has 7 + 10000 + 1 = 10008 code points, far more than limits of 1000 allow,
    // while the short one after it stays well within them.
    const std::u32string text = U"http://" + repeat(U"a.", 5000) + U"b then http://example.com";
    CapturedLog log;
    const auto spans = find_url_spans(text, UrlMatchLimits{1000, 1000});
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].url, U"http://example.com");
    const std::string records = log.text();
    EXPECT_NE(records.find("match limit"), std::string::npos) << records;
    // One skipped start gives one record, although the scan then passes over thousands of further
    // "a." pieces.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    // With the default limits the long URL is found.
    EXPECT_EQ(find_url_spans(text).size(), 2u);
}

TEST(UrlSpans, CacheServesManyThreads) {
    std::vector<std::u32string> texts;
    for (int i = 0; i < 8; ++i) {
        texts.push_back(U"page " + utf8_to_utf32(std::to_string(i)) + U" http://example.com/" +
                        utf8_to_utf32(std::to_string(i)));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running;
        // the rest is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Each thread starts one text further on, so the threads ask for the same eight
                // texts over and over in overlapping order.
                const auto& text = texts[(round + t) % texts.size()];
                const auto spans = get_url_spans(text);
                // Each URL runs to the end of its text, so its end offset must equal the text's
                // size.
                if (spans.size() != 1 || spans[0].span.second != text.size()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(UrlSpans, IsExternalUrlMatchesAtTheStartOnly) {
    EXPECT_TRUE(is_external_url(std::string_view("https://example.com/a")));
    EXPECT_TRUE(is_external_url(std::string_view("www.example.com")));
    EXPECT_TRUE(is_external_url(std::string_view("example.com/index.html")));
    EXPECT_TRUE(is_external_url(std::u32string_view(U"mailto:a@b.org")));
    EXPECT_FALSE(is_external_url(std::string_view("see https://example.com")));
    // "html" could pass for a top-level domain, but no slash follows it. In
    // "example.com/index.html" the ".com/" is what makes the match.
    EXPECT_FALSE(is_external_url(std::string_view("chapter2.html")));
    EXPECT_FALSE(is_external_url(std::string_view("")));
}

// The plain backtracking form of the pattern and URL_REGEX agree on every match.
TEST(UrlSpans, SameMatchesAsThePlainPattern) {
    const std::string quotes = R"(\x{ab}\x{bb}\x{201c}\x{201d}\x{2018}\x{2019})";
    const std::string plain =
        R"(\b((?:[a-z][\w-]+:(?:/{1,3}|[a-z0-9%])|www\d{0,3}[.]|[a-z0-9.\-]+[.][a-z]{2,4}/))"
        R"((?:[^\s()<>]+|\(([^\s()<>]+|(\([^\s()<>]+\)))*\))+)"
        R"((?:\(([^\s()<>]+|(\([^\s()<>]+\)))*\)|[^\s`!()\[\]{};:'".,<>?)" +
        quotes + "]))";
    const std::u32string pattern = utf8_to_utf32(plain);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    auto plain_spans = [&](const std::u32string& text) {
        std::vector<TextSpan> spans;
        std::size_t start = 0;
        // The search resumes where the last match ended. It always advances, since the pattern
        // cannot match an empty string; any negative result, no match or an error, ends the loop.
        while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0,
                           data, nullptr) >= 0) {
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
            spans.emplace_back(ovector[0], ovector[1]);
            start = ovector[1];
        }
        return spans;
    };
    // Pieces that make up the shapes the pattern cares about.
    const std::u32string_view pieces[] = {
        U"a", U"ab", U"W", U"1", U".", U"/", U"//", U":", U"(", U")", U" ", U"!", U",", U"?",
        U"<", U"-", U"_", U"%", U"\u00E9", U"\u00BB", U"www.", U".io", U".com/", U"x:"};
    // With a fixed seed and plain remainders instead of a standard distribution, the same texts
    // come up on every platform, so a mismatch can be repeated.
    std::mt19937 engine(2010);
    for (int i = 0; i < 40000; ++i) {
        std::u32string text;
        const std::size_t length = 1 + engine() % 10;
        for (std::size_t k = 0; k < length; ++k) text += pieces[engine() % std::size(pieces)];
        std::vector<TextSpan> ours;
        // Only spans are compared, because the plain pattern knows nothing of the stripping done
        // for the url text.
        for (const auto& found : find_url_spans(text)) ours.push_back(found.span);
        ASSERT_EQ(ours, plain_spans(text)) << utf32_to_utf8(text);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

}  // namespace
}  // namespace lexivore::utils
