/*
 * Exercises the viewer window with fake documents, from the mapping of text positions to paging,
 * progress, context menu, heading jumps and failed opens. Some tests call the window directly,
 * others send simulated keys and clicks, which need the window shown and focused first. Because
 * such input arrives through the event loop, results are awaited with pump_until instead of being
 * read at once. The opening tests use a window subclass that records message boxes and supplies
 * passwords, together with document formats registered only for the test. Where speech or settings
 * are replaced globally, the test puts them back at its end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/slider.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "support/test_env.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/navigation.h"
#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/reader/reader_errors.h"
#include "lexivore/reader/reader.h"
#include "support/reader_fakes.h"

namespace lexivore::testing {
namespace {

using gui::book_viewer::BookViewerWindow;
using gui::book_viewer::ContextMenuEvent;
using gui::book_viewer::EVT_CONTEXTMENU_REQUESTED;
using gui::book_viewer::pagination_target;

// Lines of 20 characters (19 letters and the line break).
std::u32string long_page(std::size_t lines) {
    std::u32string text;
    // The letter changes with each line and starts over after 26, so neighbouring lines can be
    // told apart.
    for (std::size_t i = 0; i < lines; ++i) text += std::u32string(19, U'a' + static_cast<char32_t>(i % 26)) + U"\n";
    return text;
}

// The window is created on the heap as wx expects, and the caller decides when to call Destroy.
BookViewerWindow* open_book(FakeBookContent content) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->load_document(make_book(std::move(content), unsaved_uri()));
    return window;
}

TEST(BookViewerWindow, ShowsThePageWithOneNewlineAroundItAndMapsPositionsOnce) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->set_content(U"abc");
    // The control holds a line break before and after the page, so document position p is control
    // position p + 1. Callers of the window use document positions; only direct access to the
    // control needs the shift.
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\nabc\n");
    EXPECT_EQ(window->get_last_position(), 3u);
    EXPECT_EQ(window->get_text_by_range(0, 3), U"abc");
    // An end past the page is cut at the page's last character, while an open end in the next
    // check also takes in the closing line break.
    EXPECT_EQ(window->get_text_by_range(0, 10), U"abc");
    EXPECT_EQ(window->get_text_by_range(1, std::nullopt), U"bc\n");
    EXPECT_EQ(window->get_insertion_point(), 0u);
    EXPECT_EQ(window->contentTextCtrl->GetInsertionPoint(), 1);
    EXPECT_EQ(window->get_line_number(0), 1u);

    window->set_content(U"one\ntwo");
    window->set_insertion_point(5);
    EXPECT_EQ(window->get_line_number(), 2u);
    // "one" and its line break take positions 0 to 3, so "two" runs from 4 to 7 with the end
    // excluded. Line numbers count from 1.
    EXPECT_EQ(window->get_containing_line(5), std::make_pair(std::size_t{4}, std::size_t{7}));
    EXPECT_EQ(window->get_start_of_line(2), 4u);
    window->select_text(4, 7);
    EXPECT_EQ(window->get_selection_range(), structured_text::TextRange(4, 7));

    window->set_content(U"");
    // An empty page still has both line breaks in the control, so emptiness has to be asked of the
    // window and not of the control's value.
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\n\n");
    EXPECT_TRUE(window->is_empty());
}

TEST(BookViewerWindow, PageKeysTurnPagesAndPageDownMovesTwoThousandCharacters) {
    FakeBookContent content = paged_content(3);
    content.pages[0].text = long_page(300);  // 6000 characters
    auto* window = open_book(std::move(content));
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    // 21 characters are the leading line break, the 19 letters of the first line and its own line
    // break.
    EXPECT_EQ(window->contentTextCtrl->GetValue().substr(0, 21), "\n" + std::string(19, 'a') + "\n");
    // The status line leads with the progress, the content's label is the page alone.
    EXPECT_NE(window->status_text().find("completed \u00b7 Page 1 of 3"), std::string::npos) << window->status_text();
    EXPECT_EQ(window->contentTextCtrl->GetControlLabel().utf8_string().rfind("Page 1 of 3", 0), 0u)
        << window->contentTextCtrl->GetControlLabel();

    wxUIActionSimulator sim;
    // Page Down and Page Up move the caret inside the page by about 2000 characters, whereas Space
    // and Backspace turn to the next and previous page.
    sim.Char(WXK_PAGEDOWN);
    ASSERT_TRUE(pump_until([&] { return window->get_insertion_point() == 2000; }))
        << window->get_insertion_point();
    sim.Char(WXK_PAGEUP);
    ASSERT_TRUE(pump_until([&] { return window->get_insertion_point() == 0; }));

    sim.Char(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 1; }));
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\npage 1\n");
    // Focus must stay on the text after a page turn, or the next key would go elsewhere.
    EXPECT_EQ(wxWindow::FindFocus(), window->contentTextCtrl);
    EXPECT_EQ(window->get_insertion_point(), 0u);
    sim.Char(WXK_BACK);
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 0; }));
    // Neither key reached the read-only text as an edit or a caret move past the page.
    EXPECT_EQ(window->contentTextCtrl->GetValue().Length(), 6002u);
}

TEST(BookViewerWindow, ADamagedPageSaysSoAndTheOthersStayReadable) {
    FakeBookContent content = paged_content(3);
    content.pages[0].damaged = true;
    auto* window = open_book(std::move(content));
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    // The message takes the place of the page's text, and the document still counts as open, so
    // the next page can be reached as usual.
    EXPECT_NE(window->contentTextCtrl->GetValue().Find("Page 1 cannot be read"), wxNOT_FOUND)
        << window->contentTextCtrl->GetValue();
    EXPECT_TRUE(window->reader()->ready());
    wxUIActionSimulator().Char(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 1; }));
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\npage 1\n");
    window->Destroy();
}

TEST(BookViewerWindow, PaginationTargetsRoundToEvenMultiplesOfTwoThousand) {
    struct Case {
        std::size_t line_start, last;
        bool forward;
        std::optional<std::size_t> target;
    };
    // The results fit a step of 2000 rounded to the nearest multiple of 2000, with a tie going to
    // the even multiple. Forward from 1000 gives 3000, a tie that becomes 4000; from 3000 it gives
    // 5000, which also becomes 4000; from 2600 it gives 4600, nearest to 4000. Backward from 3000
    // gives 1000, which becomes 0. Forward from 4000 would be 6000, past the last position 5000,
    // so there is no target.
    const Case cases[] = {
        {3000, 10000, false, 0},    {2600, 5000, true, 4000}, {1000, 10000, true, 4000},
        {3000, 10000, true, 4000},  {4000, 5000, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pagination_target(c.line_start, c.last, c.forward), c.target) << c.line_start;
    }
}

TEST(BookViewerWindow, ProgressIsTheCeilingOfWholePercentages) {
    auto* window = open_book(paged_content(20));
    // Pages count from 0, so this is the eleventh page of 20, and 11 / 20 gives 55 percent.
    window->reader()->go_to_page(10);
    ASSERT_TRUE(pump_until([&] { return window->readingProgressSlider->GetValue() == 55; }))
        << window->readingProgressSlider->GetValue();
    EXPECT_NE(window->status_text().find("completed"), std::string::npos) << window->status_text();

    auto* seven = open_book(paged_content(7));
    // SetValue moves the slider without sending an event, so the event a user would cause is built
    // and processed by hand. At 100 percent the seven-page book must land on its last page, index
    // 6.
    seven->readingProgressSlider->SetValue(100);
    wxCommandEvent moved(wxEVT_SLIDER, seven->readingProgressSlider->GetId());
    moved.SetInt(100);
    seven->readingProgressSlider->GetEventHandler()->ProcessEvent(moved);
    EXPECT_EQ(seven->reader()->current_page(), 6);
}

TEST(BookViewerWindow, ARightClickRaisesOneContextMenuEvent) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->set_content(U"some text");
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    int mouse = 0;
    int keyboard = 0;
    window->contentTextCtrl->Bind(EVT_CONTEXTMENU_REQUESTED,
                                  [&](ContextMenuEvent& e) { ++(e.fromMouse ? mouse : keyboard); });
    wxUIActionSimulator sim;
    sim.MouseMove(screen_centre(window->contentTextCtrl));
    // The pointer's move is handled before the click, so that the click lands on the text.
    pump_events(std::chrono::milliseconds(100));
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(pump_until([&] { return mouse + keyboard > 0; }));
    // Waits on after the first event, so that a second one for the same click would still be
    // counted.
    pump_events(std::chrono::milliseconds(200));
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(keyboard, 0);
}

TEST(BookViewerWindow, CaretMovesArePostedOnceEachAfterTheFirst) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->set_content(U"line one\nline two\n");
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    pump_events(std::chrono::milliseconds(100));  // the reports of filling the page
    std::vector<long> positions;
    window->Bind(gui::book_viewer::EVT_CARET,
                 [&](gui::book_viewer::CaretMoveEvent& e) { positions.push_back(e.GetPosition()); });
    window->set_insertion_point(5);
    // Setting the caret where it already is must add no report.
    window->set_insertion_point(5);
    window->set_insertion_point(9);
    ASSERT_TRUE(pump_until([&] { return !positions.empty() && positions.back() == 10; }));
    // Reported positions are those of the control, one more than the document's: 5 becomes 6 and 9
    // becomes 10.
    EXPECT_EQ(positions, (std::vector<long>{6, 10}));
}

// Points at the running test's list, or is null when no test is listening. The output reaches the
// list through this pointer because the factory stays registered after the test's own variables
// are gone.
std::vector<std::string>* spoken = nullptr;
// Collects spoken messages in order and drops braille, so that a message sent to both is counted
// once.
class RecordingOutput : public AnnouncementOutput {
    void speak(const std::string& message, bool) override {
        if (spoken != nullptr) spoken->push_back(message);  // the factory outlives the test
    }
    void braille(const std::string&) override {}
};

TEST(BookViewerWindow, StructureKeysJumpToHeadingsAndSpeakThem) {
    config::set_conf(std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini"));
    std::vector<std::string> said;
    spoken = &said;
    set_announcement_output_factory([] { return std::make_unique<RecordingOutput>(); });
    // Discards the output already in use, so the next announcement gets one from the new factory.
    reset_announcement_output();
    FakeBookContent content = paged_content(1);
    content.pages[0].text = U"intro\nFirst\nbody\nSecond\nend";
    // "intro" and its line break take 0 to 5, so "First" is 6 to 11. "body" is 12 to 16, and after
    // its line break "Second" is 17 to 23, ends excluded.
    content.pages[0].structure[SemanticElementType::HEADING_2] = {{6, 11}, {17, 23}};
    auto* window = open_book(std::move(content));
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));

    wxUIActionSimulator sim;
    sim.Char('h');
    ASSERT_TRUE(pump_until([&] { return window->get_insertion_point() == 6; })) << window->get_insertion_point();
    sim.Char('h');
    ASSERT_TRUE(pump_until([&] { return window->get_insertion_point() == 17; }));
    // The caret stays at 17 here, so there is no position to wait for. The message is checked
    // later as the third one spoken.
    sim.Char('h');  // no third heading
    // Shift reverses the direction: from 17 the previous heading is at 6, and speaking it again
    // makes the fourth message.
    sim.Char('h', wxMOD_SHIFT);
    ASSERT_TRUE(pump_until([&] { return window->get_insertion_point() == 6; }));
    ASSERT_TRUE(pump_until([&] { return said.size() >= 4; })) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "First: Heading level 2");
    EXPECT_EQ(said[1], "Second: Heading level 2");
    EXPECT_EQ(said[2], "No next Heading");
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\nintro\nFirst\nbody\nSecond\nend\n")
        << "the letters never reached the text";
    reset_announcement_output();
    config::set_conf(nullptr);
    // Cleared before the list goes out of scope, because the output would otherwise write to a
    // destroyed list.
    spoken = nullptr;
}

TEST(BookViewerWindow, ThePageLabelsNameChangeReachesTheScreenReaderOnlyWithUiMessagesOn) {
    for (const bool messages_on : {true, false}) {
        config::set_conf(std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini"));
        config::conf()->set("general", "announce_ui_messages", messages_on);
        // Opened after the setting is changed, so the window works with it from its first page.
        auto* window = open_book(paged_content(3));
        ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
        // What the accessibility bridge forwards to the screen reader as a name change.
        AtkObject* atk = gtk_widget_get_accessible(gui::accessible_widget(window->contentTextCtrl));
        int changes = 0;
        // Connected after the book is open, so the name changes made while opening are not
        // counted, only those of the page turn.
        const gulong handler = g_signal_connect_swapped(
            atk, "property-change::accessible-name",
            G_CALLBACK(+[](int* count) { ++*count; }), &changes);

        window->reader()->go_to_page(1);
        ASSERT_TRUE(pump_until([&] {
            return window->contentTextCtrl->GetControlLabel().utf8_string().rfind("Page 2 of 3", 0) == 0;
        })) << window->contentTextCtrl->GetControlLabel();
        EXPECT_EQ(gui::get_accessible_name(window->contentTextCtrl), window->contentTextCtrl->GetControlLabel())
            << "the name follows the label either way";
        // With messages on, at least one change must be signalled; with them off, none, although
        // the name itself has changed in both cases.
        EXPECT_EQ(changes > 0, messages_on) << "announce_ui_messages " << messages_on;

        // The handler holds the address of changes, which ends with this pass of the loop, so it
        // is disconnected before the window goes.
        g_signal_handler_disconnect(atk, handler);
        window->Destroy();
        config::set_conf(nullptr);
    }
}

// Records the boxes it would show and the unloads it goes through.
class RecordingWindow : public BookViewerWindow {
public:
    RecordingWindow() : BookViewerWindow(nullptr, "Lexivore") {}
    // Answers at once instead of showing a modal box, which would wait for a user.
    MessageAnswer notify_user(const std::string& title, const std::string&, MessageIcon) override {
        boxes.push_back(title);
        return MessageAnswer::Ok;
    }
    // Hands out the prepared answers one by one. A missing value, whether stored in the list or
    // because the list has run out, means that the user cancelled.
    std::optional<std::string> get_password_from_user() override {
        if (passwords.empty()) return std::nullopt;
        auto answer = passwords.front();
        passwords.erase(passwords.begin());
        return answer;
    }
    void unloadCurrentEbook() override {
        // Counted before the real unload runs, which still takes place so that the window behaves
        // as usual.
        ++unloads;
        BookViewerWindow::unloadCurrentEbook();
    }
    std::vector<std::string> boxes;
    std::vector<std::optional<std::string>> passwords;
    int unloads = 0;
};

// A slow format whose read fails once released.
std::atomic<bool> release_slow_read{false};
void register_slow_failing_format() {
    FormatInfo info;
    info.format = "slowfailing";
    // Marks the format as one to be read in the background, so the window can show its notice
    // while the factory below is still waiting.
    info.capabilities = DocumentCapability::ASYNC_READ;
    info.factory = [](const DocumentUri&) -> std::shared_ptr<BaseDocument> {
        while (!release_slow_read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The factory produces no document on either path; once released it reports a missing
        // resource.
        throw ResourceDoesNotExist("gone");
    };
    register_document_format(info);
}

// Returns the first visible notice, or null when none is on screen, so it can be polled while the
// notice is still being set up.
gui::SnakDialog* open_notice() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* n = dynamic_cast<gui::SnakDialog*>(w); n != nullptr && n->IsShown()) return n;
    }
    return nullptr;
}

TEST(BookViewerWindow, ASlowOpenShowsItsFailureUnlessTheUserGaveItUp) {
    register_slow_failing_format();
    for (const bool dismiss : {false, true}) {
        release_slow_read = false;
        auto* window = new RecordingWindow;
        // Queued before open_uri, because that call may run its own event loop until the notice
        // closes. The callback then acts from inside it, either closing the notice or letting the
        // read fail.
        wxTheApp->CallAfter([dismiss] {
            ASSERT_TRUE(pump_until([] { return open_notice() != nullptr && open_notice()->IsShownOnScreen(); }));
            if (dismiss) {
                open_notice()->Close();
            } else {
                release_slow_read = true;
            }
        });
        // The open unloads once itself; the failure may be handled before it returns.
        const int unloads_before_failure = window->unloads + 1;
        window->open_uri(DocumentUri("slowfailing", "book"));
        // Also needed after a dismissal, since the background read would otherwise wait for ever.
        // Its late failure is what must then be ignored.
        release_slow_read = true;
        if (dismiss) {
            // Nothing can be awaited when no result is expected, so the late failure gets half a
            // second to show up.
            pump_events(std::chrono::milliseconds(500));
            EXPECT_TRUE(window->boxes.empty()) << window->boxes.front();
            EXPECT_EQ(window->unloads, unloads_before_failure);
        } else {
            ASSERT_TRUE(pump_until([&] { return !window->boxes.empty(); }));
            EXPECT_EQ(window->boxes, std::vector<std::string>{"Document not found"});
            EXPECT_TRUE(pump_until([&] { return window->unloads > unloads_before_failure; }));
        }
        window->Destroy();
        pump_events();
    }
}

TEST(BookViewerWindow, ALockedDocumentAsksForThePasswordUntilRightOrCancelled) {
    FormatInfo info;
    info.format = "locked";
    info.factory = [](const DocumentUri& uri) -> std::shared_ptr<BaseDocument> {
        // Throwing here is what makes the window ask for a password. The answer comes back as the
        // URI's decryption key on the next attempt.
        if (uri.view_args.decryption_key != "right") throw DecryptionRequired();
        return std::make_shared<FakeBook>(uri, paged_content(2));
    };
    register_document_format(info);
    struct Case {
        std::vector<std::optional<std::string>> passwords;
        std::vector<std::string> boxes;
        bool opened;
    };
    // A wrong password gives one box and a further question, while cancelling ends the attempt
    // without a box. Wrong followed by cancel therefore shows one box and leaves the document
    // closed.
    const Case cases[] = {
        {{"wrong", "right"}, {"Incorrect Password"}, true},
        {{std::nullopt}, {}, false},
        {{"wrong", std::nullopt}, {"Incorrect Password"}, false},
    };
    for (const auto& c : cases) {
        auto* window = new RecordingWindow;
        window->passwords = c.passwords;
        DocumentUri uri("locked", "book");
        uri.view_args.save_last_position = false;
        window->open_uri(uri);
        pump_events(std::chrono::milliseconds(100));
        EXPECT_EQ(window->boxes, c.boxes);
        EXPECT_EQ(window->reader()->ready(), c.opened);
        // An empty list shows that the window asked as often as there were answers and did not
        // stop early.
        EXPECT_TRUE(window->passwords.empty());
        if (c.opened) {
            EXPECT_EQ(window->contentTextCtrl->GetValue(), "\npage 0\n");
        }
        window->Destroy();
        pump_events();
    }
}

// No factory is registered under this name, so the failure comes before a document exists and is
// reported with the general title instead of the one for a missing document.
TEST(BookViewerWindow, AFormatWithoutADocumentClassFailsToOpen) {
    auto* window = new RecordingWindow;
    window->open_uri(DocumentUri("nosuchformat", "book"));
    ASSERT_TRUE(pump_until([&] { return !window->boxes.empty(); }));
    EXPECT_EQ(window->boxes, std::vector<std::string>{"Failed to open document"});
}

}  // namespace
}  // namespace lexivore::testing
