/*
 * Checks conversion between UTF-8 and UTF-32, the treatment of malformed input, and case folding
 * limited to ASCII. Conversion replaces bad bytes instead of failing, while is_valid_utf8 is what
 * tells a caller that the input was bad.
 */
#include "lexivore/utils/text.h"

#include <gtest/gtest.h>

namespace lexivore::utils {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
    // The characters take 1, 2, 3, 4 and 1 bytes in UTF-8, so each sequence length is covered.
    const std::u32string text = U"a\u00e9\u20ac\U0001F600z";
    EXPECT_EQ(utf8_to_utf32(utf32_to_utf8(text)), text);
    EXPECT_EQ(utf32_to_utf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
}

TEST(Utf, InvalidInputBecomesOneReplacementPerSubpart) {
    struct Case {
        std::string bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {"\xFF", U"\uFFFD"},
        {"a\xC3", U"a\uFFFD"},                       // truncated at the end
        {"\xE2\x82x", U"\uFFFDx"},                   // truncated mid-text
        {"\xC0\xAF", U"\uFFFD\uFFFD"},               // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},     // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_utf32(c.bytes), c.expected) << c.bytes;
        // The row with a NUL is the one well-formed input in the table, so the search for a NUL
        // yields the expected validity.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes.find('\0') != std::string::npos) << c.bytes;
    }
}

TEST(Utf, DisplaySanitisingKeepsLength) {
    // The casts are needed because a literal may not spell a surrogate or a value above U+10FFFF.
    // Three bad values give three replacements, so offsets into the text still hold.
    const std::u32string text{U'a', 0, static_cast<char32_t>(0xD800), static_cast<char32_t>(0x110000), U'b'};
    const auto clean = sanitize_for_display(text);
    ASSERT_EQ(clean.size(), text.size());
    EXPECT_EQ(clean, U"a\uFFFD\uFFFD\uFFFDb");
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    struct Case {
        std::string text, lower;
    };
    const Case cases[] = {
        {"", ""},
        {"Content-Type: TEXT/Html", "content-type: text/html"},
        // The neighbours of A-Z stay.
        {"@AZ[`az{", "@az[`az{"},
        // UTF-8 bytes are never letters here: "\u00C9LAN" keeps its capital.
        {"\xC3\x89LAN", "\xC3\x89lan"},
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ascii_lower(c.text), c.lower);
        EXPECT_TRUE(iequals_ascii(c.text, c.lower));
    }
    EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));  // capital and small e acute
    EXPECT_FALSE(iequals_ascii("abc", "abcd"));
    // These two differ by 0x20, just as "A" and "a" do, so folding by that bit without a range
    // check would make them equal.
    EXPECT_FALSE(iequals_ascii("[", "{"));
}

}  // namespace
}  // namespace lexivore::utils
