/*
 * Runs get_clean_html over stored pages and over generated ones, then judges the result as a
 * reader would see it. For stored pages, the returned metadata is compared field by field; the
 * returned markup is parsed again, and its plain text and heading ranges are searched for what
 * must stay and what must be gone. The generated pages cover escaping of the title, extreme
 * nesting and empty input, where finishing at all is part of the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/document/formats/html_clean.h"
#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using document::formats::get_clean_html;
using structured_text::SemanticElementType;
using structured_text::StructuredHtmlParser;

// The kept and gone entries are substrings of the final plain text, not of the markup. The
// subheadings are the complete list of level-2 headings in page order. Metadata fields left out of
// a row are empty strings and are still compared, so a row without an author asserts that none was
// found.
struct Fixture {
    std::string_view file;
    document::BookMetadata metadata;
    std::vector<std::string_view> kept;
    std::vector<std::string_view> gone;
    std::vector<std::string_view> subheadings;
};

TEST(CleanView, ArticlePagesLoseTheirBoilerplate) {
    // Kept strings are written the way the parser lays text out: list items start with "* ", table
    // cells are joined by tabs and rows by newlines. A change in that layout breaks these rows
    // even if the cleaning is unchanged.
    const Fixture fixtures[] = {
        {"news_article.html",
         {.title = "River towns vote to share one ferry service",
          .author = "Mara Lindqvist",
          .publisher = "The Valley Courier",
          .publication_year = "2024-05-14"},
         {"Three towns on the lower river voted on Tuesday", "one booking office, while each keeps its own landing",
          "We finally stopped arguing", "* One ticket will be valid on every crossing",
          "Cyclists, who make up almost a third"},
         {"cookies", "Accept all", "Sport", "Weather", "Search the Courier", "Local", "Share on Social",
          "Email this story", "Related stories", "Bridge repair delayed", "Comments (12)", "parking at the south",
          "Post comment", "Most read", "Storm warning", "inbox every morning", "All rights reserved", "Privacy policy",
          "analytics", "The old ferry at dawn"},
         {"Years of argument", "What changes for passengers"}},
        {"blog_post.html",
         {.title = "Baking sourdough at altitude",
          .author = "Tomas Okafor",
          .publisher = "Crumb and Crust",
          .publication_year = "2023-11-02"},
         {"my trusty loaf turned into a flat, sour pancake", "* Cut the yeast or starter by about a quarter",
          "morning:  50 g starter + 50 g flour + 55 g water\nevening:  discard half, feed again",
          "tell me in the comments how your loaves turn out"},
         {"Recipes", "Contact", "Archives", "November 2023", "pastry", "Tweet", "Pin", "Powered by",
          "finally rose properly"},
         {}},
        {"docs_page.html",
         {.title = "Configuration"},
         {"Tidewater reads its settings from a single file, tidewater.toml,", "Common options\nOption\tDefault\tMeaning",
          "cache_dir\t.tide\tWhere build results are kept between runs", "A profile is a named group of options"},
         {"Skip to content", "Installation", "Quick start", "FAQ", "Edit this page", "free software"},
         {"Options", "Profiles"}},
        {"layout_table_page.html",
         {.title = "The lighthouse keepers of Skarv Island"},
         {"For one hundred and twelve years, from 1871", "the price of lamp oil, day by day",
          "sheltered by a wall of stones", "Today the tower can be visited in summer"},
         {"Home", "History", "Photos", "Guestbook", "Visitors", "Best viewed"},
         {}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(std::string(f.file));
        // The file view is turned into a string because it cannot be joined to one with the plus
        // operator.
        const auto page = get_clean_html(read_file(std::string(LEXIVORE_FIXTURES_DIR) + "/html/" + std::string(f.file)));
        EXPECT_EQ(page.metadata.title, f.metadata.title);
        EXPECT_EQ(page.metadata.author, f.metadata.author);
        EXPECT_EQ(page.metadata.publisher, f.metadata.publisher);
        EXPECT_EQ(page.metadata.publication_year, f.metadata.publication_year);

        // Parsing the cleaned markup again also shows that it is well enough formed to yield text
        // and headings.
        const auto parsed = StructuredHtmlParser::from_string(page.html);
        const std::string text = utils::utf32_to_utf8(parsed.get_text());
        // The title heads the page once, as the only level-1 heading.
        EXPECT_TRUE(text.starts_with(f.metadata.title)) << text;
        // The search starts at 1 to step over the title at position 0. A second copy fails the
        // test wherever it stands, including in a paragraph, so a fixture's body must not repeat
        // its full title.
        EXPECT_EQ(text.find(f.metadata.title, 1), std::string::npos) << text;
        // If there is no level-1 heading, at() throws and the test fails through the exception.
        EXPECT_EQ(parsed.semantic_elements().at(SemanticElementType::HEADING_1).size(), 1u);
        for (std::string_view kept : f.kept) EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
        // The search is case-sensitive and covers the whole text, so a gone word must be one that
        // the article itself does not use in that spelling.
        for (std::string_view gone : f.gone) EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
        std::vector<std::string> subheadings;
        // Uses find where the level-1 check uses at(), because a page without subheadings may have
        // no such key. The list then stays empty and matches the rows that expect none.
        if (const auto found = parsed.semantic_elements().find(SemanticElementType::HEADING_2);
            found != parsed.semantic_elements().end()) {
            for (const auto& range : found->second) subheadings.push_back(utils::utf32_to_utf8(range.as_slice(parsed.get_text())));
        }
        EXPECT_EQ(subheadings, std::vector<std::string>(f.subheadings.begin(), f.subheadings.end()));
    }
}

TEST(CleanView, TitleIsEscapedAndHostilePagesStayBounded) {
    // The title's entities decode to a closing heading tag and a script tag. Written back
    // unescaped, they would end the heading and open a script, so the output must escape them
    // again.
    const auto page = get_clean_html("<title>a &lt;/h1&gt;&lt;script&gt; b</title><p>x</p>");
    EXPECT_TRUE(page.html.starts_with("<html><body><h1>a &lt;/h1&gt;&lt;script&gt; b</h1>")) << page.html;

    std::string deep;
    // The 100,000 elements are never closed, so they nest that deep. Code that recursed once per
    // level could run out of stack before it reached the paragraph.
    for (int i = 0; i < 100000; ++i) deep += "<div class=\"content\">";
    deep += "<p>Deep inside, a paragraph with commas, words, and enough text to score as content.</p>";
    const auto nested = get_clean_html(deep);
    EXPECT_NE(nested.html.find("Deep inside, a paragraph"), std::string::npos);

    // Every level a candidate for the byline and a table to judge: work per level stays bounded.
    std::string tables;
    // If each level scanned all that lies below it, 100,000 levels would cost about five billion
    // steps. The test has no timer: such a slowdown would show as a run that hardly ends.
    for (int i = 0; i < 100000; ++i) tables += "<table class=\"content\"><tr><td class=\"byline\">";
    tables += "<p>At the bottom, a paragraph with commas, words, and enough text to score as content.</p>";
    EXPECT_NE(get_clean_html(tables).html.find("At the bottom"), std::string::npos);

    // Empty input is refused with an exception, so callers do not receive a page with no content.
    EXPECT_THROW(get_clean_html(""), ValueError);
}

}  // namespace
}  // namespace lexivore::testing
