// PowerPoint presentations: slide order, shapes, titles, tables, notes and core properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/pptx.h"
#include "lexivore/utils/text.h"
#include "office_fixtures.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;
using structured_text::SemanticElementType;
using structured_text::TextRange;

// The prefixes a, r and p are used by the XML pieces below, so each root element that holds them
// must include this string.
constexpr const char* kNs =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
constexpr const char* kRelNs = R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
// Ends in a slash: the kind of relationship, such as "slide" or "notesSlide", is appended to it.
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// `paragraphs` is ready-made XML, while `ph` is the placeholder element that gives the shape its
// role. Without it the shape is an ordinary text box, which never counts as a title.
std::string shape(const std::string& paragraphs, const std::string& ph = "") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + ph +
           "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}
// The text is inserted unescaped, so it must not contain an ampersand or a less-than sign.
std::string para(const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; }
std::string title(const std::string& text) { return shape(para(text), "<p:ph type=\"title\"/>"); }
// A table is not a shape with text but a graphic frame, and each cell has a text body of its own.
// The reader therefore has to find it by another path than the text boxes.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::string xml = "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"t\"/><p:cNvGraphicFramePr/><p:nvPr/>"
                      "</p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData><a:tbl><a:tblGrid/>";
    for (const auto& row : rows) {
        xml += "<a:tr h=\"1\">";
        for (const auto& cell : row) xml += "<a:tc><a:txBody><a:bodyPr/>" + para(cell) + "</a:txBody></a:tc>";
        xml += "</a:tr>";
    }
    return xml + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}
// Has no text body, so a slide made of this alone has no text of its own.
const std::string kPicture = "<p:pic><p:nvPicPr><p:cNvPr id=\"9\" name=\"pic\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr></p:pic>";

std::string slide_xml(const std::string& shapes) {
    return std::string("<p:sld ") + kNs + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + shapes +
           "</p:spTree></p:cSld></p:sld>";
}
// The first shape holds the slide image and has no text body; the notes are in the second. A
// reader that took the first shape for the notes would find nothing.
std::string notes_xml(const std::string& text) {
    return std::string("<p:notes ") + kNs + "><p:cSld><p:spTree>" +
           "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"img\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>" +
           shape(para(text), "<p:ph type=\"body\" idx=\"1\"/>") + "</p:spTree></p:cSld></p:notes>";
}

struct SlideSpec {
    std::string shapes;
    // Empty means that the slide has no notes part at all, which differs from a part that holds
    // only blanks.
    std::optional<std::string> notes;
    bool missing = false;  // the relationship leads to a part that is not there
};

// A package whose slides are listed in presentation.xml in the reverse of their part names, so
// that the order can only come from the list.
std::filesystem::path make_pptx(const std::filesystem::path& path, const std::vector<SlideSpec>& slides,
                                const std::string& core = "") {
    std::vector<std::pair<std::string, std::string>> members;
    std::string ids, rels;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // Counts down while the list goes up: of seven slides, the first gets slide7.xml and rId7,
        // the last slide1.xml and rId1. Sorting by part name would thus reverse the deck.
        const std::string n = std::to_string(slides.size() - i);
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelType + "slide\" Target=\"slides/slide" + n + ".xml\"/>";
        // The entry in the slide list and the relationship are already written at this point, so
        // the slide is announced but its part is absent.
        if (slides[i].missing) continue;
        members.emplace_back("ppt/slides/slide" + n + ".xml", slide_xml(slides[i].shapes));
        // Notes are reached through the slide's own relationship file, whose target is relative to
        // the slide's folder, hence the "../".
        if (slides[i].notes) {
            members.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels",
                                 std::string("<Relationships ") + kRelNs + "><Relationship Id=\"rN\" Type=\"" + kRelType +
                                     "notesSlide\" Target=\"../notesSlides/notesSlide" + n + ".xml\"/></Relationships>");
            members.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml", notes_xml(*slides[i].notes));
        }
    }
    members.emplace_back("ppt/presentation.xml",
                         std::string("<p:presentation ") + kNs + "><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>");
    members.emplace_back("ppt/_rels/presentation.xml.rels", std::string("<Relationships ") + kRelNs + ">" + rels + "</Relationships>");
    members.emplace_back("_rels/.rels", std::string("<Relationships ") + kRelNs + "><Relationship Id=\"r1\" Type=\"" + kRelType +
                                            "officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>");
    // The part is added without a relationship in the package root, so the reader has to find it
    // by its fixed path. With an empty `core` the part is left out.
    if (!core.empty()) {
        members.emplace_back("docProps/core.xml",
                             R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">)" +
                                 core + "</cp:coreProperties>");
    }
    return office::make_zip(path, members);
}

// Creates the class directly instead of going through create_document, so no formats need to be
// registered. Errors from read() pass on to the caller, which the tests for broken packages depend
// on.
std::shared_ptr<PowerpointPresentation> open_pptx(const std::filesystem::path& path) {
    auto document = std::make_shared<PowerpointPresentation>(DocumentUri("pptx", path.string()));
    document->read();
    return document;
}

// Takes the direct children of the root only, one per slide.
std::vector<std::string> toc_titles(BaseDocument& document) {
    std::vector<std::string> titles;
    for (const auto& section : document.toc_tree()->children()) titles.push_back(section->title);
    return titles;
}

std::string text(BaseDocument& document, std::size_t page) { return utils::utf32_to_utf8(document.get_page(page)->get_text()); }

// Each slide stands for one case, in order: title and link, a title after other text, table with
// notes, notes without text, line break with blank paragraph and group, a part that is absent, and
// notes of blanks only.
TEST(PowerpointPresentation, SlidesTitlesTablesNotesAndBreaks) {
    const auto path = make_pptx(
        make_temp_dir("pptx") / "deck.pptx",
        {{title("Intro") + shape(para("Welcome to https://example.org/deck"))},
         {shape(para("No title here")) + title("Late title")},
         {title("Title") + table({{"a", "b"}, {"c", "d"}}), "The notes"},
         {kPicture, "Only notes"},
         {shape("<a:p><a:r><a:t>line one</a:t></a:r><a:br/><a:r><a:t>line two</a:t></a:r></a:p>" + para("  ")) +
          "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr/>" + shape(para("grouped")) + "</p:grpSp>"},
         {title("Gone"), std::nullopt, true},
         {title("Blank notes"), "   "}});
    auto deck = open_pptx(path);
    // The slide without a part still counts, so the numbering of the slides after it does not
    // shift.
    ASSERT_EQ(deck->page_count(), 7u);
    // Slide 2 does have a title placeholder, but it comes after another shape and is not used as
    // the title. Slides 4 to 6 have no title to show either, and keep their number alone.
    EXPECT_EQ(toc_titles(*deck), (std::vector<std::string>{"Slide 1: Intro", "Slide 2", "Slide 3: Title", "Slide 4",
                                                           "Slide 5", "Slide 6", "Slide 7: Blank notes"}));
    const auto root = deck->toc_tree();
    EXPECT_EQ(root->title, "deck");
    // Both ends of a pager are included: seven pages are 0 to 6, and a single slide starts and
    // stops on the same page.
    EXPECT_EQ(root->pager, (Pager{0, 6}));
    EXPECT_EQ(root->children()[2]->pager, (Pager{2, 2}));
    EXPECT_EQ(root->children()[2]->level, 2);

    EXPECT_EQ(text(*deck, 0), "Intro\nWelcome to https://example.org/deck\n");
    // Web addresses in slide text are links.
    const auto links = deck->get_page(0)->semantic_structure().at(SemanticElementType::LINK);
    ASSERT_EQ(links.size(), 1u);
    // "Intro" and its newline take 6 characters and "Welcome to " takes 11, so the address starts
    // at 17.
    EXPECT_EQ(links[0].start, 17u);
    EXPECT_EQ(text(*deck, 2), "Title\na\tb\nc\td\n----------\nSlide Notes\nThe notes\n");
    const auto semantic = deck->get_page(2)->get_semantic_structure();
    // Positions in the text above: "Title" is 0 to 5, and the table range starts at the newline
    // behind it and stops at 13, before its own last newline. Ten dashes fill 14 to 23, so the
    // notes heading runs from the newline at 24 to 36. Each stop lies one past the last character.
    EXPECT_EQ(semantic.at(SemanticElementType::HEADING_1), (std::vector<TextRange>{{0, 5}}));
    EXPECT_EQ(semantic.at(SemanticElementType::TABLE), (std::vector<TextRange>{{5, 13}}));
    EXPECT_EQ(semantic.at(SemanticElementType::HEADING_2), (std::vector<TextRange>{{24, 36}}));
    EXPECT_TRUE(deck->get_page(2)->get_style_info().empty());

    // The slide itself yields nothing, so the text begins with the newline that goes before the
    // rule.
    EXPECT_EQ(text(*deck, 3), "\n----------\nSlide Notes\nOnly notes\n");
    // The break element becomes a newline inside the paragraph, the paragraph of blanks is
    // dropped, and the shape inside the group is read like any other.
    EXPECT_EQ(text(*deck, 4), "line one\nline two\ngrouped\n");
    EXPECT_EQ(text(*deck, 5), "");
    // Notes that hold only blanks count as none, so there is neither rule nor heading.
    EXPECT_EQ(text(*deck, 6), "Blank notes\n");
    // Pages are kept: the same object comes back.
    EXPECT_EQ(deck->get_page(2), deck->get_page(2));
    // Pages are numbered from 0, so 7 is the first number past the end.
    EXPECT_THROW(deck->get_page(7), PaginationError);
}

TEST(PowerpointPresentation, CreationDatesOutsideTheClockRangeShowAsWritten) {
    const auto dir = make_temp_dir("pptx");
    // A 64-bit count of nanoseconds from 1970 reaches roughly from 1677 to 2262, so neither year
    // fits. The date has to be formatted from its parts instead of through such a time point.
    for (const char* year : {"1500", "2999"}) {
        auto deck = open_pptx(make_pptx(dir / "dated.pptx", {{title("Hello")}},
                                        std::string("<dc:language>en</dc:language><dcterms:created>") + year +
                                            "-07-20T10:00:00Z</dcterms:created>"));
        // Despite its name the field holds the full date, written in the document's language.
        EXPECT_EQ(deck->metadata().publication_year, std::string("July 20, ") + year);
    }
}

TEST(PowerpointPresentation, CorePropertiesGiveTitleAuthorDateAndLanguage) {
    const auto dir = make_temp_dir("pptx");
    // A full German sentence, because the last check leaves the language to be detected from the
    // slide text.
    const std::string slides_text = "Dies ist ein Vortrag über die Geschichte der Stadt und ihre Menschen.";
    auto german = open_pptx(make_pptx(dir / "a.pptx", {{title(slides_text)}},
                                      "<dc:title> Talk </dc:title><dc:creator>Ann</dc:creator><dc:language>de-DE</dc:language>"
                                      "<dcterms:created>2021-03-04T23:30:00Z</dcterms:created>"));
    // The declared region is kept, and the hyphen becomes an underscore.
    EXPECT_EQ(german->language(), "de_DE");
    const auto metadata = german->metadata();
    // The blanks around the title in the core properties are trimmed.
    EXPECT_EQ(metadata.title, "Talk");
    EXPECT_EQ(metadata.author, "Ann");
    // The time is 23:30 UTC, so moving it even one hour east would give 5 March; the day must stay
    // as written. The wording follows the German language of the deck.
    EXPECT_EQ(metadata.publication_year, "4. M\xC3\xA4rz 2021");
    EXPECT_EQ(german->toc_tree()->title, "Talk");

    // No core properties: the file name, no author, no date; an unknown language is detected.
    auto plain = open_pptx(make_pptx(dir / " Plain Deck .pptx", {{title("Hello")}}));
    // The title comes from the file name without extension, and its outer blanks are trimmed too.
    EXPECT_EQ(plain->metadata().title, "Plain Deck");
    EXPECT_EQ(plain->metadata().author, "");
    EXPECT_EQ(plain->metadata().publication_year, "");
    auto unknown = open_pptx(make_pptx(dir / "u.pptx", {{title(slides_text)}}, "<dc:language>xx-QQ</dc:language>"));
    // Detection yields the bare language without a region, unlike the declared one above.
    EXPECT_EQ(unknown->language(), "de");
}

TEST(PowerpointPresentation, PandocDeck) {
    const auto path = office::pandoc_fixture("pptx");
    // An empty path is the helper's sign that no fixture could be made.
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    auto deck = open_pptx(path);
    // Stops the test here if slides are lacking, since the lines below index titles and pages
    // directly.
    ASSERT_GE(deck->page_count(), 3u);
    const auto titles = toc_titles(*deck);
    EXPECT_EQ(titles[0], "Slide 1: Office Fixture");
    EXPECT_EQ(titles[1], "Slide 2: First Chapter");
    EXPECT_EQ(titles[2], "Slide 3: Second Section");
    EXPECT_EQ(deck->metadata().title, "Office Fixture");
    EXPECT_EQ(deck->metadata().author, "Ada Writer");
    const std::string second = text(*deck, 1);
    // A search from the end that is limited to position 0 matches only at the start, so this
    // checks what the text begins with. Bold, italic and link text must run on without extra
    // blanks or breaks.
    EXPECT_EQ(second.rfind("First Chapter\nIntro paragraph with bold, italic and a web link.\nbullet one", 0), 0u) << second;
    EXPECT_NE(second.find("----------\nSlide Notes\nSpeaker says hello."), std::string::npos) << second;
    const std::string third = text(*deck, 2);
    // Cells are joined by tabs and rows by newlines, with the header row treated like the others.
    EXPECT_NE(third.find("Name\tValue\nalpha\t1\nbeta\t2"), std::string::npos) << third;
    EXPECT_EQ(deck->get_page(2)->get_semantic_structure().at(SemanticElementType::TABLE).size(), 1u);
}

TEST(PowerpointPresentation, BrokenPackages) {
    const auto dir = make_temp_dir("pptx");
    EXPECT_THROW(open_pptx(dir / "absent.pptx"), DocumentIOError);
    // A readable archive with no presentation in it is a document error, not an input error, since
    // the file itself could be opened.
    EXPECT_THROW(open_pptx(office::make_zip(dir / "empty.pptx", {{"docProps/core.xml", "<x/>"}})), DocumentError);
    // The directory of a ZIP archive stands at its end, so half of the bytes leave an archive
    // without one.
    const std::string bytes = read_file(make_pptx(dir / "whole.pptx", {{title("T")}}));
    EXPECT_THROW(open_pptx(write_file(dir / "cut.pptx", bytes.substr(0, bytes.size() / 2))), DocumentError);
    // A damaged slide reads as an empty one; the others stay.
    const auto damaged = office::rewrite_zip(make_pptx(dir / "two.pptx", {{title("One")}, {title("Two")}}), dir / "damaged.pptx",
                                             {{"ppt/slides/slide2.xml", std::string("<p:sld")}});
    // Part names run against the slide order, so slide2.xml is the first slide, "One". It is the
    // one that reads as empty, and "Two" keeps its place as the second page.
    auto deck = open_pptx(damaged);
    ASSERT_EQ(deck->page_count(), 2u);
    EXPECT_EQ(text(*deck, 0), "");
    EXPECT_EQ(text(*deck, 1), "Two\n");
}

}  // namespace
}  // namespace lexivore::document::formats
