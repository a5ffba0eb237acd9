/*
 * Checks the clean-up of carriage returns and repeated line breaks. Characters are replaced one
 * for one and not removed, so positions in the cleaned UTF-32 text still point at the same place
 * in the original.
 */
#include "lexivore/utils/text_cleanup.h"

#include <gtest/gtest.h>

#include "lexivore/utils/text.h"

namespace lexivore::utils {
namespace {

TEST(LineBreaks, NormalizeTurnsEachCarriageReturnIntoABlank) {
    EXPECT_EQ(normalize_line_breaks(std::u32string(U"a\r\nb\rc\n\r")), U"a \nb c\n ");
    EXPECT_EQ(normalize_line_breaks(std::string("a\r\nb\r")), "a \nb ");
}

TEST(LineBreaks, RemoveExcessBlankLinesKeepsLengthAndOffsets) {
    struct Case {
        std::u32string input;
        std::u32string expected;
    };
    // In a run of line breaks the last one stays and those before it become blanks: three breaks
    // turn into two blanks and a break. Carriage returns become blanks first, so "\n\r\n" is two
    // separate runs.
    const Case cases[] = {
        {U"a\n\n\nb", U"a  \nb"},
        {U"x\n\ny", U"x \ny"},
        {U"a\r\n\r\nb", U"a \n \nb"},  // the blanks break the run: nothing more is joined
        {U"a\nb", U"a\nb"},
        {U"a\rb", U"a b"},
        {U"\r", U" "},
        {U"\n", U"\n"},
        {U"\n\n\nleading", U"  \nleading"},
        {U"trailing\n\n\n\n", U"trailing   \n"},
        {U"\n\n", U" \n"},
        {U"a\n\r\nb", U"a\n \nb"},
        {U"a\n\n\r\n\nb", U"a \n  \nb"},
        {U"\U0001F600\n\n\U0001F600\n\n\n\u00E9", U"\U0001F600 \n\U0001F600  \n\u00E9"},
        {U"p\n\n\tq\v\f\n\n", U"p \n\tq\v\f \n"},  // other controls are text
        {U"", U""},
    };
    for (const auto& c : cases) {
        const auto cleaned = remove_excess_blank_lines(c.input);
        EXPECT_EQ(cleaned, c.expected) << utf32_to_utf8(c.input);
        EXPECT_EQ(cleaned.size(), c.input.size()) << utf32_to_utf8(c.input);
        // The UTF-8 form gives the same text.
        EXPECT_EQ(remove_excess_blank_lines(utf32_to_utf8(c.input)), utf32_to_utf8(c.expected))
            << utf32_to_utf8(c.input);
    }
}

TEST(LineBreaks, CleanTextIsAFixedPoint) {
    // The first pass gives "a  \n b \n \nc \n". No two breaks are adjacent any more, so a second
    // pass has nothing to change.
    const std::u32string once = remove_excess_blank_lines(std::u32string(U"a\n\n\n\rb\r\n\r\nc\n\n"));
    EXPECT_EQ(remove_excess_blank_lines(once), once);
}

}  // namespace
}  // namespace lexivore::utils
