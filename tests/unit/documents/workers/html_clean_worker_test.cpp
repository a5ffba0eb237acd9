/*
 * Runs the extraction of a readable page from HTML in a worker child and checks that it matches
 * the same work done in the test process. The first test talks to the child directly through its
 * queue, and the second reaches the clean view by opening an HTML file with the matching reading
 * mode. The worker task has to be registered in the parent and the child alike, which is the job
 * of this test program's own main.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/html_clean.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using formats::kHtmlCleanViewTask;

// The article sits between a menu and a footer that extraction has to drop, and the title carries
// a site name so that a plain copy of it would show.
constexpr std::string_view kPage = R"x(<html><head><title>Story | Site</title><meta name="author" content="A. Writer">
</head><body><nav><a href="/">Home</a> <a href="/x">Elsewhere</a></nav>
<article><h1>Story</h1><p>A paragraph long enough to be the article, with commas, words, and more words.</p>
<p>Another paragraph of the article follows, again with words, commas, and sentences of some length.</p></article>
<footer>Footer text</footer></body></html>)x";

TEST(CleanViewWorker, RunsInAChildAndGivesTheSamePage) {
    QueueProcess<std::vector<std::string>> process(kHtmlCleanViewTask(std::string(kPage)),
                                                   formats::kHtmlCleanViewProcessName);
    std::vector<std::vector<std::string>> records;
    for (auto&& record : process.iter_queue()) records.push_back(record);
    EXPECT_GT(process.pid(), 0);
    EXPECT_NE(process.pid(), ::getpid());
    // The child sends the whole page as a single record of strings: HTML, title, author and two
    // fields that this page leaves empty.
    ASSERT_EQ(records.size(), 1u);
    const formats::CleanPage local = formats::get_clean_html(kPage);
    EXPECT_EQ(records[0], (std::vector<std::string>{local.html, "Story", "A. Writer", "", ""}));

    const formats::CleanPage page = formats::extract_clean_page(kPage);
    EXPECT_EQ(page.html, local.html);
    EXPECT_EQ(page.metadata.author, "A. Writer");
}

TEST(CleanViewWorker, DocumentInTheCleanView) {
    register_document_formats();
    const auto file = write_file(make_temp_dir("clean") / "story.html", std::string(kPage));
    DocumentUri uri = DocumentUri::from_filename(file.string());
    // The reading mode travels in the URI as an integer, so the enum is cast before it is stored.
    uri.openner_args.set("reading_mode", static_cast<long long>(ReadingMode::CLEAN_VIEW));
    auto doc = std::dynamic_pointer_cast<formats::BaseHtmlDocument>(create_document(uri));
    ASSERT_NE(doc, nullptr);
    const std::string text = utils::utf32_to_utf8(doc->get_content());
    // Starting with the heading also shows that the menu links are gone.
    EXPECT_TRUE(text.starts_with("Story\nA paragraph long enough")) << text;
    EXPECT_EQ(text.find("Footer"), std::string::npos);
    EXPECT_EQ(doc->metadata().author, "A. Writer");
}

}  // namespace
}  // namespace lexivore::testing
