/*
 * Checks HTML documents from bytes on disk to what a reader uses: text, metadata, outline, anchors
 * and link targets. Most tests write a small page into a temporary directory, open it through
 * create_document and compare character ranges in the resulting text, so the expected numbers
 * depend on how the parser joins blocks. The rules on which addresses may leave the program are
 * tested on plain strings, with no document involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "single_page_helpers.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/html_web.h"
#include "lexivore/document/link_check.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using formats::BaseHtmlDocument;
using structured_text::SemanticElementType;

class HtmlFile : public ::testing::Test {
protected:
    // Registration has to come before a test opens a page, because create_document works from the
    // registered formats.
    void SetUp() override {
        register_document_formats();
        dir_ = make_temp_dir("html");
    }

    // The format follows from the file name, so a name given here needs an HTML extension. The
    // opener arguments are placed in the URI before the document is created, since the reading
    // mode decides how the page is parsed. A failed cast is recorded but does not stop the test,
    // and the caller then gets a null pointer.
    std::shared_ptr<BaseHtmlDocument> open(const std::string& bytes, const std::string& name = "page.html",
                                           OpenerArgs args = {}) {
        const auto file = write_file(dir_ / name, bytes);
        DocumentUri uri = DocumentUri::from_filename(file.string());
        uri.openner_args = std::move(args);
        auto doc = std::dynamic_pointer_cast<BaseHtmlDocument>(create_document(uri));
        EXPECT_NE(doc, nullptr);
        return doc;
    }


    std::filesystem::path dir_;
};

TEST_F(HtmlFile, TextMetadataAndStructure) {
    auto doc = open(R"x(<html><head><title> My
        page </title><meta name="Author" content="Ann Writer"></head>
        <body><h1>Top</h1><p>Body <a href="#t">link</a></p><table id="t"><tr><td>cell</td></tr></table></body></html>)x");
    // Blocks are joined by a single newline, and the link's text stays inline in its paragraph.
    EXPECT_EQ(utils::utf32_to_utf8(doc->get_content()), "Top\nBody link\ncell");
    EXPECT_EQ(doc->metadata().title, "My page");
    EXPECT_EQ(doc->metadata().author, "Ann Writer");
    auto page = doc->get_page(0);
    // "Top" and its newline take 4 characters, "Body link" and its newline take 10, so the table's
    // only cell covers 14 up to, but not including, 18.
    EXPECT_EQ(page->get_semantic_structure().at(SemanticElementType::TABLE), std::vector<TextRange>{TextRange(14, 18)});
    // The markup is asked for by the table's index in the page, not by its text range.
    EXPECT_NE(page->get_table_markup(0).find("<td>cell</td>"), std::string::npos);
    EXPECT_TRUE(page->get_style_info().empty());
}

TEST_F(HtmlFile, TitleFallbacks) {
    // A missing title element and a blank one differ: the first falls back to the format's name,
    // the second gives an empty title in both the metadata and the outline root.
    EXPECT_EQ(open("<p>no title element</p>")->metadata().title, "HTML Document");
    auto untitled = open("<html><head><title> </title></head><body><p>x</p></body></html>");
    EXPECT_EQ(untitled->metadata().title, "");
    EXPECT_EQ(untitled->toc_tree()->title, "");
}

TEST_F(HtmlFile, OutlineShapes) {
    struct Case {
        std::string_view html;
        // Pre-order: "title@level" of the root, then of every section.
        std::vector<std::string> outline;
        // When true, the root is a heading from the page, and the check that the root spans the
        // whole text is skipped.
        bool root_is_heading;
    };
    const Case cases[] = {
        // One top heading becomes the root.
        {"<title>T</title><h1>One</h1><h2>A</h2><p>x</p><h2>B</h2>", {"One@1", "A@2", "B@2"}, true},
        // Two top headings hang under the document title.
        {"<title>T</title><h1>One</h1><h1>Two</h1><h3>Deep</h3>", {"T@1", "One@1", "Two@1", "Deep@3"}, false},
        // A skipped level nests under the nearest lower level; a later shallower one climbs back.
        {"<title>T</title><h2>A</h2><h4>B</h4><h3>C</h3><h2>D</h2>", {"T@1", "A@2", "B@4", "C@3", "D@2"}, false},
        // An aria heading is level 1; one element reported twice is one section.
        {"<title>T</title><div aria-role=\"heading\">R</div><h2 aria-role=\"heading\">S</h2>", {"T@1", "R@1", "S@1"}, false},
        // No headings: the root alone.
        {"<title>T</title><p>text</p>", {"T@1"}, false},
        // A title block's heading is the root's own, listed once.
        {"<title>T</title><header id=\"title-block-header\"><h1 class=\"title\">T</h1></header><h1>One</h1>"
         "<p>x</p><h1>Two</h1>",
         {"T@1", "One@1", "Two@1"}, false},
        {"<title>T</title><h1>T</h1><p>x</p><h1>One</h1>", {"T@1", "One@1"}, false},
        // A title heading that holds the others stays their root.
        {"<title>T</title><h1>T</h1><h2>A</h2><h2>B</h2>", {"T@1", "A@2", "B@2"}, true},
    };
    for (const Case& c : cases) {
        auto doc = open(std::string(c.html));
        auto root = doc->toc_tree();
        // A missing level is written as 0, which no expected row contains, so it shows up as a
        // mismatch.
        std::vector<std::string> outline{root->title + "@" + std::to_string(root->level.value_or(0))};
        // The sections come as one flat list with nested ones included, so this comparison pins
        // order and level but not which section is whose parent.
        for (const auto& section : root->iter_children()) {
            outline.push_back(section->title + "@" + std::to_string(section->level.value_or(0)));
            EXPECT_EQ(section->pager, SINGLE_PAGE_DOCUMENT_PAGER);
        }
        EXPECT_EQ(outline, c.outline) << c.html;
        // Choosing an entry goes by its identifier: two entries sharing one would not move.
        std::set<std::string> identifiers{root->unique_identifier()};
        for (const auto& section : root->iter_children()) {
            EXPECT_TRUE(identifiers.insert(section->unique_identifier()).second) << section->title << " in " << c.html;
        }
        // The promoted heading is a real root: no parent above it.
        EXPECT_TRUE(root->is_root()) << c.html;
        EXPECT_EQ(root->parent(), nullptr) << c.html;
        if (!c.root_is_heading) {
            // A root made from the document title must cover the text from 0 to its end, even
            // where the first heading starts later.
            EXPECT_EQ(*root->text_range, TextRange(0, doc->get_content().size())) << c.html;
        }
    }
}

TEST_F(HtmlFile, SectionsRunToTheNextHeading) {
    // The text becomes "One", "first", "A", "second", "Two" and "end" on separate lines, so the
    // three sections start at 0, 10 and 19.
    auto doc = open("<title>T</title><h1>One</h1><p>first</p><h2>A</h2><p>second</p><h1>Two</h1><p>end</p>");
    const std::u32string& text = doc->get_content();
    const auto sections = doc->toc_tree()->iter_children();
    ASSERT_EQ(sections.size(), 3u);
    // The stop is one less than the next start because the newline between them belongs to neither
    // section: 9 against 10, then 18 against 19. The first section also ends at its own subheading
    // instead of enclosing it.
    EXPECT_EQ(sections[0]->text_range->stop, sections[1]->text_range->start - 1);
    EXPECT_EQ(sections[1]->text_range->stop, sections[2]->text_range->start - 1);
    EXPECT_EQ(sections[2]->text_range->stop, text.size());
    EXPECT_EQ(text_of(*doc, TextRange(sections[1]->text_range->start, sections[1]->text_range->stop)), "A\nsecond");
    EXPECT_EQ(doc->get_section_at_position(text.find(U"second"))->title, "A");
    // A position equal to the text's length lies past the last character, yet it must still give
    // the last section, as for a reader at the very end.
    EXPECT_EQ(doc->get_section_at_position(text.size())->title, "Two");
}

TEST_F(HtmlFile, LinkResolution) {
    auto doc = open(R"x(<title>T</title>
      <p><a href="#sec">fragment</a> <a href="other.html">other file</a> <a href="other.html#sec">other fragment</a>
      <a href="page.html#sec">this file</a> <a href="./page.html?x=1#sec">this file again</a>
      <a href="https://example.com/x">web</a> <a href="www.example.org/a">schemeless</a>
      <a href="mailto:a@example.com">mail</a> <a href="javascript:alert(1)">script</a>
      <a href="file:///etc/passwd">local</a> <a href="data:text/html,hi">data</a> <a href="ftp://example.com/f">ftp</a>
      <a name="named">named</a> <a href="#missing">missing</a> <a href="#caf%C3%A9">encoded</a></p>
      <h2 id="sec">Target</h2><p id="café">Accent</p>)x");
    // Both anchors are dereferenced at once, so the ids have to exist in the page. The second is
    // looked up in its decoded form, although the link to it is percent-encoded.
    const TextRange sec = *doc->anchors().find("sec");
    const TextRange cafe = *doc->anchors().find("café");
    struct Case {
        std::string_view text;
        std::optional<LinkTarget> target;
    };
    // The rows that point to "this file" work only because open() uses page.html as its default
    // name. A leading "./" and a query do not make it another file. The url in each target stays
    // exactly as the href wrote it, including the encoded fragment.
    const Case cases[] = {
        {"fragment", LinkTarget{.url = "#sec", .position = sec}},
        {"other file", std::nullopt},
        {"other fragment", std::nullopt},
        {"this file", LinkTarget{.url = "page.html#sec", .position = sec}},
        {"this file again", LinkTarget{.url = "./page.html?x=1#sec", .position = sec}},
        {"web", LinkTarget{.url = "https://example.com/x", .is_external = true}},
        {"schemeless", LinkTarget{.url = "www.example.org/a", .is_external = true}},
        {"mail", LinkTarget{.url = "mailto:a@example.com", .is_external = true}},
        {"script", std::nullopt},
        {"local", std::nullopt},
        {"data", std::nullopt},
        {"ftp", std::nullopt},
        {"named", std::nullopt},
        {"missing", std::nullopt},
        {"encoded", LinkTarget{.url = "#caf%C3%A9", .position = cafe}},
    };
    auto page = doc->get_page(0);
    for (const Case& c : cases) {
        const TextRange range = link(*doc, c.text);
        // The whole target is compared, so fields that a row leaves out must hold their defaults:
        // a jump within the page must not be marked external.
        EXPECT_EQ(doc->find_link_target(range), c.target) << c.text;
        // The page contract answers "no target" for the ones without.
        EXPECT_EQ(page->get_link_for_text_range(range), c.target) << c.text;
    }
    // An id on a heading gives the range of the heading's text, not just a starting point.
    EXPECT_EQ(text_of(*doc, sec), "Target");
}

// In the declared case, bytes 0x93 and 0x94 must come out as curly quotes. Strict Latin-1 has
// control codes there, so the label has to be read as windows-1252, as browsers do.
TEST_F(HtmlFile, EncodingsOfFiles) {
    // Latin-1 bytes with the charset declared, and without any declaration.
    EXPECT_EQ(utils::utf32_to_utf8(open("<meta charset=\"iso-8859-1\"><p>caf\xE9 \x93q\x94</p>")->get_content()),
              "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D");
    const std::string undeclared = utils::utf32_to_utf8(open("<p>d\xE9j\xE0 vu</p>")->get_content());
    EXPECT_TRUE(utils::is_valid_utf8(undeclared));
    // Without a declaration the encoding is a guess, so only the size is pinned: 9 bytes, with the
    // two accented letters taking two bytes each. A dropped letter or a three-byte replacement
    // character would change it.
    EXPECT_EQ(undeclared.size(), std::string("d\xC3\xA9j\xC3\xA0 vu").size());
    // A UTF-8 file keeps its text whatever its head claims.
    EXPECT_EQ(utils::utf32_to_utf8(open("<meta charset=\"iso-8859-1\"><p>\xC3\xA9</p>")->get_content()), "\xC3\xA9");
}

TEST_F(HtmlFile, FailuresToGetHtml) {
    for (const std::string& bytes : {std::string(), std::string(" \n\t\r\n ")}) {
        try {
            open(bytes);
            // Reached only if nothing was thrown. Without it, a blank page that opened normally
            // would let the test pass.
            ADD_FAILURE() << "blank html opened";
        } catch (const DocumentIOError& e) {
            EXPECT_STREQ(e.what(), "Failed to get html");
        }
    }
    // Built directly instead of through open(), which would create the file first. The read is
    // then called by hand, so the error for a missing path can be checked.
    auto missing = std::make_shared<formats::FileSystemHtmlDocument>(DocumentUri("html", (dir_ / "gone.html").string()));
    try {
        missing->read();
        ADD_FAILURE() << "missing file read";
    } catch (const DocumentIOError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + (dir_ / "gone.html").string() + " does not exist.");
    }
}

TEST_F(HtmlFile, ReadingModeChoosesTheParse) {
    const std::string page = R"x(<html><head><title>Site | Story title here</title></head><body>
      <nav><a href="/">Home</a> <a href="/news">News</a></nav>
      <article><h1>Story title here</h1>
      <p>This is the first paragraph of a story, long enough to count, with commas, several of them, and more.</p>
      <p>A second paragraph follows here, again with enough words, commas, and substance to be kept as content.</p>
      </article><footer>Copyright footer</footer></body></html>)x";
    // The mode travels as an integer in the opener arguments. The same page is opened in both
    // modes under different names, so the differences below come from the mode alone.
    auto full = open(page, "full.html", {{"reading_mode", static_cast<long long>(ReadingMode::FULL_TEXT_VIEW)}});
    EXPECT_NE(utils::utf32_to_utf8(full->get_content()).find("Copyright footer"), std::string::npos);
    auto clean = open(page, "clean.html", {{"reading_mode", static_cast<long long>(ReadingMode::CLEAN_VIEW)}});
    const std::string text = utils::utf32_to_utf8(clean->get_content());
    EXPECT_EQ(text.find("Copyright footer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Home"), std::string::npos) << text;
    // The story's heading is followed directly by its first paragraph, so the navigation that came
    // before it is gone and the heading is not doubled.
    EXPECT_TRUE(text.starts_with("Story title here\nThis is the first paragraph")) << text;
    // The title element also names the site; the clean view must keep only the part that is the
    // story's own title.
    EXPECT_EQ(clean->metadata().title, "Story title here");
}

TEST(LinkCheck, OnlyWebAndMailAddressesLeave) {
    // A missing link means that the address is refused outright. The fetch flag is narrower: a
    // mail address may be opened but must not be downloaded.
    struct Case {
        std::string_view target;
        std::optional<std::string> link;
        bool fetch;
    };
    const Case cases[] = {
        {"https://example.com/a?b#c", "https://example.com/a?b#c", true},
        {"  HTTP://Example.com  ", "HTTP://Example.com", true},
        {"mailto:someone@example.com", "mailto:someone@example.com", false},
        {"www.example.com", "http://www.example.com", true},
        {"www2.example.com:8080/x", "http://www2.example.com:8080/x", true},
        {"example.co.uk/path", "http://example.co.uk/path", true},
        {"javascript:alert(1)", std::nullopt, false},
        {"JaVaScRiPt:alert(1)", std::nullopt, false},
        {"java\tscript:alert(1)", std::nullopt, false},
        {"\x01javascript:alert(1)", std::nullopt, false},
        {"vbscript:x", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"data:text/html,<script>", std::nullopt, false},
        {"ftp://example.com/", std::nullopt, false},
        {"smb://host/share", std::nullopt, false},
        {"http:/example.com", std::nullopt, false},
        {"http:///example.com", std::nullopt, false},
        {"https://", std::nullopt, false},
        {"mailto:", std::nullopt, false},
        {"other.html", std::nullopt, false},
        {"#fragment", std::nullopt, false},
        {"//example.com/x", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allowed_link_url(c.target), c.link) << c.target;
        // The yes-or-no function must agree with the one that returns the address, for each row;
        // otherwise a link could look usable and then lead nowhere.
        EXPECT_EQ(is_allowed_link_target(c.target), c.link.has_value()) << c.target;
        EXPECT_EQ(allowed_fetch_url(c.target).has_value(), c.fetch) << c.target;
    }
}

}  // namespace
}  // namespace lexivore::testing
