/*
 * Checks how raw bytes become UTF-8 text together with the name of the encoding used. The decoder
 * tries the preferred encoding first, then detection, and uses the fallback encoding when
 * detection is not confident. The helpers build UTF-16 and repeatable random input, and two
 * constants hold one French text in two encodings. The same decoder is asked through its different
 * getters, which have to agree.
 */
#include "lexivore/utils/text_decoder.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::utils {
namespace {

// No byte order mark is written; callers put one in front where they want it. U+00F6 becomes F6 00
// in little-endian order and 00 F6 in big-endian.
std::string utf16(std::u16string_view text, bool little_endian) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += little_endian ? low : high;
        bytes += little_endian ? high : low;
    }
    return bytes;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    // The C++ standard fixes this engine's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 engine(seed);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(engine() & 0xFF);
    return bytes;
}

// Text the detector has enough to go on with; its letters are the same in Latin-1 and cp1252.
constexpr std::string_view kFrenchUtf8 =
    "Les \xC3\xA9l\xC3\xA8ves \xC3\xA9taient tr\xC3\xA8s f\xC3\xA2" "ch\xC3\xA9s, mais le "
    "caf\xC3\xA9 \xC3\xA9tait bon. Voil\xC3\xA0 la fa\xC3\xA7on.";
// The literal is split after \xE2 because a hex escape takes in all hex digits that follow, and
// the "c" of "ch" is one.
constexpr std::string_view kFrenchCp1252 =
    "Les \xE9l\xE8ves \xE9taient tr\xE8s f\xE2" "ch\xE9s, mais le caf\xE9 \xE9tait bon. "
    "Voil\xE0 la fa\xE7on.";

TEST(TextContentDecoder, DecodesToSensibleTextAndEncoding) {
    const std::u16string english = u"Hello w\u00F6rld, this is a line of plain text.\n";
    const std::string english_utf8 = "Hello w\xC3\xB6rld, this is a line of plain text.\n";
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
        // More than one name may be right, since these encodings agree on the accented letters
        // used here.
        std::set<std::string> encodings;
    };
    const Case cases[] = {
        {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80",
         "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80", {"utf-8"}},
        {"utf-8 with BOM", "\xEF\xBB\xBFh\xC3\xA9llo", "h\xC3\xA9llo", {"utf-8"}},
        {"BOM alone", "\xEF\xBB\xBF", "", {"utf-8"}},
        {"empty", "", "", {"utf-8"}},
        {"cp1252 accents", std::string(kFrenchCp1252), std::string(kFrenchUtf8),
         {"windows-1252", "ISO-8859-1", "latin1"}},
        {"cp1252 short", "caf\xE9", "caf\xC3\xA9", {"windows-1252", "ISO-8859-1", "latin1"}},
        {"utf-16le with BOM", "\xFF\xFE" + utf16(english, true), english_utf8, {"UTF-16LE"}},
        {"utf-16be with BOM", "\xFE\xFF" + utf16(english, false), english_utf8, {"UTF-16BE"}},
        // NUL bytes keep such text from passing as UTF-8.
        {"utf-16le without BOM", utf16(english, true), english_utf8, {"UTF-16LE"}},
        {"utf-16be without BOM", utf16(english, false), english_utf8, {"UTF-16BE"}},
    };
    for (const auto& c : cases) {
        const TextContentDecoder decoder(c.bytes);
        // The size counts the raw input, so a byte order mark is included although it is dropped
        // from the text.
        EXPECT_EQ(decoder.size(), c.bytes.size()) << c.label;
        const auto [text, encoding] = decoder.get_text_and_explain();
        EXPECT_EQ(text, c.text) << c.label;
        EXPECT_TRUE(c.encodings.count(encoding)) << c.label << ": " << encoding;
        EXPECT_EQ(decoder.get_text(), text) << c.label;
        EXPECT_EQ(decoder.get_utf8(), text) << c.label;
        EXPECT_EQ(decoder.get_text_u32(), utf8_to_utf32(text)) << c.label;
    }
}

TEST(TextContentDecoder, NeverThrowsOnArbitraryBytes) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // Sizes run from 461 to 8004 and alternate between odd and even, so data that cannot split
        // into whole 16-bit units is tried too.
        const std::string bytes = random_bytes(64 + seed * 397, seed);
        std::pair<std::string, std::string> result;
        ASSERT_NO_THROW(result = TextContentDecoder(bytes).get_text_and_explain()) << seed;
        EXPECT_TRUE(is_valid_utf8(result.first)) << seed;
        EXPECT_FALSE(result.second.empty()) << seed;
    }
    // Truncated UTF-16 and lone surrogates.
    for (const std::string& bytes : {std::string("\xFF\xFE\x41", 3), std::string("\xFF\xFE\x00\xD8", 4),
                                    std::string("\xFE\xFF\xDC\x00\x00\x41", 6)}) {
        // The first input ends in half a unit, the second holds a lone U+D800, and the third a
        // lone U+DC00 before an "A".
        std::pair<std::string, std::string> result;
        ASSERT_NO_THROW(result = TextContentDecoder(bytes).get_text_and_explain());
        EXPECT_TRUE(is_valid_utf8(result.first));
    }
}

TEST(TextContentDecoder, LowConfidenceFallsBackToTheFallbackEncoding) {
    const std::string bytes = random_bytes(3000, 99);
    const auto [text, encoding] = TextContentDecoder(bytes).get_text_and_explain();
    // The length check below holds just for Latin-1, so the test stops here if another encoding
    // was chosen.
    ASSERT_EQ(encoding, "latin1");
    // Latin-1 maps each byte to one code point.
    EXPECT_EQ(utf8_to_utf32(text).size(), bytes.size());
}

TEST(TextContentDecoder, HonoursOtherPreferredEncodings) {
    // Valid in the preferred encoding: taken as is, without detection.
    const auto [text, encoding] =
        TextContentDecoder(std::string(kFrenchCp1252), "cp1252").get_text_and_explain();
    EXPECT_EQ(text, kFrenchUtf8);
    // The name comes back as the caller wrote it, not as the detector's "windows-1252".
    EXPECT_EQ(encoding, "cp1252");
    // Invalid in it, and an unknown name: detection takes over.
    const std::string utf8(kFrenchUtf8);
    // The first accented letter is not ASCII, so the preferred encoding fails. The upper-case name
    // is the detector's; the default preferred encoding is reported as "utf-8".
    EXPECT_EQ(TextContentDecoder(utf8, "ascii").get_text_and_explain(),
              std::make_pair(utf8, std::string("UTF-8")));
    EXPECT_NO_THROW(TextContentDecoder("\x81\x82", "no-such-encoding").get_text());
    EXPECT_EQ(TextContentDecoder(std::string(kFrenchUtf8), "no-such-encoding").get_text(),
              kFrenchUtf8);
}

TEST(TextContentDecoder, FromFilenameReadsAllBytes) {
    const auto dir = testing::make_temp_dir("decoder");
    // The NUL in the middle shows that reading and storing go by length and do not stop at a
    // terminator. The 5 counts it with the four letters.
    const std::string bytes = std::string(kFrenchCp1252) + std::string("\0tail", 5);
    const auto path = testing::write_file(dir / "notes.txt", bytes);
    const auto decoder = TextContentDecoder::from_filename(path, "latin1");
    EXPECT_EQ(decoder.content(), bytes);
    EXPECT_EQ(decoder.prefered_encoding(), "latin1");
    // No fallback was passed, so this is the default.
    EXPECT_EQ(decoder.fallback_encoding(), "latin1");
    // Latin-1 has a character for all 256 byte values, so the preferred encoding succeeds and
    // detection is not needed.
    EXPECT_EQ(decoder.get_text_and_explain().second, "latin1");
    // The file is read when the decoder is made, so the error appears here and not at the first
    // getter.
    EXPECT_THROW(TextContentDecoder::from_filename(dir / "missing.txt"), OSError);
}

}  // namespace
}  // namespace lexivore::utils
