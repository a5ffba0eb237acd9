/*
 * Writes Markdown text to temporary files, opens them through the document factory, and checks the
 * resulting title, text, outline and semantic structure. The fixture registers the formats before
 * a test runs, because the factory relies on that registration to pick the Markdown class. File
 * names matter as well as contents, since the title falls back to the name without its extension.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/markdown.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using formats::MarkdownDocument;
using structured_text::SemanticElementType;

class Markdown : public ::testing::Test {
protected:
    void SetUp() override {
        register_document_formats();
        dir_ = make_temp_dir("md");
    }

    // The cast checks that the factory chose the Markdown class for the file, and gives tests
    // access to members such as html_string.
    std::shared_ptr<MarkdownDocument> open(const std::string& text, const std::string& name = "notes.md") {
        const auto file = write_file(dir_ / name, text);
        auto doc = std::dynamic_pointer_cast<MarkdownDocument>(create_document(DocumentUri::from_filename(file.string())));
        EXPECT_NE(doc, nullptr);
        return doc;
    }

    std::filesystem::path dir_;
};

// The title is the text of the first level-one Markdown heading, with inline markup removed. A
// second-level heading does not count, nor does an h1 inside raw HTML, so those cases take the
// file name.
TEST_F(Markdown, Titles) {
    struct Case {
        std::string_view markdown;
        std::string_view file;
        std::string_view title;
    };
    const Case cases[] = {
        {"# Title\n\ntext\n\n## Part\n", "a.md", "Title"},
        {"# First *emphasis*\n# Second\n", "a.md", "First emphasis"},
        {"## Only second level\n", "my notes.md", "my notes"},
        {"<div>\n<h1>Inside raw HTML</h1>\n</div>\n", "raw.md", "raw"},
        // The heading's text goes into the head escaped, so it cannot end the title early.
        {"# A &lt;/title&gt; &amp; <b>bold</b>\n", "e.md", "A </title> & bold"},
        {"", "empty.md", "empty"},
    };
    for (const Case& c : cases) {
        auto doc = open(std::string(c.markdown), std::string(c.file));
        EXPECT_EQ(doc->metadata().title, c.title) << c.markdown;
    }
    // Raw tags in the heading are left out of the title, and the script goes together with its
    // body, leaving just A and B.
    const std::string html = open("# A </title><script>x()</script> B\n", "s.md")->html_string();
    EXPECT_NE(html.find("<title>A B</title>"), std::string::npos) << html;
}

TEST_F(Markdown, BecomesHtmlStructure) {
    auto doc = open(
        "# Guide\n\nIntro with a [link](#usage) and www.example.com.\n\n"
        "## Usage\n\n- one\n- two\n\n1. first\n2. second\n\n> quoted\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n<p id=\"raw\">raw <em>html</em> kept</p>\n");
    const std::string text = utils::utf32_to_utf8(doc->get_content());
    EXPECT_NE(text.find("* one\n* two\n1. first\n2. second\nquoted\na\tb\n1\t2\nraw html kept"), std::string::npos) << text;
    // One top heading: it is the root, the rest below it.
    auto root = doc->toc_tree();
    EXPECT_EQ(root->title, "Guide");
    ASSERT_EQ(root->size(), 1u);
    EXPECT_EQ((*root)[0]->title, "Usage");
    const auto structure = doc->get_document_semantic_structure();
    // The bulleted and the numbered list stand next to each other but count as two lists.
    EXPECT_EQ(structure.at(SemanticElementType::LIST).size(), 2u);
    EXPECT_EQ(structure.at(SemanticElementType::QUOTE).size(), 1u);
    EXPECT_EQ(structure.at(SemanticElementType::TABLE).size(), 1u);
    EXPECT_TRUE(doc->anchors().contains("raw"));
    const auto links = structure.at(SemanticElementType::LINK);
    ASSERT_EQ(links.size(), 2u);
    // The first link is the internal one to the usage heading. The second comes from the bare www
    // address, which gains an http scheme and is marked external.
    EXPECT_EQ(doc->find_link_target(links[1]), (LinkTarget{.url = "http://www.example.com", .is_external = true}));
}

TEST_F(Markdown, EmptyFileIsARootAlone) {
    auto doc = open("");
    EXPECT_TRUE(doc->get_content().empty());
    EXPECT_FALSE(doc->toc_tree()->has_children());
    // The default file name is notes.md, so the root still has a title without any heading.
    EXPECT_EQ(doc->toc_tree()->title, "notes");
}

TEST_F(Markdown, MissingFile) {
    // Building the document does not touch the file; the error comes from read. The factory is
    // bypassed here to test that call directly.
    MarkdownDocument doc(DocumentUri("markdown", (dir_ / "none.md").string()));
    EXPECT_THROW(doc.read(), DocumentIOError);
}

}  // namespace
}  // namespace lexivore::testing
