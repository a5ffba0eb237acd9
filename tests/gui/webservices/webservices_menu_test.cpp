// The Web Services menu as the three services build it, and the search dialog's preselection.
#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/menubar.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/webservices/gui/url_open_service.h"
#include "lexivore/webservices/gui/webservices_base_service.h"
#include "lexivore/webservices/gui/wikipedia_dialogs.h"
#include "lexivore/webservices/gui/wikipedia_service.h"

namespace lexivore::webservices::gui {
namespace {
using namespace std::chrono_literals;
using lexivore::gui::book_viewer::BookViewerWindow;

// Registered services turn into menu entries and shortcuts once the window finishes its set-up, so
// the first test registers three, calls finalize_gui_creation and then reads back the finished
// menu and the accelerator entries. Registration has to come before that call, and the window goes
// down before the handler and configuration it was built on. The dialog test needs no main window:
// it builds the dialog without a parent and reads its choice and value without showing it.
TEST(WebServicesMenu, OpenUrlFromClipboardAndWikipediaInOrderWithTheirShortcuts) {
    testing::use_fresh_settings_and_database("webservices");
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    auto services = std::make_unique<service::ServiceHandler>(window, window->reader());
    // In the order of the built-in list.
    services->register_service(service::service_class<WebservicesBaseService>());
    services->register_service(service::service_class<UrlOpenService>());
    services->register_service(service::service_class<WikipediaService>());
    window->finalize_gui_creation(*services);

    wxMenuBar* bar = window->GetMenuBar();
    const int at = bar->FindMenu("Web Services");
    ASSERT_NE(at, wxNOT_FOUND);
    wxMenu* menu = bar->GetMenu(static_cast<std::size_t>(at));
    std::vector<std::string> labels;
    for (wxMenuItem* item : menu->GetMenuItems()) labels.push_back(item->GetItemLabel().utf8_string());
    // The Wikipedia label carries no shortcut text, so its Ctrl+Shift+W is checked through the
    // accelerator entries below.
    EXPECT_EQ(labels, (std::vector<std::string>{"&Open URL\tCtrl+U", "&Open URL From Clipboard\tCtrl+Shift+U",
                                                "&Wikipedia quick search"}));

    auto* wikipedia = services->get_service_as<WikipediaService>("wikipedia");
    ASSERT_NE(wikipedia, nullptr);
    const auto entries = window->menubar_provider()._set_menu_accelerators();
    std::map<int, std::pair<int, int>> by_command;
    // Keyed by command id, so a later entry for the same command would replace an earlier one.
    for (const auto& entry : entries) by_command[entry.GetCommand()] = {entry.GetFlags(), entry.GetKeyCode()};
    ASSERT_TRUE(by_command.contains(wikipedia->quick_search_id()));
    EXPECT_EQ(by_command[wikipedia->quick_search_id()], std::make_pair(wxACCEL_CTRL | wxACCEL_SHIFT, int('W')));
    // Position 1 is the second entry, the clipboard one in the list compared above.
    const int clipboard_id = menu->FindItemByPosition(1)->GetId();
    ASSERT_TRUE(by_command.contains(clipboard_id));
    EXPECT_EQ(by_command[clipboard_id], std::make_pair(wxACCEL_CTRL | wxACCEL_SHIFT, int('U')));
    // No selection: no context-menu entry.
    EXPECT_TRUE(wikipedia->get_contextmenu_items().empty());

    // Destroy queues a top-level window for deletion; the pump lets that happen while the services
    // still exist.
    window->Destroy();
    testing::pump_events(20ms);
    services.reset();
    config::set_conf(nullptr);
}

TEST(SearchWikipediaDialog, PreselectsTheParentLanguageElseEnglish) {
    struct Case {
        const char* language;
        const char* expected;
    };
    // fr is taken as it is, fr_CA falls back to its parent fr, and tlh ends at en.
    for (const auto& c : {Case{"fr", "fr"}, Case{"fr_CA", "fr"}, Case{"tlh", "en"}}) {
        SearchWikipediaDialog dialog(nullptr, "  cat  ", c.language);
        const int selection = dialog.languages()->GetSelection();
        ASSERT_NE(selection, wxNOT_FOUND) << c.language;
        // The codes run parallel to the entries of the choice control, so one index gives both the
        // code and the description.
        EXPECT_EQ(dialog.codes().at(static_cast<std::size_t>(selection)), c.expected) << c.language;
        EXPECT_EQ(dialog.languages()->GetString(static_cast<unsigned>(selection)).utf8_string(),
                  i18n::LocaleInfo(c.expected).description());
        ASSERT_TRUE(dialog.GetValue().has_value());
        EXPECT_EQ(dialog.GetValue()->first, "cat");
    }
    // A term of spaces alone yields no value, while the padded one above is trimmed to "cat".
    SearchWikipediaDialog blank(nullptr, "   ", "en");
    EXPECT_FALSE(blank.GetValue().has_value());
}

}  // namespace
}  // namespace lexivore::webservices::gui
