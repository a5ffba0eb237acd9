/*
 * Pins down the position arithmetic that reading and navigation rest on: ranges, element lookup,
 * paragraphs, sentences and the builder that tracks offsets while text is assembled. Positions are
 * code point indices into UTF-32 text, and a text may start at an offset, so results have to be
 * shifted before they index the string itself. Language detection and text repair are covered as
 * well, including input that is empty or badly encoded.
 */
#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "lexivore/structured_text/idiomtell.h"
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/structured_text/sentcut.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/structured_text/text_info.h"
#include "lexivore/structured_text/text_range.h"
#include "lexivore/structured_text/text_repair.h"
#include "lexivore/structured_text/text_structure.h"
#include "lexivore/utils/text.h"

namespace lexivore::structured_text {
namespace {

using T = SemanticElementType;

// The stop has two meanings: contains() accepts it, so a cursor at 5 still counts as inside 2 to
// 5, while as_slice() leaves it out and gives three characters. A stop past the text is cut to its
// end. Ordering looks at the start first, so 1 to 9 sorts before 2 to 3.
TEST(TextRange, ContainsBothEndsSlicesWithoutStop) {
    const TextRange range(2, 5);
    EXPECT_TRUE(range.contains(2));
    EXPECT_TRUE(range.contains(5));
    EXPECT_FALSE(range.contains(6));
    EXPECT_EQ(range.as_slice(U"abcdefgh"), U"cde");
    EXPECT_EQ(TextRange(6, 99).as_slice(U"abcdefgh"), U"gh");
    const auto [start, stop] = range;
    EXPECT_EQ(start + stop, 7u);
    EXPECT_LT(TextRange(1, 9), TextRange(2, 3));
    EXPECT_EQ(std::hash<TextRange>{}(TextRange(2, 5)), std::hash<TextRange>{}(range));
}

TEST(TextStructureMetadata, NextAndPreviousElements) {
    // The table ranges are stored out of order on purpose, since a lookup has to find the nearest
    // element and not the first one listed.
    const TextStructureMetadata meta({
        {T::TABLE, {TextRange(20, 30), TextRange(0, 10)}},
        {T::HEADING_2, {TextRange(50, 60)}},
        {T::HEADING_1, {TextRange(100, 110), TextRange(50, 55)}},
        {T::LIST, {}},
    });
    struct Case {
        T type;
        std::size_t anchor;
        bool forward;
        std::optional<ElementPosition> expected;
    };
    // The next element must start after the anchor, and an element holding the anchor is not a
    // previous one. HEADING stands for the heading levels together, and the result names the level
    // found. A type with an empty list and a type that was never stored both give no result.
    const std::vector<Case> cases = {
        {T::TABLE, 5, true, ElementPosition{TextRange(20, 30), T::TABLE}},
        {T::TABLE, 5, false, std::nullopt},  // the first table holds the anchor
        {T::TABLE, 20, true, std::nullopt},  // a table starting at the anchor is skipped
        {T::TABLE, 20, false, ElementPosition{TextRange(0, 10), T::TABLE}},
        {T::HEADING, 0, true, ElementPosition{TextRange(50, 55), T::HEADING_1}},  // equal starts: lower level
        {T::HEADING, 200, false, ElementPosition{TextRange(100, 110), T::HEADING_1}},
        {T::HEADING, 110, true, std::nullopt},
        {T::HEADING_2, 0, true, ElementPosition{TextRange(50, 60), T::HEADING_2}},
        {T::LIST, 0, true, std::nullopt},
        {T::QUOTE, 0, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " @" << c.anchor << (c.forward ? " next" : " prev"));
        const auto found = c.forward ? meta.get_next_element_pos(c.type, c.anchor) : meta.get_prev_element_pos(c.type, c.anchor);
        EXPECT_EQ(found, c.expected);
    }
    // Lookups never reorder what is stored.
    EXPECT_EQ(meta.iter_ranges(T::TABLE)[0], TextRange(20, 30));
}

TEST(SemanticElements, OutputOptions) {
    EXPECT_EQ(output_options(T::FIGURE).label, "Image");
    EXPECT_FALSE(output_options(T::LINK).move_to_start_of_line);
    EXPECT_TRUE(output_options(T::QUOTE).speak_whole_line);
    // The table has a fixed size here, so adding or removing an element's options means changing
    // this number too.
    EXPECT_EQ(SEMANTIC_ELEMENT_OUTPUT_OPTIONS().size(), 12u);
    EXPECT_EQ(heading_for_level(3), T::HEADING_3);
    EXPECT_FALSE(heading_for_level(7));
}

TEST(TextInfo, ParagraphsAndTheirNeighbours) {
    const TextInfo info(U"a\n\nb");
    ASSERT_EQ(info.paragraphs().size(), 2u);
    EXPECT_EQ(info.paragraphs()[0], std::make_pair(std::u32string(U"a\n"), TextRange(0, 1)));
    // The paragraph text gains a line break even though the input ends without one, but the range
    // covers only the "b" at 3. The text is therefore one longer than its range.
    EXPECT_EQ(info.paragraphs()[1], std::make_pair(std::u32string(U"b\n"), TextRange(3, 4)));
    // With an offset of 10 the same paragraphs lie at 10 to 11 and 13 to 14.
    const TextInfo shifted(U"a\n\nb", 10);
    EXPECT_EQ(shifted.paragraph_markers(), (std::vector<TextRange>{TextRange(10, 11), TextRange(13, 14)}));

    EXPECT_EQ(shifted.get_paragraph_to_the_right_of(11), TextRange(13, 14));
    // Beyond the last paragraph the search to the right falls back to the last one, and the search
    // to the left below falls back to the first in the same way.
    EXPECT_EQ(shifted.get_paragraph_to_the_right_of(99), TextRange(13, 14));
    EXPECT_EQ(shifted.get_paragraph_to_the_left_of(10), TextRange(10, 11));
    EXPECT_EQ(shifted.get_paragraph_to_the_left_of(14), TextRange(13, 14));
    // Lines of white space are no paragraphs.
    const TextInfo blank(U" \t\n\u3000\n");
    // With no paragraph at all there is nothing to fall back to, so both lookups throw.
    EXPECT_TRUE(blank.paragraphs().empty());
    try {
        blank.get_paragraph_to_the_right_of(3);
        ADD_FAILURE();
    } catch (const LookupError& e) {
        EXPECT_STREQ(e.what(), "Could not find a paragraph located at the right of position 3");
    }
    EXPECT_THROW(blank.get_paragraph_to_the_left_of(0), LookupError);
}

TEST(TextInfo, SentencesCountCodePointsThroughEmoji) {
    // Emoji lie outside the BMP: one code point each, two UTF-16 units.
    const std::u32string text = U"Mr. Smith bought 🍎🍏 apples. Did he pay? Yes!\nNext 👍 line.";
    const TextInfo info(text, 100);
    // The full stop in "Mr." must not end a sentence.
    EXPECT_EQ(info.split_sentences(info.paragraphs()[0].first),
              (std::vector<std::u32string>{U"Mr. Smith bought 🍎🍏 apples.", U"Did he pay?", U"Yes!"}));
    const auto ranges = info.sentence_ranges(info.paragraphs()[1].second);
    ASSERT_EQ(ranges.size(), 1u);
    const std::size_t next = text.find(U"Next");
    // "Next" is at code point 45, so the range starts at 145. Counting UTF-16 units would give
    // 147, because two emoji come before it.
    EXPECT_EQ(ranges[0].start, 100 + next);
    // The offset has to be taken off before slicing, as info.text() itself starts at 0. The slice
    // ends in a line break that the input did not have.
    EXPECT_EQ(TextRange(ranges[0].start - 100, ranges[0].stop - 100).as_slice(info.text()), U"Next 👍 line.\n");
}

TEST(Sentcut, SpansCoverTheTextPerLanguage) {
    const std::u32string german = U"Das ist z. B. ein Satz. Noch einer.";
    const auto spans = sentcut::sentence_spans("de", german);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().start, 0u);
    EXPECT_EQ(spans.back().stop, german.size());
    // Each span starts where the one before it stops, so no character, not even the space between
    // sentences, is lost or covered twice.
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].start, spans[i - 1].stop);
    EXPECT_EQ(sentcut::segment("de", german).back(), U"Noch einer.");
    // An unknown language code still splits at plain full stops instead of failing.
    EXPECT_EQ(sentcut::segment("xx-unknown", U"One. Two.").size(), 2u);
    EXPECT_TRUE(sentcut::segment("en", U"").empty());
    // Invalid code points are tolerated.
    EXPECT_EQ(sentcut::sentence_spans("en", std::u32string(U"a\xD800. b.")).back().stop, 6u);
}

TEST(Idiomtell, DetectsOrAdmitsFailure) {
    const auto english = idiomtell::detect_lang(
        "The quick brown fox jumps over the lazy dog while the farmer watches from the porch of his house.");
    ASSERT_TRUE(english);
    EXPECT_EQ(english->language, "en");
    const auto hebrew = idiomtell::detect_lang(
        "שלום עולם, זהו משפט בעברית שנכתב כדי לבדוק את זיהוי השפה של המסמך הזה בצורה אמינה");
    ASSERT_TRUE(hebrew);
    EXPECT_EQ(hebrew->language, "he");
    EXPECT_FALSE(idiomtell::detect_lang(""));
    EXPECT_FALSE(idiomtell::detect_lang("1234 5678 !!!! ???? 0000"));
    // Whether a language is found in invalid UTF-8 is left open; only an exception would fail.
    EXPECT_NO_THROW(idiomtell::detect_lang("\xff\xfe broken bytes"));
}

TEST(StringBuilder, TracksPositions) {
    StringBuilder builder;
    EXPECT_EQ(builder.get_last_position(), 0u);
    builder.ensure_newline();  // a fresh builder is not at a line start
    EXPECT_EQ(builder.getvalue(), U"\n");
    StringBuilder lines;
    lines.writeline(U"  abc \t");
    EXPECT_EQ(lines.getvalue(), U"abc\n");
    // The last position is the index of the final character, here the line break at 3, while
    // tell() gives the length. An empty builder reports 0 for it.
    EXPECT_EQ(lines.get_last_position(), 3u);
    // Adds nothing, because the text already ends in a line break.
    lines.ensure_newline();
    lines.write(U"x");
    // Passing false keeps the surrounding spaces that writeline strips by default.
    lines.writeline(U" y ", false);
    EXPECT_EQ(lines.getvalue(), U"abc\nx y \n");
    EXPECT_EQ(lines.tell(), 9u);
}

TEST(TextRepair, NormalisesAndRepairsLineBreaksOneForOne) {
    EXPECT_EQ(repair_text(U"e\u0301t\u00e9"), U"\u00e9t\u00e9");
    // The two Unicode separators and U+0085 each become one line break, while a lone carriage
    // return stays. One for one replacement keeps later positions in place.
    EXPECT_EQ(repair_text(U"a\u2028b\u2029c\u0085d\re"), U"a\nb\nc\nd\re");
    EXPECT_EQ(repair_text(U"a\u2028e\u0301", {.normalize_nfc = false}), U"a\ne\u0301");
    EXPECT_EQ(repair_text(U"x\xD800y"), U"x\uFFFDy");
    // Pieces are cut where no composition crosses, so the result does not depend on the limit.
    std::u32string long_text;
    for (int i = 0; i < 500; ++i) long_text += U"ae\u0301\u0323 ";
    const auto whole = repair_text(long_text);
    // Each unit is five code points long, so these limits would often fall between the "e" and its
    // marks if pieces were cut at fixed lengths.
    for (const std::size_t limit : {4u, 5u, 7u, 64u}) {
        EXPECT_TRUE(repair_text(long_text, {.max_segment_length = limit}) == whole) << limit;
    }
    // Normalising puts the dot below before the acute and joins it to the "e", which leaves the
    // acute separate: five code points become four.
    EXPECT_EQ(whole.size(), 500u * 4u);
}

}  // namespace
}  // namespace lexivore::structured_text
