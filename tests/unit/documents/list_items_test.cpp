// A list item's marker and its text share a line in every format that reaches the text through
// HTML, whether the item holds inline text or a block (loose Markdown, office and EPUB lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/utils/text.h"
#include "office_fixtures.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using structured_text::StructuredHtmlParser;

std::string rendered(std::string_view html) {
    return utils::utf32_to_utf8(StructuredHtmlParser::from_string(html).get_text());
}

TEST(ListItems, MarkerSharesTheLineOfABlockInTheItem) {
    struct Case {
        std::string_view html;
        std::string_view text;
    };
    const Case cases[] = {
        {"<ul><li><p>first</p></li><li><p>second</p></li></ul>", "* first\n* second"},
        {"<ol><li><div><p>one</p></div></li><li><h3>two</h3></li></ol>", "1. one\n2. two"},
        // A second block of the item starts a line of its own.
        {"<ul><li><p>first</p><p>more</p></li></ul>", "* first\nmore"},
        // A nested list keeps its own lines under the item.
        {"<ul><li><p>outer</p><ul><li><p>inner</p></li></ul></li></ul>", "* outer\n* inner"},
        {"<ul><li><ul><li>inner</li></ul></li></ul>", "*\n* inner"},
        {"<ul><li>text<p>para</p></li></ul>", "* text\npara"},
        {"<ul><li><pre>code</pre></li></ul>", "* code"},
        {"<ul><li>a<br><p>b</p></li></ul>", "* a\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(rendered(c.html), c.text) << c.html;
}

TEST(ListItems, MarkerSharesTheLineInEveryFormat) {
    register_document_formats();
    const std::string markdown = "# Lists\n\n- first\n\n- second\n\n    - inner\n\n1. one\n\n2. two\n";
    const auto dir = make_temp_dir("list-items");
    struct Case {
        std::string format;
        std::filesystem::path file;
    };
    std::vector<Case> cases{
        {"html", write_file(dir / "list.html",
                            "<html><head><title>Lists</title></head><body><ul><li><p>first</p></li><li><p>second</p>"
                            "<ul><li><p>inner</p></li></ul></li></ul><ol><li><p>one</p></li><li><p>two</p></li></ol>"
                            "</body></html>")},
        {"markdown", write_file(dir / "list.md", markdown)},
    };
    // Office and EPUB files are written by pandoc, when it is there.
    for (const char* extension : {"odt", "docx", "epub"}) {
        if (!office::tool_exists("pandoc")) break;
        const auto file = office::pandoc_fixture(extension, markdown, "list");
        ASSERT_FALSE(file.empty()) << "pandoc could not write " << extension;
        cases.push_back({extension, file});
    }
    for (const Case& c : cases) {
        const auto document = create_document(DocumentUri::from_filename(c.file.string()));
        std::string text;
        for (std::size_t page = 0; page < document->page_count(); ++page) {
            text += utils::utf32_to_utf8(document->get_page_content(page)) + "\n";
        }
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (!line.empty()) lines.push_back(line);
            start = end + 1;
        }
        for (const char* expected : {"* first", "* second", "* inner", "1. one", "2. two"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
                << c.format << ": no line \"" << expected << "\" in\n" << text;
        }
        // ODT reads through a cached HTML file that other tests count.
        if (document->uri().path != c.file.string()) std::filesystem::remove(document->uri().path);
    }
}

}  // namespace
}  // namespace lexivore::testing
