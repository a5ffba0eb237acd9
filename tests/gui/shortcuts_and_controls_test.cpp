// Shortcut keys as the keyboard sends them, the progress slider stepped from the keyboard and the
// window's place on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/slider.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/database/recents.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/reader_fakes.h"
#include "support/recorded_announcements.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookRelatedMenuIds;
using gui::book_viewer::BookViewerWindow;

// Counts the bells instead of ringing them.
class BellWindow : public BookViewerWindow {
public:
    BellWindow() : BookViewerWindow(nullptr, "Lexivore") {}
    // Overrides the window's virtual notification, so tests can wait for the count to rise instead
    // of listening for a sound.
    void notify_invalid_action() override { ++bells; }
    int bells = 0;
};

// Answers every modal dialog with Cancel, noting its title.
class DialogRecorder : public wxModalDialogHook {
public:
    DialogRecorder() { Register(); }
    // Unlike a hook for message boxes alone, this one answers every kind of dialog. A command that
    // wrongly opens one therefore leaves a title behind and does not block the test.
    int Enter(wxDialog* dialog) override {
        titles.push_back(dialog->GetTitle().utf8_string());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
    std::vector<std::string> titles;
};

class Shortcuts : public ::testing::Test {
protected:
    // Settings and database come first because the window is built on them. The services need the
    // window and its reader, and the window's menus are finished only once the services exist.
    void SetUp() override {
        use_fresh_settings_and_database("shortcuts");
        window = new BellWindow;
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        window->finalize_gui_creation(*services);
    }
    // Destroy() only schedules the deletion of a top-level window. Pumping lets it go while the
    // services and the configuration are still there, and these follow in that order.
    void TearDown() override {
        window->Destroy();
        pump_events(20ms);
        services.reset();
        config::set_conf(nullptr);
    }
    void open(std::shared_ptr<document::BaseDocument> document) {
        window->load_document(std::move(document));
        pump_events(100ms);  // the load handlers run on the next turn
        // Keys are sent to whatever has the focus, so the text control must hold it before a
        // shortcut is simulated.
        ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    }

    BellWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    wxUIActionSimulator sim;
};

TEST_F(Shortcuts, CtrlPTogglesPinLikeTheMenuItem) {
    open(make_book(paged_content(2), document::DocumentUri("fakebook", "pinned-book")));
    RecordedAnnouncements announcements;
    ASSERT_FALSE(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document));
    for (const bool pinned : {true, false}) {
        // Cleared in each round, or the "Pinned" of the first would end the wait of the second too
        // early.
        announcements.clear();
        sim.Char('p', wxMOD_CONTROL);
        ASSERT_TRUE(pump_until([&] { return !announcements.said().empty(); }));
        EXPECT_EQ(announcements.said(), std::vector<std::string>{pinned ? "Pinned" : "Unpinned"});
        EXPECT_EQ(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document), pinned);
        // The pin is checked in the database too: one pinned entry after the first press and none
        // after the second.
        EXPECT_EQ(database::get_pinned().size(), pinned ? 1u : 0u);
    }
}

TEST_F(Shortcuts, AShortcutOfADisabledCommandRingsTheBellInstead) {
    // A single-page document with one reading mode and nothing to render: Go To Page, the
    // reading modes and Render Page are off.
    open(std::make_shared<FakeArticle>(unsaved_uri("article"), U"Some text", nullptr));
    struct Case {
        int id;
        int key;
        int modifiers;
    };
    const Case cases[] = {{BookRelatedMenuIds::goToPage, 'g', wxMOD_CONTROL},
                          {BookRelatedMenuIds::changeReadingMode, 'm', wxMOD_CONTROL | wxMOD_SHIFT},
                          {BookRelatedMenuIds::viewRenderedAsImage, 'r', wxMOD_CONTROL}};
    DialogRecorder dialogs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_FALSE(window->GetMenuBar()->IsEnabled(c.id));
        int ran = 0;
        // Counts commands that get through. Handlers bound later are tried first, so this one sees
        // the command before the window's own, and Skip() passes it on so that nothing is hidden
        // from the dialog check below.
        window->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { ++ran, event.Skip(); }, c.id);
        // Each case compares with the count before its own key, since the bells of earlier cases
        // add up.
        const int bells = window->bells;
        sim.Char(c.key, c.modifiers);
        ASSERT_TRUE(pump_until([&] { return window->bells > bells; }));
        // The bell alone does not rule out the command, so a late one gets time to arrive.
        pump_events(100ms);
        EXPECT_EQ(ran, 0);
    }
    EXPECT_TRUE(dialogs.titles.empty()) << dialogs.titles.front();
    // An enabled command's shortcut still runs it.
    int found = 0;
    // Without Skip() the event ends here, so the window's own Find handler does not run and no
    // search dialog opens.
    window->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++found; }, wxID_FIND);
    sim.Char('f', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return found == 1; }));
}

TEST(Controls, TheProgressSliderStepsPagesAndKeepsTheFocus) {
    config::set_conf(std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini"));
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->load_document(make_book(paged_content(200), unsaved_uri()));
    pump_events(100ms);
    // The slider needs the focus first, because the arrow key goes to the focused control.
    ASSERT_TRUE(show_and_focus(window, window->readingProgressSlider));
    wxUIActionSimulator sim;
    for (int step = 0; step < 2; ++step) {  // each press moves on by a page or more
        const long long before = window->reader()->current_page();
        sim.Char(WXK_RIGHT);
        ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() > before; }))
            << "step " << step << " slider " << window->readingProgressSlider->GetValue();
        pump_events(100ms);
        // Turning the page must not move the focus to the text, or the next press would no longer
        // reach the slider.
        EXPECT_EQ(wxWindow::FindFocus(), window->readingProgressSlider);
    }
    window->Destroy();
    pump_events();
    config::set_conf(nullptr);
}

TEST(Controls, TheWindowFitsTheWorkArea) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    // The client area leaves out panels and docks, so it is stricter than the full display size.
    const wxRect area = wxDisplay(window).GetClientArea();
    const wxRect placed = window->GetRect();
    EXPECT_TRUE(area.Contains(placed)) << "work area " << area.x << "," << area.y << " " << area.width << "x"
                                       << area.height << ", window " << placed.x << "," << placed.y << " "
                                       << placed.width << "x" << placed.height;
    // The usual size wherever the display has room for it.
    EXPECT_EQ(placed.width, std::min(1300, area.width));
    // The smaller value wins: a work area 1080 high gives 750, one 700 high gives 700. The width
    // follows the same rule with 1300.
    EXPECT_EQ(placed.height, std::min(750, area.height));
    window->Destroy();
    pump_events();
}

}  // namespace
}  // namespace lexivore::testing
