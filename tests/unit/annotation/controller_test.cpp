/*
 * Drives the annotation controller as user commands would and checks what the user gets from it:
 * announcements, sounds, view calls, reading moves and stored records. The fixture opens the
 * three-page book, and the fake view supplies caret, selection and typed answers. Scheduling,
 * sound and settings are passed to the controller as callbacks, so tests can watch or change them.
 * On each page the first line spans 0 to 19, the second 20 to 36 and the third starts at 37; the
 * positions below rely on that.
 */
#include "lexivore/annotation/annotation_controller.h"

#include <SQLiteCpp/Database.h>

#include "lexivore/config/config_provider.h"
#include "support/recorded_announcements.h"
#include "unit/annotation/annotation_fixture.h"

namespace lexivore::annotation::testing {
namespace {

class ControllerTest : public AnnotationTest {
  protected:
    void SetUp() override {
        AnnotationTest::SetUp();
        config::set_conf(std::make_shared<config::ConfigProvider>(dir_ / "lexivore.ini"));
        positions = signals::reading_position_change.connect(
            [this](const signals::ReadingPositionChange& c) {
                // Packs position, text and speech prefix into one string, with "None" for a
                // missing part, so whole sequences compare at once.
                moves.push_back(std::to_string(c.position) + "|" +
                                c.text_to_announce.value_or("None") + "|" +
                                c.tts_speech_prefix.value_or("None"));
            });
    }

    void TearDown() override {
        // Undone in the reverse order of SetUp, so the provider is gone before the base fixture is
        // torn down.
        config::set_conf(nullptr);
        AnnotationTest::TearDown();
    }

    std::vector<std::string> sounds;
    std::vector<std::string> moves;
    AnnotationSettings settings;
    RecordedAnnouncements said;
    signals::Connection positions;
    // Deferred work runs at once here, so its effects are visible as soon as a command returns.
    // Settings are read through a callback, which lets a test change them between two commands.
    // The lambdas use members of the fixture, so those are declared before the controller.
    AnnotationController controller{reader, [](std::function<void()> fn) { fn(); },
                                    [this](std::string_view name) { sounds.emplace_back(name); },
                                    [this] { return settings; }};
};

TEST_F(ControllerTest, BookmarkTogglesPerLineAndANamedOneReplaces) {
    view.caret = 22;  // on the second line (20..36)
    controller.add_bookmark();
    controller.add_bookmark();
    view.caret = 36;  // the line's end belongs to it
    controller.add_bookmark();
    view.caret = 25;
    view.text_answers = {std::string("Chapter start")};
    // Replaces the plain bookmark at 36 on the same line instead of toggling it off. The removal
    // clears the underline but is not announced, hence five underline calls and four messages.
    controller.add_named_bookmark();
    EXPECT_EQ(said.said(), (std::vector<std::string>{"Bookmark Added", "Bookmark removed",
                                                     "Bookmark Added", "Bookmark Added"}));
    const auto left = controller.bookmarker().get_for_page();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].title, "Chapter start");
    EXPECT_EQ(left[0].position, 25);
    EXPECT_EQ(
        view.calls_to("underline_range"),
        (std::vector<std::string>{"underline_range(20, 36, true)", "underline_range(20, 36, false)",
                                  "underline_range(20, 36, true)", "underline_range(20, 36, false)",
                                  "underline_range(20, 36, true)"}));
}

TEST_F(ControllerTest, HighlightCases) {
    const auto select = [&](std::size_t from, std::size_t to) {
        view.selection = structured_text::TextRange(from, to);
    };
    controller.quote_selection(false);  // nothing selected
    select(3, 8);                       // "alpha"
    controller.quote_selection(false);
    // The stored range 3 to 8 joined with 5 to 12 gives 3 to 12; the later steps are measured
    // against that range.
    select(5, 12);  // starts inside, ends after: extended, text follows the range
    controller.quote_selection(false);
    select(4, 10);  // strictly inside
    controller.quote_selection(false);
    select(3, 6);  // touches the start: not "already", a new one is made
    controller.quote_selection(false);
    // Two highlights now start at 3. Only the one ending at 12 equals the selection, so the one
    // from 3 to 6, "alp", is left.
    select(3, 12);  // exactly the first: removed
    controller.quote_selection(false);
    EXPECT_EQ(said.said(),
              (std::vector<std::string>{"No selection", "Selection highlighted",
                                        "Highlight extended", "Already highlighted",
                                        "Selection highlighted", "Highlight removed"}));
    EXPECT_EQ(view.count("notify_invalid_action"), 1u);
    const auto left = controller.quoter().get_for_page();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].content, "alp");
    EXPECT_EQ(view.calls_to("highlight_range").at(1), "highlight_range(3, 12)");
    EXPECT_EQ(view.calls_to("clear_highlight"), std::vector<std::string>{"clear_highlight(3, 12)"});
}

TEST_F(ControllerTest, ExtendedHighlightStoresTheJoinedText) {
    // Positions count code points: the emoji is 1, b is 2, its combining accent 3 and c 4.
    // Selecting 1 to 3 and then 2 to 5 must join to 1 to 5, with the shared b stored once.
    view.content = U"a😀b\u0301cdef";
    view.selection = structured_text::TextRange(1, 3);
    controller.quote_selection(false);
    view.selection = structured_text::TextRange(2, 5);
    controller.quote_selection(false);
    EXPECT_EQ(controller.quoter().get_for_page().at(0).content, "😀b\u0301c");
}

TEST_F(ControllerTest, CommentChecksOverlapAndTagsWithShift) {
    view.caret = 7;
    // The first answer is the comment's text and the second its tags, which are asked for because
    // add_note gets true.
    view.text_answers = {std::string("first"), std::string("Poetry rain POETRY")};
    controller.add_note(true);
    const auto notes = controller.note_taker().get_for_page();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(NoteTaker::tags_of(notes[0].id), (std::vector<std::string>{"poetry", "rain"}));
    controller.add_note(false);  // the same place
    EXPECT_EQ(
        view.calls_to("notify_user"),
        std::vector<std::string>{
            "notify_user(Error, Another note is currently overlapping the selected position.)"});
    // Far from the note at 7, so no overlap stops this one. Both answers are used up, and the
    // prompt ends without a text.
    view.caret = 30;
    controller.add_note(false);  // cancelled
    EXPECT_EQ(controller.note_taker().get_for_page().size(), 1u);
}

TEST_F(ControllerTest, ALockedDatabaseEndsTheCommandWithItsMessage) {
    SQLite::Database other(path_, SQLite::OPEN_READWRITE);
    // A second connection holds the exclusive lock while the command runs.
    other.exec("BEGIN EXCLUSIVE");
    // A short wait of 50 ms makes the command give up soon instead of holding up the test.
    database::set_connection_settings({path_, std::chrono::milliseconds(50)});
    view.caret = 3;
    controller.add_bookmark();
    // The lock must go before the count at the end, which reads the same database.
    other.exec("ROLLBACK");
    ASSERT_EQ(view.count("notify_user"), 1u);
    EXPECT_NE(view.calls_to("notify_user")[0].find("locked"), std::string::npos);
    EXPECT_TRUE(said.said().empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM bookmark"), "0");
}

TEST_F(ControllerTest, JumpsMoveSpeakAndSound) {
    add<Bookmark>(1, 20, {}, {}, "Named");
    add<Note>(1, 0, 3, 8, "about alpha");
    add<Quote>(2, 0, 18, 24, "second");
    reader.go_to_page(0, 0);
    // Drops the calls caused by opening page 0, so that only the jumps are checked.
    view.clear_calls();

    controller.jump(AnnotationKind::Bookmark, false);
    EXPECT_EQ(reader.current_page(), 1);
    EXPECT_EQ(view.calls_to("select_text").back(), "select_text(20, 36)");
    // The caret is at 20 after the first jump, and the comment's range starts at 3. Its move is
    // reported at 8, the end of the range, whereas the highlight's is reported at 18, its start.
    controller.jump(AnnotationKind::Comment, true);  // before the bookmark, same page
    EXPECT_EQ(view.calls_to("select_text").back(), "select_text(3, 8)");
    controller.jump(AnnotationKind::Highlight, false);
    EXPECT_EQ(reader.current_page(), 2);
    // Takes the spoken text out of the move but leaves the speech prefix, as the last entry in
    // moves shows.
    settings.speak_bookmarks_on_jumping = false;
    controller.jump(AnnotationKind::Bookmark, true);
    // The previous jump went back to 20 on page 1, beyond the only comment. Nothing moves, so
    // there are five sounds for four moves.
    controller.jump(AnnotationKind::Comment, false);  // after the comment: none on pages 1-2
    EXPECT_EQ(moves, (std::vector<std::string>{"20|Bookmark: Named|Bookmark: Named",
                                               "8|Comment: about alpha|None", "18|Highlight|None",
                                               "20|None|Bookmark: Named"}));
    EXPECT_EQ(sounds, (std::vector<std::string>{"navigation", "navigation", "navigation",
                                                "navigation", "invalid"}));
    EXPECT_EQ(said.said().back(), "No next comment");
}

TEST_F(ControllerTest, CaretCuesInTheirOrderAfterTheEvent) {
    add<Bookmark>(0, 20);
    add<Quote>(0, 0, 22, 26);
    add<Note>(0, 30);
    std::vector<std::function<void()>> later;
    // Collects the deferred work instead of running it, so the test can see that on_caret itself
    // says nothing.
    AnnotationController deferred(
        reader, [&](std::function<void()> fn) { later.push_back(std::move(fn)); },
        [this](std::string_view name) { sounds.emplace_back(name); }, [this] { return settings; });
    deferred.on_caret(24);  // control position: document 23, inside the highlight
    EXPECT_TRUE(said.said().empty());
    ASSERT_EQ(later.size(), 1u);
    later[0]();
    // Document position 21 is just before the highlight's start at 22, so the wording changes to a
    // highlight elsewhere on the line.
    deferred.on_caret(1 + 21);  // same line, before the highlight
    ASSERT_EQ(later.size(), 2u);
    later[1]();
    deferred.on_caret(1 + 2);  // first line: nothing to say, nothing deferred
    deferred.on_caret(0);      // before the text
    EXPECT_EQ(later.size(), 2u);
    EXPECT_EQ(said.said(),
              (std::vector<std::string>{"Bookmarked Highlighted Has comment",
                                        "Bookmarked Line contains highlight Has comment"}));
    // One sound for each group of cues, not one for each mark.
    EXPECT_EQ(sounds, (std::vector<std::string>{"navigation", "navigation"}));
}

TEST_F(ControllerTest, PageStylesOnlyWithVisuals) {
    add<Bookmark>(0, 20);
    add<Quote>(0, 0, 3, 8);
    add<Note>(0, 30);
    EXPECT_TRUE(controller.style_current_page());
    EXPECT_EQ(view.count("underline_range"), 1u);
    EXPECT_EQ(view.count("highlight_range"), 1u);
    view.clear_calls();
    settings.use_visuals = false;
    controller.style_current_page();
    view.selection = structured_text::TextRange(3, 8);
    // The selection equals the stored highlight, so this takes the removal path; that is why
    // clear_highlight is counted too.
    controller.quote_selection(false);
    EXPECT_EQ(view.count("underline_range") + view.count("highlight_range") +
                  view.count("clear_highlight"),
              0u);
}

TEST_F(ControllerTest, MarksPastTheEndOfAChangedPageAreClippedOrDropped) {
    const auto length = view.content.size();
    // For a page length of 55 this runs from 51 to 95 and is drawn as 51 to 55. The next highlight
    // starts at 65 and the bookmark is at 60, so neither has anything left to draw.
    add<Quote>(0, 0, length - 4, length + 40);
    add<Quote>(0, 0, length + 10, length + 20);
    add<Bookmark>(0, length + 5);
    controller.style_current_page();
    EXPECT_EQ(view.calls_to("highlight_range"),
              std::vector<std::string>{fmt::format("highlight_range({}, {})", length - 4, length)});
    EXPECT_EQ(view.count("underline_range"), 0u);
}

TEST_F(ControllerTest, MarksInsideAClearedRangeComeBack) {
    add<Bookmark>(0, 22);      // line 20..36
    add<Quote>(0, 0, 3, 8);    // first line
    add<Quote>(0, 0, 40, 45);  // third line
    // The cleared range covers the bookmarked line but ends at 38, short of the highlight at 40,
    // and starts after the one ending at 8.
    controller.restore_marks(18, 38);
    EXPECT_EQ(view.calls_to("underline_range"),
              std::vector<std::string>{"underline_range(20, 36, true)"});
    EXPECT_TRUE(view.calls_to("highlight_range").empty());
    // Ends one position into the highlight from 40 to 45. A partial overlap is enough, and the
    // mark is redrawn over its full range.
    controller.restore_marks(0, 41);
    EXPECT_EQ(view.calls_to("highlight_range"),
              (std::vector<std::string>{"highlight_range(3, 8)", "highlight_range(40, 45)"}));
}

}  // namespace
}  // namespace lexivore::annotation::testing
