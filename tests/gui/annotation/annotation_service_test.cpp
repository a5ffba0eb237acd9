/*
 * Tests the annotation service through a real viewer window: commands and keys go in as events,
 * and speech, sounds, text styles and caret moves are checked as they come out. The fixture
 * registers the service before the window finishes its menus, then listens to the reading position
 * signal. Each helper that sends an event also pumps the event loop, so its effects can be checked
 * right after the call. Sounds go to a file in the test's directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/menu.h>
#include <wx/menuitem.h>

#include "gui/gui_support.h"
#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/reader_fakes.h"
#include "support/recorded_announcements.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using annotation::gui::AnnotationService;
using annotation::gui::AnnotationsMenuIds;
using gui::book_viewer::BookViewerWindow;

// On page one the first line takes positions 0 to 21 and the line break 22, so the second line
// runs from 23 to 45. Positions 25, 30 and 40 in the tests therefore share a line, and 5 lies on
// the other.
FakeBookContent book_pages() {
    FakeBookContent content = paged_content(2);
    content.pages[0].text = U"first line of page one\nsecond line of page one";
    content.pages[1].text = U"page two starts here\nand ends here";
    return content;
}

class AnnotationServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = use_fresh_settings_and_database("annotation");
        sounds_record = dir / "sounds.txt";
        ::setenv("LEXIVORE_TEST_SOUNDS", sounds_record.c_str(), 1);
        window = new BookViewerWindow(nullptr, "Lexivore");
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        services->register_service(service::service_class<AnnotationService>());
        window->finalize_gui_creation(*services);
        // Stores one "text|prefix" string for each move, with "None" for a value that is not set,
        // so the order and both parts are compared at once.
        moves = signals::reading_position_change.connect(
            [this](const signals::ReadingPositionChange& c) {
                spoken_moves.push_back(c.text_to_announce.value_or("None") + "|" +
                                       c.tts_speech_prefix.value_or("None"));
            });
    }
    // Destroy takes effect in the event loop, so events are pumped while the services still exist.
    void TearDown() override {
        window->Destroy();
        pump_events(20ms);
        services.reset();
        ::unsetenv("LEXIVORE_TEST_SOUNDS");
        config::set_conf(nullptr);
    }
    void load(document::DocumentUri uri = document::DocumentUri("fakebook", "novel")) {
        window->load_document(make_book(book_pages(), std::move(uri)));
        pump_events(100ms);
    }
    // Sends the menu event straight to the window, which needs no open menu or shortcut. It does
    // not check whether the item is enabled.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(window);
        window->ProcessWindowEvent(event);
        pump_events(30ms);
    }
    // Builds the key release by hand and hands it to the text control. Of the modifiers only Shift
    // is passed on; others are ignored.
    void key_up(int code, int modifiers = wxMOD_NONE) {
        wxKeyEvent event(wxEVT_KEY_UP);
        event.m_keyCode = code;
        event.m_shiftDown = (modifiers & wxMOD_SHIFT) != 0;
        event.SetEventObject(window->contentTextCtrl);
        window->contentTextCtrl->ProcessWindowEvent(event);
        pump_events(30ms);
    }
    bool underlined(std::size_t document_position) {
        wxTextAttr style;
        // The control puts one line break before the page, so document position 25 is control
        // position 26.
        window->contentTextCtrl->GetStyle(static_cast<long>(document_position) + 1, style);
        return style.HasFontUnderlined() && style.GetFontUnderlined();
    }
    std::string sounds() {
        return std::filesystem::exists(sounds_record) ? read_file(sounds_record) : "";
    }
    AnnotationService& service() {
        return *services->get_service_as<AnnotationService>("annotation");
    }

    std::filesystem::path dir, sounds_record;
    BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    // Declared with the fixture so that it collects what is spoken during the whole test, loading
    // included.
    RecordedAnnouncements said;
    signals::Connection moves;
    std::vector<std::string> spoken_moves;
};

TEST_F(AnnotationServiceTest, CommandsAndJumpsSpeakSoundAndMark) {
    load();
    window->set_insertion_point(30);  // second line of page one
    command(AnnotationsMenuIds::addBookmark);
    EXPECT_TRUE(said.contains("Bookmark Added"));
    // The bookmark was set at 30, yet 25 is underlined as well: the mark covers the line, not just
    // the caret's place. Position 5 on the first line stays plain.
    EXPECT_TRUE(underlined(25));
    EXPECT_FALSE(underlined(5));

    window->select_text(0, 5);
    command(AnnotationsMenuIds::quoteSelection);
    EXPECT_TRUE(said.contains("Selection highlighted"));
    wxTextAttr style;
    // Control position 2 is document position 1, inside the highlighted range 0 to 5.
    window->contentTextCtrl->GetStyle(2, style);
    EXPECT_EQ(style.GetBackgroundColour(), *wxYELLOW);
    EXPECT_EQ(style.GetTextColour(), *wxBLACK);

    window->set_insertion_point(0);
    key_up(WXK_F2);
    // F2 goes to the next bookmark, which is on the second line, so the caret lands at 23 or
    // later.
    EXPECT_EQ(window->get_insertion_point() >= 23, true);
    // No comment exists, so the jump back says so, and nothing is added to the recorded moves.
    key_up(WXK_F8, wxMOD_SHIFT);
    EXPECT_TRUE(said.contains("No previous comment"));
    // Starting from the second page shows that the jump to the previous highlight crosses pages.
    window->reader()->go_to_page(1);
    pump_events(200ms);
    key_up(WXK_F9, wxMOD_SHIFT);
    EXPECT_EQ(window->reader()->current_page(), 0);
    EXPECT_EQ(spoken_moves, (std::vector<std::string>{"Bookmark|Bookmark", "Highlight|None"}));
    const std::string played = sounds();
    EXPECT_NE(played.find("navigation.wav"), std::string::npos) << played;
    EXPECT_NE(played.find("invalid.wav"), std::string::npos) << played;

    // Ctrl-B again on the bookmarked line removes it and its underline.
    window->set_insertion_point(40);
    command(AnnotationsMenuIds::addBookmark);
    EXPECT_TRUE(said.contains("Bookmark removed"));
    EXPECT_FALSE(underlined(25));
}

TEST_F(AnnotationServiceTest, AVirtualDocumentHasNoRowsAndDisabledCommands) {
    load();
    // Checked on an ordinary book first, so the empty menu below is due to the virtual document.
    EXPECT_EQ(service().get_contextmenu_items().size(), 4u);
    EXPECT_TRUE(window->GetMenuBar()->IsEnabled(AnnotationsMenuIds::addBookmark));
    document::ViewArgs args;
    args.is_virtual = true;
    load(document::DocumentUri("fakebook", "ocr", {}, args));
    EXPECT_TRUE(service().get_contextmenu_items().empty());
    // The loop relies on the command ids being consecutive from addBookmark to viewBookmarks.
    for (int id = AnnotationsMenuIds::addBookmark; id <= AnnotationsMenuIds::viewBookmarks; ++id) {
        EXPECT_FALSE(window->GetMenuBar()->IsEnabled(id)) << id;
    }
}

TEST_F(AnnotationServiceTest, NoMarksWithVisualsOff) {
    // Set before the book is loaded, so no part of the page is drawn with the old value. The
    // bookmark is still added and spoken; only its underline is left out.
    config::conf()->set("annotation", "use_visuals", false);
    load();
    window->set_insertion_point(3);
    command(AnnotationsMenuIds::addBookmark);
    EXPECT_TRUE(said.contains("Bookmark Added"));
    EXPECT_FALSE(underlined(3));
}

}  // namespace
}  // namespace lexivore::testing
