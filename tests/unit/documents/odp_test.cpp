// OpenDocument presentations: one page per presentation page, titled by its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/odf_presentation.h"
#include "lexivore/utils/text.h"
#include "office_fixtures.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using structured_text::SemanticElementType;

// A name of std::nullopt leaves the draw:name attribute out altogether, which is the case of a
// page nobody named. Both strings go into the XML unescaped, so callers must pass text without
// markup characters.
std::string page(const std::optional<std::string>& name, const std::string& text) {
    return "<draw:page" + (name ? " draw:name=\"" + *name + "\"" : std::string()) +
           "><draw:frame presentation:class=\"outline\"><draw:text-box><text:p>" + text +
           "</text:p></draw:text-box></draw:frame></draw:page>";
}

// Wraps the page fragments in a minimal content.xml. Each prefix used by a fragment has to be
// declared on this root element. No metadata part is written, so a title can't come from there.
std::filesystem::path make_odp(const std::filesystem::path& path, const std::string& pages) {
    const std::string content = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3">
<office:body><office:presentation>)" + pages +
                                "</office:presentation></office:body></office:document-content>";
    return office::make_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", content}});
}

// Exceptions from read() pass straight through, and the EXPECT_THROW checks below depend on that.
std::shared_ptr<OdfPresentation> open_odp(const std::filesystem::path& path) {
    auto document = std::make_shared<OdfPresentation>(DocumentUri("odp", path.string()));
    document->read();
    return document;
}

TEST(OdfPresentation, OnePagePerSlideTitledByItsName) {
    const auto path = make_odp(make_temp_dir("odp") / "Quarterly Review.odp",
                               page("Agenda", "Die Zahlen des letzten Quartals sind besser als erwartet ausgefallen.") +
                                   page("Agenda", "Second agenda") + page("page3", "Untitled") +
                                   page("pagination basics", "Real title") + page(std::nullopt, "No legend") +
                                   page("page", "Only the word") +
                                   "<draw:page draw:name=\"Figures\"><draw:frame><table:table><table:table-row><table:table-cell>"
                                   "<text:p>cell</text:p></table:table-cell></table:table-row></table:table></draw:frame><draw:frame>"
                                   "<draw:text-box><text:p><text:a xlink:href=\"https://example.org/\">site</text:a></text:p>"
                                   "</draw:text-box></draw:frame></draw:page>");
    auto deck = open_odp(path);
    // Fatal on purpose: the checks below index pages and sections up to 6.
    ASSERT_EQ(deck->page_count(), 7u);
    std::vector<std::string> titles;
    for (const auto& section : deck->toc_tree()->children()) titles.push_back(section->title);
    // Names are kept even when repeated. A missing name or "page" plus a number gives way to the
    // position counted from one: "page3" becomes "Slide 3" and the nameless fifth page "Slide 5".
    // "page" and "pagination basics" merely start alike and stay.
    EXPECT_EQ(titles, (std::vector<std::string>{"Agenda", "Agenda", "Slide 3", "pagination basics", "Slide 5", "page", "Figures"}));
    // With no metadata in the package, the title is the file name without its extension.
    EXPECT_EQ(deck->toc_tree()->title, "Quarterly Review");
    EXPECT_EQ(deck->metadata().title, "Quarterly Review");
    EXPECT_EQ(deck->metadata().author, "");
    // Page numbers count from zero, so the second section starts and ends on page 1.
    EXPECT_EQ(deck->toc_tree()->children()[1]->pager, (Pager{1, 1}));

    const auto first = deck->get_page(0);
    const std::string text = utils::utf32_to_utf8(first->get_text());
    // rfind with position 0 can only match at the start, so this is a "starts with" test.
    EXPECT_EQ(text.rfind("Agenda\n", 0), 0u) << text;
    EXPECT_NE(text.find("Die Zahlen"), std::string::npos);
    // Text of the first page must not leak into the second.
    EXPECT_EQ(utils::utf32_to_utf8(deck->get_page(1)->get_text()).find("Die Zahlen"), std::string::npos);
    const auto headings = first->get_semantic_structure().at(SemanticElementType::HEADING_1);
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0].start, 0u);
    // The untitled page shows its new title as its heading; a page without legend has none.
    EXPECT_EQ(utils::utf32_to_utf8(deck->get_page(2)->get_text()).rfind("Slide 3\n", 0), 0u);
    // The table of contents calls this page "Slide 5", but its text starts directly with the body.
    EXPECT_EQ(utils::utf32_to_utf8(deck->get_page(4)->get_text()).rfind("No legend", 0), 0u);
    EXPECT_NE(deck->toc_tree()->children()[0]->data.at("html_content").find("<h1>Agenda</h1>"), std::string::npos);
    // The package declares no language, so "de" has to come from the text, where the first page
    // holds the German sentence.
    EXPECT_EQ(deck->language(), "de");
    const auto figures = deck->get_page(6)->get_semantic_structure();
    EXPECT_EQ(figures.at(SemanticElementType::TABLE).size(), 1u);
    EXPECT_EQ(figures.at(SemanticElementType::LINK).size(), 1u);
    const auto link = deck->get_page(6)->semantic_structure().at(SemanticElementType::LINK)[0];
    // Link ranges are offsets into the text of their own page, so they must be sliced from that
    // page's text.
    EXPECT_EQ(utils::utf32_to_utf8(link.as_slice(deck->get_page(6)->get_text())), "site");
    // Seven pages have the indexes 0 to 6, so 7 is the first one out of range.
    EXPECT_THROW(deck->get_page(7), PaginationError);
}

TEST(OdfPresentation, PresentationWithoutPagesAndBrokenFiles) {
    const auto dir = make_temp_dir("odp");
    // A presentation with no pages is valid: it opens without an error and has an empty table of
    // contents.
    auto empty = open_odp(make_odp(dir / "empty.odp", ""));
    EXPECT_EQ(empty->page_count(), 0u);
    EXPECT_TRUE(empty->toc_tree()->children().empty());
    // A file that does not exist is reported as an I/O error, while the next two exist but can't
    // be used: one is a ZIP without content.xml, the other no ZIP at all.
    EXPECT_THROW(open_odp(dir / "absent.odp"), DocumentIOError);
    EXPECT_THROW(open_odp(office::make_zip(dir / "nocontent.odp", {{"mimetype", "x"}})), DocumentError);
    EXPECT_THROW(open_odp(lexivore::testing::write_file(dir / "junk.odp", "not a zip")), DocumentError);
}

}  // namespace
}  // namespace lexivore::document::formats
