/*
 * Drives an EBookReader against a fake view and fake books, and checks both what the view was told
 * and which signals were sent. ReaderSignals turns signals into text lines and FakeView records
 * its calls as strings, so most tests do one action and compare whole lists, order included. Books
 * are opened mainly through unsaved URIs. The tests cover opening, paging, sections, links and the
 * back stack, tables, labels, headings, unloading and titles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lexivore/config/config_provider.h"
#include "lexivore/document/errors.h"
#include "lexivore/reader/reader.h"
#include "lexivore/reader/reader_table_view.h"
#include "support/fake_view.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/reader_fakes.h"
#include "unit/reader/reader_signals.h"

namespace lexivore {
namespace {

using namespace lexivore::testing;
using Calls = std::vector<std::string>;

// Declaration order matters: the reader holds the view and the signal recorder needs both, so they
// are built in this order and destroyed in reverse.
class ReaderTest : public ::testing::Test {
  protected:
    FakeView view;
    EBookReader reader{view};
    ReaderSignals signals{reader, view};

    // Both logs are cleared after the book is set, so a test sees only what its own action causes.
    // Tests about opening itself call set_document directly.
    std::shared_ptr<FakeBook> open(FakeBookContent content, DocumentUri uri = unsaved_uri()) {
        auto book = make_book(std::move(content), uri);
        reader.set_document(book, uri);
        view.clear_calls();
        signals.lines.clear();
        return book;
    }
};

TEST_F(ReaderTest, SetDocumentShowsTheFirstPageThenSendsLoaded) {
    auto content = paged_content(3, {Pager{0, 2}});
    content.metadata.author = "Ann";
    const DocumentUri requested("fzip", "/books/novel.zip", {},
                                ViewArgs{.save_last_position = false});
    // The book starts with the URI of an unpacked copy, while the reader is asked for the zip.
    // After opening, the book must carry the requested URI, which the last checks compare.
    auto book = make_book(std::move(content), unsaved_uri("/cache/novel.book"));

    reader.set_document(book, requested);

    EXPECT_EQ(view.calls, (Calls{"set_title(Book — by Ann - Lexivore)", "set_text_direction(false)",
                                 "add_toc_tree(root)", "set_state_on_section_change(s0)",
                                 "set_state_on_page_change(0)"}));
    // The section is announced before the page, and "loaded" comes last, so its receivers find a
    // reader that already has both. The first page has no previous one, hence no ", prev".
    EXPECT_EQ(signals.lines, (Calls{"section_changed(s0)", "page_changed(0)", "loaded"}));
    EXPECT_TRUE(reader.ready());
    EXPECT_EQ(reader.current_page(), 0);
    EXPECT_EQ(book->uri(), requested);
    EXPECT_EQ(reader.current_book().author, "Ann");
}

TEST_F(ReaderTest, RightToLeftLanguageSetsTheTextDirection) {
    auto content = paged_content(1);
    content.language = "ar";
    reader.set_document(make_book(std::move(content), unsaved_uri()));
    EXPECT_EQ(view.calls_to("set_text_direction"), Calls{"set_text_direction(true)"});
}

TEST_F(ReaderTest, PageSetterSignalsOnlyRealChangesAndChecksTheRange) {
    open(paged_content(3));

    // Page 0 is already shown, so setting it again must reach neither the view nor the signals.
    reader.set_current_page(0);
    EXPECT_TRUE(signals.lines.empty());
    EXPECT_TRUE(view.calls.empty());

    reader.set_current_page(2);
    EXPECT_EQ(signals.lines, Calls{"page_changed(2)"});
    EXPECT_EQ(view.calls, Calls{"set_state_on_page_change(2)"});

    // With three pages the valid indexes are 0 to 2, so 3 is the first one past the end and -1 the
    // first below. A refused page must leave the current one at 2.
    for (const long long bad : {3LL, -1LL}) {
        try {
            reader.set_current_page(bad);
            ADD_FAILURE() << bad;
        } catch (const PaginationError& e) {
            EXPECT_EQ(
                e.what(),
                fmt::format("Page {} is out of range.Total number of pages in the document is: 3",
                            bad));
        }
    }
    EXPECT_EQ(reader.current_page(), 2);
}

TEST_F(ReaderTest, GoToThePageShownOnlyMovesTheCaret) {
    open(paged_content(3));
    // The last argument reaches the view unchanged as the second one of set_insertion_point. No
    // page signal follows, as the page stays the same.
    reader.go_to_page(0, 4, false);
    EXPECT_EQ(view.calls, Calls{"set_insertion_point(4, false)"});
    EXPECT_TRUE(signals.lines.empty());
}

// Page 0 is a cover outside every section; s0 spans pages 1-2, s1 3-4, s2 5.
class SectionNavigationTest : public ReaderTest {
  protected:
    void SetUp() override { open(paged_content(6, {Pager{1, 2}, Pager{3, 4}, Pager{5, 5}})); }
    // Gives page and section together, such as "2:s0", so one comparison shows that both moved in
    // step. It needs an active section, which is dereferenced unchecked.
    std::string where() const {
        return fmt::format("{}:{}", reader.current_page(), reader.active_section()->title);
    }
};

// "page" navigation returns false and stays put when the next page lies in another section;
// go_to_next and go_to_prev look only at the document's ends. That is why page 2 to 3 fails one
// way and works the other.
TEST_F(SectionNavigationTest, PageKeysStopAtSectionBordersWhileNextAndPrevCrossThem) {
    reader.go_to_page(2);
    EXPECT_FALSE(reader.navigate("next", "page"));  // page 3 opens s1
    EXPECT_EQ(where(), "2:s0");
    EXPECT_TRUE(reader.go_to_next());
    EXPECT_EQ(where(), "3:s1");
    EXPECT_FALSE(reader.navigate("prev", "page"));  // page 2 closes s0
    EXPECT_TRUE(reader.navigate("next", "page"));
    EXPECT_EQ(where(), "4:s1");
    // Two steps back from page 4: the first reaches page 3, still in s1, and the second crosses
    // into s0.
    EXPECT_TRUE(reader.go_to_prev());
    EXPECT_TRUE(reader.go_to_prev());
    EXPECT_EQ(where(), "2:s0");

    reader.go_to_page(5);
    EXPECT_FALSE(reader.go_to_next());
    EXPECT_FALSE(reader.navigate("next", "page"));
    reader.go_to_page(0);
    EXPECT_FALSE(reader.go_to_prev());
    // An unknown direction is an error, not a false result, so it cannot be mistaken for a border.
    EXPECT_THROW(reader.navigate("up", "page"), ValueError);
}

TEST_F(SectionNavigationTest, SectionKeysWalkTheTree) {
    EXPECT_EQ(where(), "0:root");
    signals.lines.clear();
    // A section step also moves the page to the section's first one, here from 0 to 1.
    EXPECT_TRUE(reader.navigate("next", "section"));  // from the root: its first child
    EXPECT_EQ(where(), "1:s0");
    EXPECT_EQ(signals.lines, (Calls{"section_changed(s0)", "page_changed(1)"}));

    EXPECT_TRUE(reader.navigate("next", "section"));
    EXPECT_TRUE(reader.navigate("next", "section"));
    EXPECT_EQ(where(), "5:s2");
    EXPECT_FALSE(reader.navigate("next", "section"));  // the last section
    EXPECT_EQ(where(), "5:s2");

    // Going back lands on the first page of s1, page 3, and not on its last.
    EXPECT_TRUE(reader.navigate("prev", "section"));
    EXPECT_EQ(where(), "3:s1");
    // Without an argument the active section is used, so s1 gives page 4. The call below passes s0
    // instead and leaves s1 for page 1.
    reader.go_to_last_of_section();
    EXPECT_EQ(where(), "4:s1");
    reader.go_to_first_of_section(reader.document()->toc_tree()->first_child());
    EXPECT_EQ(where(), "1:s0");
    EXPECT_TRUE(reader.navigate("prev", "section"));  // up to the root
    EXPECT_EQ(where(), "0:root");
    EXPECT_FALSE(reader.navigate("prev", "section"));
    EXPECT_EQ(where(), "0:root");
}

TEST_F(ReaderTest, SameSectionAgainSendsNothing) {
    open(paged_content(4, {Pager{0, 3}}));
    // A separate object with the same title and pager as the active section. Sections must be
    // compared by content, since a test on the pointer would announce a change here.
    const auto twin = Section::create("s0", {.pager = Pager{0, 3}});
    reader.set_active_section(twin);
    reader.go_to_page(2);
    EXPECT_EQ(signals.lines, Calls{"page_changed(2)"});
    EXPECT_EQ(view.count("set_state_on_section_change"), 0u);
}

// Page 0: "see chapter five" with a link over "see" (0-3) to page 5, characters 3-8, and a
// table over the whole text.
FakeBookContent linked_book() {
    // Ranges end before their stop: "see" is 0 to 3 and the 16 characters of the text are 0 to 16.
    // Position 1 therefore lies in both the link and the table, while 10 lies in the table alone.
    auto content = paged_content(6);
    auto& page = content.pages[0];
    page.text = U"see chapter five";
    page.structure[SemanticElementType::LINK] = {TextRange(0, 3)};
    page.structure[SemanticElementType::TABLE] = {TextRange(0, 16)};
    page.links[TextRange(0, 3)] = LinkTarget{.page = 5, .position = TextRange(3, 8)};
    page.tables = {"<table><tr><td><b>A</b></td></tr></table>"};
    // This table is a trap: an action that followed the link and then looked for tables on the new
    // page would show "Wrong page".
    content.pages[5].structure[SemanticElementType::TABLE] = {TextRange(0, 16)};
    content.pages[5].tables = {"<table><caption>Wrong page</caption></table>"};
    return content;
}

TEST_F(ReaderTest, LinkJumpIsUndoneThroughTheBackStack) {
    open(linked_book());
    view.caret = 1;

    // Following the link stores where it came from, page 0 and range 0 to 3, before moving to page
    // 5, character 3.
    reader.handle_special_action_for_position(1);
    EXPECT_EQ(reader.current_page(), 5);
    EXPECT_EQ(view.calls_to("go_to_position"), Calls{"go_to_position(3, None)"});
    EXPECT_EQ(signals.lines, (Calls{"page_changed(5)", "location_change(3, '')"}));
    EXPECT_EQ(reader.navigation_stack(),
              (std::vector<EBookReader::NavigationEntry>{{0, EBookReader::SourceRange{0, 3}}}));
    // A link is followed and the tables under the position are not looked at.
    EXPECT_EQ(view.count("show_html_dialog"), 0u);

    view.clear_calls();
    signals.lines.clear();
    // Going back uses the whole stored range, so the view receives start and stop instead of the
    // "None" of the forward jump.
    reader.pop_navigation_stack();
    EXPECT_EQ(reader.current_page(), 0);
    EXPECT_EQ(view.calls_to("go_to_position"), Calls{"go_to_position(0, 3)"});  // announces "see"
    EXPECT_EQ(signals.lines, (Calls{"page_changed(0)", "location_change(0, '')"}));
    EXPECT_TRUE(reader.navigation_stack().empty());

    // The stack is now empty; a further step back tells the view the action is invalid and does
    // not throw.
    reader.pop_navigation_stack();
    EXPECT_EQ(view.count("notify_invalid_action"), 1u);
}

TEST_F(ReaderTest, OutsideAnyLinkTheTablesOfThisPageAreShown) {
    open(linked_book());
    reader.handle_special_action_for_position(10);
    // The expected dialog content goes through the same markup function as the reader's, so this
    // test does not depend on the exact markup.
    const std::string improved =
        reader_table::improve_table_markup("<table><tr><td><b>A</b></td></tr></table>");
    EXPECT_EQ(view.calls_to("show_html_dialog"),
              Calls{"show_html_dialog(" + improved + ", Table View)"});
    EXPECT_EQ(reader.current_page(), 0);
}

TEST_F(ReaderTest, FormatsWithoutTableMarkupEndTheActionQuietly) {
    open(linked_book());
    // This replaces the linked book, so position 1 is now in a plain article with no link. The
    // action then gets as far as tables, which this format does not offer, and that must not
    // surface as an exception.
    auto article = std::make_shared<FakeArticle>(unsaved_uri("a"), U"text", Section::create(""));
    reader.set_document(article);
    EXPECT_NO_THROW(reader.handle_special_action_for_position(1));
}

TEST_F(ReaderTest, LinksThatCannotBeFollowed) {
    auto content = paged_content(1);
    auto& page = content.pages[0];
    page.text = U"one two three";
    // The first range has no entry in page.links and so no target. The second has one, but with a
    // scheme the reader must not pass to the browser.
    page.structure[SemanticElementType::LINK] = {TextRange(0, 3), TextRange(4, 7)};
    page.links[TextRange(4, 7)] = LinkTarget{.url = "javascript:alert(1)", .is_external = true};
    open(std::move(content));
    LogCapture log("reader");

    reader.handle_special_action_for_position(1);
    EXPECT_TRUE(log.contains(
        "warning: Could not resolve link target: link_range=TextRange(start=0, stop=3)"));

    reader.handle_special_action_for_position(5);
    EXPECT_EQ(view.count("go_to_webpage"), 0u);
    // The single notice covers both actions: the unresolved link is only logged, while the refused
    // scheme is reported to the user. Neither leaves an entry on the back stack.
    EXPECT_EQ(view.count("notify_invalid_action"), 1u);
    EXPECT_TRUE(reader.navigation_stack().empty());
}

TEST_F(ReaderTest, WebAddressesOpenInTheBrowser) {
    auto content = paged_content(1);
    // The page has no link element, so the address must be recognised in the text itself. It
    // starts at character 6, and position 8 falls inside it.
    content.pages[0].text = U"go to https://example.org now";
    open(std::move(content));
    reader.handle_special_action_for_position(8);
    EXPECT_EQ(view.calls_to("go_to_webpage"), Calls{"go_to_webpage(https://example.org)"});

    // A schemeless address reaches the browser as http.
    auto bare = paged_content(1);
    bare.pages[0].text = U"see www.example.org now";
    open(std::move(bare));
    reader.handle_special_action_for_position(6);
    EXPECT_EQ(view.calls_to("go_to_webpage").back(), "go_to_webpage(http://www.example.org)");
}

TEST_F(ReaderTest, OpenerPageAndPositionAreAJump) {
    // The page is given as a number and the position as text on purpose: both forms must be
    // understood.
    auto uri = unsaved_uri("book", OpenerArgs{{"page", 2LL}, {"position", "3"}});
    auto book = make_book(paged_content(4), uri);
    reader.set_document(book);
    EXPECT_EQ(reader.current_page(), 2);
    EXPECT_EQ(view.caret, 3u);
    // Focus comes last, after the caret is in place.
    EXPECT_EQ(view.calls.back(), "focus_content_view()");

    // A page past the last one fails the install: the reader is left with no document, the
    // new one closed again, and its receivers hear it is gone.
    auto far = unsaved_uri("book", OpenerArgs{{"page", 9LL}});
    auto far_book = make_book(paged_content(4), far);
    signals.lines.clear();
    EXPECT_THROW(reader.set_document(far_book), PaginationError);
    EXPECT_FALSE(reader.ready());
    EXPECT_EQ(reader.document(), nullptr);
    EXPECT_EQ(reader.current_page(), -1);
    EXPECT_EQ(far_book->closes, 1);
    ASSERT_FALSE(signals.lines.empty());
    EXPECT_EQ(signals.lines.back(), "unloaded");
}

TEST_F(ReaderTest, SinglePageDocumentTakesTheSectionAtTheCaretQuietly) {
    // The text has 12 characters, with "intro" at 0 to 5 and the body at 6 to 12. All sections
    // share one pager, so only the text ranges can tell them apart: position 8 falls in "Body".
    auto toc =
        Section::create("", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, 12)});
    toc->append(Section::create(
        "Intro", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, 5)}));
    toc->append(Section::create(
        "Body", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(6, 12)}));
    auto article = std::make_shared<FakeArticle>(unsaved_uri("a", OpenerArgs{{"position", 8LL}}),
                                                 U"intro\nbody..", toc);
    reader.set_document(article);
    ASSERT_TRUE(reader.active_section());
    EXPECT_EQ(reader.active_section()->title, "Body");
    // The section is taken over without a signal, although the position given on opening lies
    // outside the first section.
    EXPECT_EQ(signals.count("section_changed"), 0u);
}

TEST_F(ReaderTest, PageLabels) {
    auto content = paged_content(3);
    content.pages[0].label = "i";
    content.pages[1].label = "ii";
    content.pages[2].label = "1";
    open(std::move(content));
    // Labels match without regard to case: "II" finds "ii", which is page index 1. An unknown
    // label returns false and leaves the page alone.
    EXPECT_TRUE(reader.go_to_page_by_label("II"));
    EXPECT_EQ(reader.current_page(), 1);
    EXPECT_FALSE(reader.go_to_page_by_label("xiv"));
    EXPECT_EQ(reader.current_page(), 1);

    reader.set_document(
        std::make_shared<FakeArticle>(unsaved_uri("a"), U"text", Section::create("")));
    // A document without page labels throws, so callers can tell "no such label" from "no labels
    // here".
    EXPECT_THROW(reader.go_to_page_by_label("1"), NotSupportedError);
}

TEST_F(ReaderTest, SemanticElementsOfTheCurrentPage) {
    auto content = paged_content(1);
    // "Title" takes 0 to 5 and "Part" 11 to 15, counting the line breaks.
    content.pages[0].text = U"Title\ntext\nPart\nmore";
    content.pages[0].structure[SemanticElementType::HEADING_2] = {TextRange(11, 15)};
    content.pages[0].structure[SemanticElementType::HEADING_1] = {TextRange(0, 5)};
    open(std::move(content));

    // The general HEADING type matches any level, and the result names the level found. Forward
    // from 2 the next heading is at 11.
    const auto next = reader.get_semantic_element(SemanticElementType::HEADING, true, 2);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (structured_text::ElementPosition{TextRange(11, 15),
                                                       SemanticElementType::HEADING_2}));
    // Position 2 is inside the heading at 0 to 5, yet searching backward gives nothing: the
    // element under the position does not count as a previous one.
    EXPECT_FALSE(reader.get_semantic_element(SemanticElementType::HEADING, false, 2));
    EXPECT_EQ(reader.iter_semantic_ranges_for_elements_of_type(SemanticElementType::HEADING_1),
              std::vector<TextRange>{TextRange(0, 5)});
}

TEST_F(ReaderTest, UnloadClosesResetsAndSignals) {
    // With no document open, unload does nothing and sends no signal.
    reader.unload();
    EXPECT_TRUE(signals.lines.empty());

    auto content = paged_content(3);
    content.fail_close = true;  // logged and swallowed outside debug mode
    auto book = open(std::move(content));
    reader.go_to_page(1);
    // Puts an entry on the back stack so that its clearing can be seen below.
    reader.push_navigation_stack(0, 1, std::nullopt);
    signals.lines.clear();

    reader.unload();
    // The close is tried once even though it fails, and the reset and the signal must still
    // follow.
    EXPECT_EQ(book->closes, 1);
    EXPECT_EQ(signals.lines, Calls{"unloaded"});
    EXPECT_FALSE(reader.ready());
    EXPECT_EQ(reader.document(), nullptr);
    EXPECT_EQ(reader.current_page(), -1);
    EXPECT_FALSE(reader.active_section());
    EXPECT_TRUE(reader.navigation_stack().empty());
    // The book's metadata outlives the document, so receivers of "unloaded" can still name it.
    EXPECT_EQ(reader.current_book().title, "Book");
}

// Gives each title test its own settings file, so that a changed option does not reach other
// tests. The reader is a member and therefore exists before SetUp runs, so it must look the
// settings up when a title is asked for, not when it is built.
class ReaderTitleTest : public ReaderTest {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("title");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir_ / "lexivore.ini"));
    }
    void TearDown() override { config::set_conf(nullptr); }
    std::filesystem::path dir_;
};

TEST_F(ReaderTitleTest, FileNameOrMetadataTitleWithTheAuthor) {
    // The file has to exist, because the file name is used as the title only when the URI leads to
    // a real file.
    const auto file = write_file(dir_ / "my.novel.epub", "x");
    auto content = paged_content(1);
    content.metadata = BookMetadata{.title = "The Novel", .author = "Ann"};
    // The content is copied here, not moved, since a second book is made from it below.
    reader.set_document(make_book(content, unsaved_uri(file.string())));
    EXPECT_EQ(reader.get_view_title(), "The Novel - Lexivore");
    EXPECT_EQ(reader.get_view_title(true), "The Novel — by Ann - Lexivore");

    config::conf()->set("general", "show_file_name_as_title", true);
    // Only the last extension is dropped: "my.novel.epub" gives "my.novel". The change takes
    // effect without opening the book again.
    EXPECT_EQ(reader.get_view_title(true), "my.novel — by Ann - Lexivore");
    // No file behind the URI: the metadata title.
    reader.set_document(make_book(content, unsaved_uri("/nowhere/else.epub")));
    EXPECT_EQ(reader.get_view_title(), "The Novel - Lexivore");
}

}  // namespace
}  // namespace lexivore
