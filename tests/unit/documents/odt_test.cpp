// OpenDocument text: the ODF-to-HTML conversion and the redirect to the converted file.
#include <gtest/gtest.h>

#include <string>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/odf_parser.h"
#include "lexivore/document/formats/odf_text.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/text.h"
#include "office_fixtures.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using structured_text::SemanticElementType;
using structured_text::StructuredHtmlParser;

// The body must bring its own office:text or office:presentation element, since only office:body
// is added here. A fragment with a prefix that this root does not declare would not be
// namespace-valid XML.
std::string content_xml(const std::string& automatic_styles, const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3">
<office:automatic-styles>)" +
           automatic_styles + "</office:automatic-styles><office:body>" + body + "</office:body></office:document-content>";
}

// Styles the cases refer to by name. BoldItalic sets only italic and must inherit bold from its
// parent. Struck turns underlining off explicitly, so only the strike may show. Numbers is
// numbered on level 1 but bulleted on level 2, and NoNumber is a numbered style with an empty
// format, which is expected to come out as a plain bullet list.
constexpr const char* kStyles = R"(
<style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="BoldItalic" style:family="text" style:parent-style-name="Bold"><style:text-properties fo:font-style="italic"/></style:style>
<style:style style:name="Up" style:family="text"><style:text-properties style:text-position="33% 58%"/></style:style>
<style:style style:name="Struck" style:family="text"><style:text-properties style:text-line-through-style="solid" style:text-underline-style="none"/></style:style>
<text:list-style style:name="Numbers"><text:list-level-style-number text:level="1" style:num-format="1"/>
<text:list-level-style-bullet text:level="2" text:bullet-char="-"/></text:list-style>
<text:list-style style:name="Bullets"><text:list-level-style-bullet text:level="1" text:bullet-char="*"/></text:list-style>
<text:list-style style:name="NoNumber"><text:list-level-style-number text:level="1" style:num-format=""/></text:list-style>
)";

// Runs one body through a real package on disk, so that ZIP reading, style lookup and conversion
// are tested together. Each call gets its directory from make_temp_dir.
std::string convert_body(const std::string& body) {
    const auto path = office::make_zip(make_temp_dir("odt") / "t.odt",
                                       {{"mimetype", "application/vnd.oasis.opendocument.text"},
                                        {"content.xml", content_xml(kStyles, body)}});
    auto zip = ZipArchive::open_file(path);
    const std::string html = convert_odf_to_html_body(zip);
    // "<body>" has 6 characters and "</body>" 7, together 13. For "<body><p>a</p></body>", 21
    // characters long, this takes 8 from offset 6 and yields "<p>a</p>". It holds only while the
    // converter returns exactly these bare tags around the content.
    return html.substr(6, html.size() - 13);  // inside <body>...</body>
}

struct Case {
    // Also serves as the suffix of the generated test name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::string body;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OdfToHtmlCases : public ::testing::TestWithParam<Case> {};

TEST_P(OdfToHtmlCases, ConvertsTheBody) {
    EXPECT_EQ(convert_body("<office:text>" + GetParam().body + "</office:text>"), GetParam().expected);
}

// Headings without a level become h1, and level 9 is capped at h6. The continued list starts at 3
// because two top-level items came before it; the nested "sub" does not count. Covered cells
// produce nothing, as the colspan or rowspan of another cell already fills their place. An unknown
// style leaves its text plain. A frame inside a paragraph comes out after it, because a div can't
// stand inside a p, and an image alone leaves no output. Notes are collected behind a rule at the
// end, with ids linking both ways, and tracked deletions are dropped.
INSTANTIATE_TEST_SUITE_P(
    Features, OdfToHtmlCases,
    ::testing::Values(
        Case{"HeadingsKeepTheirOutlineLevel",
             R"(<text:h text:outline-level="2">Two</text:h><text:h>One</text:h><text:h text:outline-level="9">Deep</text:h>
<text:p>Body</text:p>)",
             "<h2>Two</h2><h1>One</h1><h6>Deep</h6><p>Body</p>"},
        Case{"ListsFollowTheirStylesAndNest",
             R"(<text:list text:style-name="Numbers"><text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>sub</text:p>
</text:list-item></text:list></text:list-item><text:list-item><text:p>two</text:p></text:list-item></text:list>
<text:p>between</text:p>
<text:list text:style-name="Numbers" text:continue-numbering="true"><text:list-item><text:p>three</text:p></text:list-item></text:list>
<text:list text:style-name="Bullets"><text:list-header><text:p>head</text:p></text:list-header></text:list>
<text:list text:style-name="NoNumber"><text:list-item><text:p>plain</text:p></text:list-item></text:list>)",
             "<ol><li><p>one</p><ul><li><p>sub</p></li></ul></li><li><p>two</p></li></ol><p>between</p>"
             "<ol start=\"3\"><li><p>three</p></li></ol><ul><li><p>head</p></li></ul><ul><li><p>plain</p></li></ul>"},
        Case{"TablesWithSpansCoveredAndRepeatedCells",
             R"(<table:table><table:table-column table:number-columns-repeated="3"/><table:table-header-rows><table:table-row>
<table:table-cell table:number-columns-spanned="2"><text:p>wide</text:p></table:table-cell><table:covered-table-cell/>
<table:table-cell table:number-rows-spanned="2"><text:p>tall</text:p></table:table-cell></table:table-row></table:table-header-rows>
<table:table-row><table:table-cell table:number-columns-repeated="2"><text:p>x</text:p></table:table-cell><table:covered-table-cell/></table:table-row>
<table:table-row table:number-rows-repeated="1000000"><table:table-cell/></table:table-row></table:table>)",
             "<table><tr><td colspan=\"2\"><p>wide</p></td><td rowspan=\"2\"><p>tall</p></td></tr><tr><td><p>x</p></td>"
             "<td><p>x</p></td></tr>" +
                 [] {
                     std::string rows;
                     // The source asks for 1000000 repeated rows, but the converter is expected to
                     // stop at 100. Spreadsheet-like tables often fill up with such empty rows.
                     for (int i = 0; i < 100; ++i) rows += "<tr><td></td></tr>";
                     return rows;
                 }() +
                 "</table>"},
        Case{"LinksBookmarksSpansAndSpacing",
             R"(<text:p><text:bookmark text:name="top"/>A <text:a xlink:href="https://example.org/?a=1&amp;b=2">link</text:a>,
<text:bookmark-ref text:ref-name="top">back</text:bookmark-ref>, <text:span text:style-name="BoldItalic">strong</text:span>
<text:span text:style-name="Up">up</text:span><text:span text:style-name="Struck">gone</text:span>
<text:span text:style-name="Unknown">plain</text:span>.<text:line-break/>x<text:tab/>y<text:s text:c="3"/>z</text:p>)",
             "<p><a id=\"top\"></a>A <a href=\"https://example.org/?a=1&amp;b=2\">link</a>,\n<a href=\"#top\">back</a>, "
             "<strong><em>strong</em></strong>\n<sup>up</sup><s>gone</s>\nplain.<br/>x\ty   z</p>"},
        Case{"FramesAndTextBoxesFollowTheirParagraph",
             R"(<text:p>Before<draw:frame draw:name="f"><draw:text-box><text:p>Boxed</text:p></draw:text-box></draw:frame>
<draw:frame><draw:image xlink:href="Pictures/a.png"/></draw:frame> after</text:p><text:p>Next</text:p>)",
             "<p>Before\n after</p><div><p>Boxed</p></div><p>Next</p>"},
        Case{"NotesAtTheEnd",
             R"(<text:p>Claim<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation>
<text:note-body><text:p>Source.</text:p></text:note-body></text:note>.</text:p>
<text:tracked-changes><text:changed-region><text:deletion><text:p>old</text:p></text:deletion></text:changed-region></text:tracked-changes>)",
             "<p>Claim<sup><a href=\"#ftn1\" id=\"ftnref1\">1</a></sup>.</p><hr/><ol><li id=\"ftn1\"><p>Source.</p></li></ol>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page becomes a fieldset and its name the legend; the second page has no name and gets no
// legend. The title frame stays in the content although it repeats the name. Text boxes are
// wrapped in a div, the shape's paragraph is not, and speaker notes are left out.
TEST(OdfToHtml, PresentationPagesBecomeFieldsets) {
    const std::string html = convert_body(R"(<office:presentation>
<draw:page draw:name="Agenda"><draw:frame presentation:class="title"><draw:text-box><text:p>Agenda</text:p></draw:text-box></draw:frame>
<draw:custom-shape><text:p>Shape text</text:p></draw:custom-shape><presentation:notes><draw:frame><draw:text-box><text:p>notes</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>
<draw:page><draw:frame><table:table><table:table-row><table:table-cell><text:p>cell</text:p></table:table-cell></table:table-row></table:table></draw:frame></draw:page>
</office:presentation>)");
    EXPECT_EQ(html,
              "<fieldset><legend>Agenda</legend><div><p>Agenda</p></div><p>Shape text</p></fieldset>"
              "<fieldset><table><tr><td><p>cell</p></td></tr></table></fieldset>");
}

TEST(OdfToHtml, RepeatsCannotMultiplyWithoutBound) {
    // A thousand rows, each repeated to the cap, of cells repeated to the cap.
    std::string rows;
    // With only the separate caps of 100, this would give 1000 * 100 * 100 = 10 million cells. At
    // 20 bytes for each "<td><p>cell</p></td>" that is about 200 MB, so a limit on the total is
    // needed as well.
    for (int i = 0; i < 1000; ++i) {
        rows += "<table:table-row table:number-rows-repeated=\"100\"><table:table-cell table:number-columns-repeated=\"100\">"
                "<text:p>cell</text:p></table:table-cell></table:table-row>";
    }
    const std::string html = convert_body("<office:text><table:table>" + rows + "</table:table></office:text>");
    // 20u << 20 is 20 MiB, roughly a tenth of the unlimited size.
    EXPECT_LT(html.size(), 20u << 20);
    // The lower bound of 1.5 million bytes makes sure that the limit shortens the table and does
    // not throw it away.
    EXPECT_GT(html.size(), 1000u * 100 * 15);
}

TEST(OdfToHtml, PackagesWithoutContentFail) {
    const auto dir = make_temp_dir("odt");
    // Opening happens outside EXPECT_THROW: the ZIP itself is good, and the error must come from
    // the conversion that finds no content.xml.
    auto empty = ZipArchive::open_file(office::make_zip(dir / "e.odt", {{"mimetype", "x"}}));
    EXPECT_THROW(convert_odf_to_html_body(empty), DocumentError);
    // Here the member exists but its XML stops inside the first tag.
    auto broken = ZipArchive::open_file(office::make_zip(dir / "b.odt", {{"content.xml", "<office:document-content"}}));
    EXPECT_THROW(convert_odf_to_html_body(broken), DocumentError);
}

// The pandoc-written document, read back through the HTML renderer.
TEST(OdfTextDocument, PandocDocumentReadsWithHeadingsListsTablesLinksAndNotes) {
    // The third argument is the file stem, with blanks at both ends. The expected title is this
    // stem trimmed, and not the "Office Fixture" from the Markdown header.
    const auto path = office::pandoc_fixture("odt", office::kMarkdownSource, " Spaced Title ");
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    OdfParser parser(path);
    EXPECT_EQ(parser.title(), "Spaced Title");
    const auto rendered = StructuredHtmlParser::from_string(parser.as_html());
    const std::string text = utils::utf32_to_utf8(rendered.get_text());
    // One sample each from a heading, a bullet list, a nested list, a numbered list, a table and
    // the footnote, so a dropped construct shows up by name.
    for (const char* expected : {"First Chapter", "bullet one", "nested bullet", "step two", "alpha", "The note text."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    const auto& semantic = rendered.semantic_elements();
    // Fatal, because at() below would throw if the key were missing.
    ASSERT_TRUE(semantic.contains(SemanticElementType::HEADING_1));
    std::vector<std::string> headings;
    for (const auto& range : semantic.at(SemanticElementType::HEADING_1)) {
        headings.push_back(utils::utf32_to_utf8(range.as_slice(rendered.get_text())));
    }
    EXPECT_NE(std::find(headings.begin(), headings.end(), "Second Section"), headings.end());
    EXPECT_EQ(rendered.table_count(), 1u);
    EXPECT_TRUE(semantic.contains(SemanticElementType::LIST));
    // Both flags only ever turn true, so one matching link of each kind is enough, whatever the
    // order or number of links.
    bool web_link = false, internal_link = false;
    for (const auto& [range, href] : rendered.link_targets()) {
        web_link = web_link || href == "https://example.com/page";
        // An internal link counts only if its target without the "#" is a known anchor, so a
        // dangling fragment does not pass.
        internal_link = internal_link || (href.front() == '#' && rendered.anchors().contains(href.substr(1)));
    }
    EXPECT_TRUE(web_link);
    EXPECT_TRUE(internal_link);
    EXPECT_NE(parser.as_html().find("<title>Spaced Title</title>"), std::string::npos);
}

TEST(OdfTextDocument, RedirectsToTheCachedHtmlFileAndConvertsAgainWhenItIsGone) {
    const auto path = office::pandoc_fixture("odt");
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    // Builds a new document for each read, so a second redirect can't come from state kept in the
    // first object. The redirect arrives as a ChangeDocument exception, not as a return value.
    const auto read_redirect = [&] {
        auto document = std::make_shared<OdfTextDocument>(DocumentUri("odt", path.string()));
        try {
            document->read();
        } catch (const ChangeDocument& change) {
            EXPECT_EQ(change.reason(), "ODF converted to html");
            EXPECT_EQ(change.old_uri().path, path.string());
            return change.new_uri();
        }
        // Reached only when read() returns normally. ADD_FAILURE is used because the fatal
        // assertions need a function returning void, and this lambda returns a URI.
        ADD_FAILURE() << "no redirect";
        return DocumentUri();
    };
    const DocumentUri target = read_redirect();
    EXPECT_EQ(target.format, "html");
    const std::filesystem::path html = target.path;
    // The cache file is named after the MD5 of the source file, so the same document leads to the
    // same target each time.
    EXPECT_EQ(html.filename().string(), utils::generate_file_md5(path) + ".html");
    EXPECT_EQ(html.parent_path().filename().string(), "odf_as_html");
    // The steps below overwrite, read and delete this file, so there is no point in going on
    // without it.
    ASSERT_TRUE(std::filesystem::exists(html));

    // A cached file is trusted as it is; once it is gone, the next read converts again.
    lexivore::testing::write_file(html, "cached");
    EXPECT_EQ(read_redirect().path, target.path);
    // The marker text survives only if the second read left the cached file alone; a new
    // conversion would have replaced it.
    EXPECT_EQ(read_file(html), "cached");
    std::filesystem::remove(html);
    // The returned URI is not needed here. What matters is that the read creates the file again.
    read_redirect();
    EXPECT_NE(read_file(html).find("First Chapter"), std::string::npos);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(html.parent_path())) ++files;
    // Counts everything in the cache directory, so this holds only while no other converted file
    // lies there.
    EXPECT_EQ(files, 1u);
}

TEST(OdfTextDocument, MissingAndBrokenFiles) {
    const auto dir = make_temp_dir("odt");
    auto missing = std::make_shared<OdfTextDocument>(DocumentUri("odt", (dir / "none.odt").string()));
    EXPECT_THROW(missing->read(), DocumentIOError);
    // The data begins with the ZIP local header signature but has no central directory, so
    // checking the first bytes alone would not reject it. The "g" of "garbage" also ends the \x04
    // escape; a word starting with a hex digit would be swallowed by it.
    auto truncated = std::make_shared<OdfTextDocument>(
        DocumentUri("odt", lexivore::testing::write_file(dir / "cut.odt", "PK\x03\x04garbage").string()));
    EXPECT_THROW(truncated->read(), DocumentError);
}

}  // namespace
}  // namespace lexivore::document::formats
