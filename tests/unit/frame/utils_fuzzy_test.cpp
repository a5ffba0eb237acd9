/*
 * Checks the fuzzy scorers and the search built on them. Scores run from 0 to 100; the search
 * scores the choices against the query, drops those below a cutoff and returns the rest best
 * first, up to a limit. The scorers take UTF-32 text, while the search takes ordinary strings or a
 * converter.
 */
#include "lexivore/utils/fuzzy.h"

#include <gtest/gtest.h>

namespace lexivore::utils {
namespace {

using namespace fuzz;

TEST(FuzzyScores, ComponentScorers) {
    // Twice the 14 shared characters over the 14 + 15 in total: 28 / 29 = 96.5517 percent.
    EXPECT_NEAR(ratio(U"this is a test", U"this is a test!"), 96.5517, 1e-3);
    EXPECT_DOUBLE_EQ(ratio(U"abc", U"xyz"), 0);
    EXPECT_DOUBLE_EQ(partial_ratio(U"this is a test", U"this is a test!"), 100);
    EXPECT_DOUBLE_EQ(partial_ratio(U"test", U"a longer test text"), 100);
    // Windows that run over an end count: "ab" against the end of "xxab".
    EXPECT_NEAR(partial_ratio(U"abcd", U"xxab"), 66.6667, 1e-3);
    // 20 characters match in order, so the score is 40 / 44. Sorting the words first removes the
    // difference.
    EXPECT_NEAR(ratio(U"fuzzy wuzzy was a bear", U"wuzzy fuzzy was a bear"), 90.9091, 1e-3);
    EXPECT_DOUBLE_EQ(token_sort_ratio(U"fuzzy wuzzy was a bear", U"wuzzy fuzzy was a bear"), 100);
    // The repeated "fuzzy" counts once, so both word sets are equal.
    EXPECT_DOUBLE_EQ(token_set_ratio(U"fuzzy was a bear", U"fuzzy fuzzy was a bear"), 100);
    EXPECT_DOUBLE_EQ(token_set_ratio(U"", U"x"), 0);
}

// The constants are a full score of 100 times its weights: 100 x 0.9 x 0.95 = 85.5 for lengths 14
// and 21, and 100 x 0.6 = 60 for a text of 4 inside one of 38.
TEST(FuzzyScores, WeightedRatio) {
    EXPECT_DOUBLE_EQ(weighted_ratio(U"", U"x"), 0);
    EXPECT_DOUBLE_EQ(weighted_ratio(U"same", U"same"), 100);
    // Similar lengths: word order is forgiven at 0.95.
    EXPECT_DOUBLE_EQ(weighted_ratio(U"bear was fuzzy", U"fuzzy was bear"), 95);
    // Lengths 14 and 21: the partial scores count at 0.9, the partial word scores at 0.95 more.
    EXPECT_DOUBLE_EQ(weighted_ratio(U"this is a test", U"this is a new test!!!"), 85.5);
    // A short text inside a text over 8 times longer: the partial score counts at 0.6.
    EXPECT_DOUBLE_EQ(weighted_ratio(U"emma", U"the complete works of jane austen emma"), 60);
    // Punctuation turns into blanks instead of vanishing, so the comma and the blank after it
    // leave two. Blanks at the ends are trimmed.
    EXPECT_EQ(default_process("  Pride, and-PREJUDICE!  "), U"pride  and prejudice");
}

TEST(FuzzySearch, BestFirstStableAndLimited) {
    const std::vector<std::string> titles{"Sense and Sensibility", "Pride and Prejudice",
                                          "Emma", "Pride and Prejudice and Zombies",
                                          "PRIDE & prejudice!"};
    EXPECT_EQ(fuzzy_search("pride and prejudice", titles),
              (std::vector<std::string>{"Pride and Prejudice", "PRIDE & prejudice!",
                                        "Pride and Prejudice and Zombies"}));
    EXPECT_EQ(fuzzy_search("pride and prejudice", titles, 1),
              (std::vector<std::string>{"Pride and Prejudice"}));
    EXPECT_TRUE(fuzzy_search("qwxz", titles).empty());
    EXPECT_TRUE(fuzzy_search("", titles).empty());
    // The arguments after the choices are the limit and the cutoff.
    EXPECT_EQ(fuzzy_search("emma", titles, 25, 99), (std::vector<std::string>{"Emma"}));
}

TEST(FuzzySearch, AnyChoiceTypeThroughAConverter) {
    struct Book {
        std::string title;
        int year;
    };
    const std::vector<Book> books{{"Moby Dick", 1851}, {"Dracula", 1897}, {"Dick Tracy", 1990}};
    // The converter supplies the text to score, but the result holds the books themselves.
    const auto found = fuzzy_search("moby dick", books, 25, 50,
                                    [](const Book& b) { return b.title; });
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().year, 1851);
    // Numbers are scored by their digits without a converter. 1851 shares two digits in order with
    // 1897, a ratio of 4 / 8 = 50, which is below the cutoff.
    EXPECT_EQ(fuzzy_search("1897", std::vector<int>{1851, 1897, 1990}, 25, 80),
              std::vector<int>{1897});
}

}  // namespace
}  // namespace lexivore::utils
