/*
 * Drives a real main window to check its menus, accelerators, toolbar and the commands behind
 * them, with settings and a database made anew for each test. The fixture creates the window;
 * finalize then registers fake services and lets the window merge their contributions with its
 * own. Most commands are sent straight to the window as menu events, while the shortcut,
 * context-menu and cancel tests simulate input. Modal hooks answer dialogs and record what was
 * asked. Loading, hashing and exporting can finish on later turns, so their effects are polled
 * for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <wx/accel.h>
#include <wx/dataview.h>
#include <wx/filedlg.h>
#include <wx/prntbase.h>
#include <wx/slider.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/simplebook.h>
#include <wx/spinctrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/document/create_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/file_menu.h"
#include "lexivore/gui/book_viewer/help_menu.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/menubar.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/paths.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/utils/text.h"
#include "support/fake_view.h"
#include "support/pdf_builder.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookRelatedMenuIds;
using gui::book_viewer::BookViewerWindow;
using gui::book_viewer::FileMenu;
using gui::book_viewer::ViewerMenuIds;

// A service that puts something everywhere, at orders the core uses too.
class FakeService : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "fake";
    // The same id appears in the menu, the context menu, the toolbar, the shortcuts and the
    // stateful set, so that one command can be followed through all of them.
    static constexpr int kCommand = 16000;
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    // Being listed as stateful ties the command to the document: the tests expect it disabled
    // while none is open.
    std::optional<std::set<int>> stateful_menu_ids() const override { return std::set<int>{kCommand}; }
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar*) override {
        // The counter lives as long as the program: odd calls get order 5, even calls order 100.
        // Two consecutive calls therefore give one of each whatever ran before, which is what lets
        // the menu bar test, with two services, expect one menu after Search and one after Help.
        // With a single service the place depends on earlier calls.
        static int calls = 0;
        auto* menu = new wxMenu;
        menu->Append(kCommand, "Fake command\tCtrl-B");
        return service::MenubarEntry{++calls % 2 ? 5 : 100, menu, "Fa&ke"};
    }
    std::vector<service::ContextMenuItem> get_contextmenu_items() override {
        // The second item, with neither label nor id, comes out as a separator, shown as "-" in
        // the context menu test.
        return {{20, "&Bookmark", "Add a bookmark", kCommand}, {25, "", "", std::nullopt}};
    }
    std::vector<service::ToolbarItem> get_toolbar_items() override {
        return {{10, "bookmark", "Bookmark", kCommand}, {10, "search", "Search", wxID_FIND}};
    }
    std::map<int, std::string> get_keyboard_shortcuts() override {
        return {{wxID_FIND, "Ctrl-Shift-F"}, {kCommand, "Ctrl-B"}};
    }
};

class MenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the window, so that the window is built on this test's own folder and not
        // on what an earlier test left.
        use_fresh_settings_and_database("menus");
        window = new BookViewerWindow(nullptr, "Lexivore");
    }
    void TearDown() override {
        // The window goes before its services, as at the program's end.
        if (window != nullptr) window->Destroy();
        // Destroy only schedules the deletion of a top-level window. This pump carries it out
        // while the services still exist.
        pump_events(20ms);
        services.reset();
        config::set_conf(nullptr);
    }
    // The window as start-up leaves it, with `count` fake services.
    void finalize(int count = 1) {
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        for (int i = 0; i < count; ++i) services->register_service(service::service_class<FakeService>());
        window->finalize_gui_creation(*services);
    }
    void load(FakeBookContent content, document::DocumentUri uri) {
        window->load_document(make_book(std::move(content), std::move(uri)));
        pump_events(50ms);  // the load handlers run on the next turn
    }
    // Stands in for the user choosing a menu entry. The event is processed before this returns, so
    // direct effects can be checked at once, while work the handler defers still needs a pump. An
    // id without a checkable item in the menu bar is sent all the same.
    void command(int id, bool checked = false) {
        // A click checks a check item before the command goes out.
        if (wxMenuBar* bar = window->GetMenuBar()) {
            if (wxMenuItem* item = bar->FindItem(id); item != nullptr && item->IsCheckable()) item->Check(checked);
        }
        wxCommandEvent event(wxEVT_MENU, id);
        // wxCommandEvent::IsChecked reads this integer, so a handler sees the same state as the
        // item.
        event.SetInt(checked ? 1 : 0);
        event.SetEventObject(window);
        window->ProcessWindowEvent(event);
    }
    // GetItemLabel returns the raw label, so the expected texts include the ampersands and the tab
    // with the shortcut.
    static std::vector<std::string> labels(wxMenu* menu) {
        std::vector<std::string> out;
        for (wxMenuItem* item : menu->GetMenuItems()) out.push_back(item->GetItemLabel().utf8_string());
        return out;
    }

    // The configuration as its file holds it.
    config::ConfigProvider ConfigProviderFile() const { return config::ConfigProvider(config::conf()->config_file()); }

    // Owned by the toolkit, not by the fixture. A test that closes the window itself must set this
    // to null, because TearDown destroys whatever is left here.
    BookViewerWindow* window = nullptr;
    // Made by finalize; tests that skip it leave this null. It must outlive the window, so
    // TearDown resets it last but for the settings.
    std::unique_ptr<service::ServiceHandler> services;
};

document::DocumentUri book_uri(const std::string& path) { return document::DocumentUri("fakebook", path); }

FakeBookContent titled(const std::string& title, std::size_t pages = 2) {
    FakeBookContent content = paged_content(pages);
    content.metadata.title = title;
    // Books with equal text are one document to the lists.
    for (auto& page : content.pages) page.text += utils::utf8_to_utf32(title);
    return content;
}

struct ItemRow {
    int id;  // 0: separator, -1: submenu
    std::string label;
    std::string help;
};

// Compares a menu with the expected rows by position. An empty help text in a row means that the
// help is not checked. For a submenu only the kind, label and help are compared, not its id.
void expect_items(wxMenu* menu, const std::vector<ItemRow>& rows) {
    // Ends the helper when the counts differ, so the loop does not ask for positions that the menu
    // lacks.
    ASSERT_EQ(menu->GetMenuItemCount(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "position " << i << " " << rows[i].label);
        wxMenuItem* item = menu->FindItemByPosition(i);
        if (rows[i].id == 0) {
            EXPECT_TRUE(item->IsSeparator());
            continue;
        }
        if (rows[i].id == -1) {
            EXPECT_TRUE(item->IsSubMenu());
        } else {
            EXPECT_EQ(item->GetId(), rows[i].id);
        }
        EXPECT_EQ(item->GetItemLabel().utf8_string(), rows[i].label);
        // Stock items without a help text of ours carry the toolkit's.
        if (!rows[i].help.empty()) {
            EXPECT_EQ(item->GetHelp().utf8_string(), rows[i].help);
        }
    }
}

TEST_F(MenusTest, TheMenuBarHoldsTheCoreMenusAndTheServicesInOrder) {
    finalize(2);
    wxMenuBar* bar = window->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> menus;
    for (std::size_t i = 0; i < bar->GetMenuCount(); ++i) menus.push_back(bar->GetMenuLabel(i).utf8_string());
    // Equal orders keep their registration order: the core first, then the services.
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Search", "Fa&ke", "&Document", "&Help", "Fa&ke"}));

    using Ids = BookRelatedMenuIds;
    expect_items(window->fileMenu,
                 {{wxID_OPEN, "Open...\tCtrl-O", ""},
                  {wxID_NEW, "New Window...\tCtrl-N", ""},
                  {0, "", ""},
                  {-1, "i&mport", "Import a book from an external resource"},
                  {0, "", ""},
                  {Ids::pin_document, "&Pin\tCtrl-P", ""},
                  {Ids::export_, "&Save As Plain Text...", ""},
                  {0, "", ""},
                  {Ids::closeCurrentFile, "&Close Current Document\tCtrl-W", "Close the currently open document"},
                  {0, "", ""},
                  {ViewerMenuIds::clear_documents_cache, "C&lear Documents Cache...",
                   "Clear the document cache. Helps in fixing some issues with openning documents."},
                  {0, "", ""},
                  {-1, "Pi&nned Documents", "Opens a list of documents you pinned."},
                  {-1, "&Recently Opened", "Opens a list of recently opened books."},
                  {0, "", ""},
                  {wxID_PREFERENCES, "&Preferences...\tCtrl-Shift-P", "Configure application"},
                  {0, "", ""},
                  {wxID_EXIT, "Exit", ""}});
    // Positions count separators and submenus too: Open 0, New Window 1, separator 2, import 3,
    // separator 4, Pin 5.
    EXPECT_TRUE(window->fileMenu->FindItemByPosition(5)->IsCheckable());
    expect_items(window->fileMenu->FindItemByPosition(3)->GetSubMenu(),
                 {{gui::book_viewer::ImportMenuIds::qread, "&Import QRD file", ""}});
    wxMenu* help = bar->GetMenu(4);
    EXPECT_EQ(labels(help), (std::vector<std::string>{"&User guide...\tF1", "What's &New...", "Lexivore &website...",
                                                       "&License", "Con&tributors", "&About Lexivore..."}))
        << "no debug restart outside a packaged program";
    EXPECT_EQ(help->FindItemByPosition(5)->GetId(), ViewerMenuIds::about);
}

TEST_F(MenusTest, AcceleratorsAreTheCoreTableWithTheServicesLaidOver) {
    finalize();
    const auto entries = window->menubar_provider()._set_menu_accelerators();
    std::map<int, std::pair<int, int>> by_command;
    // The map keeps one key for each command, so a duplicate entry would go unnoticed here; the
    // size check at the end catches it.
    for (const auto& entry : entries) by_command[entry.GetCommand()] = {entry.GetFlags(), entry.GetKeyCode()};
    using Ids = BookRelatedMenuIds;
    const std::vector<std::tuple<int, int, int>> expected = {
        {gui::book_viewer::FOCUS_TABLE_OF_CONTENTS, wxACCEL_CTRL, 'T'},
        {wxID_OPEN, wxACCEL_CTRL, 'O'},
        {Ids::element_list, wxACCEL_CTRL, WXK_F7},
        {Ids::findPrev, wxACCEL_SHIFT, WXK_F3},
        {Ids::changeReadingMode, wxACCEL_CTRL | wxACCEL_SHIFT, 'M'},
        {ViewerMenuIds::documentation, wxACCEL_NORMAL, WXK_F1},
        {wxID_FIND, wxACCEL_CTRL | wxACCEL_SHIFT, 'F'},  // the service's
        {FakeService::kCommand, wxACCEL_CTRL, 'B'},
    };
    for (const auto& [command, flags, key] : expected) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(by_command.contains(command));
        EXPECT_EQ(by_command[command], std::make_pair(flags, key));
    }
    // Of the service's two shortcuts, the one for Find replaces a core entry and only kCommand
    // adds one, hence the single extra entry.
    EXPECT_EQ(entries.size(), gui::book_viewer::KEYBOARD_SHORTCUTS().size() + 1);
}

TEST_F(MenusTest, AShortcutKeyRunsItsCommandOnce) {
    finalize();
    load(titled("Open"), unsaved_uri());
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    int fake = 0;
    // Bound after the window's own handlers and without Skip, so it sees the event first and ends
    // its processing. Each delivery therefore counts once.
    window->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++fake; }, FakeService::kCommand);
    wxUIActionSimulator sim;
    sim.Char('b', wxMOD_CONTROL);  // in the menu's label and in the accelerator table
    ASSERT_TRUE(pump_until([&] { return fake > 0; }));
    // Keeps serving events after the first hit, so that a second delivery of the same key would be
    // counted before the check.
    pump_events(200ms);
    EXPECT_EQ(fake, 1);
    sim.Char('t', wxMOD_CONTROL);  // in the table alone
    // The focus may land on an inner window of the tree control, so a focused window whose parent
    // is the tree is accepted too.
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == window->tocTreeCtrl ||
                                        (wxWindow::FindFocus() && wxWindow::FindFocus()->GetParent() == window->tocTreeCtrl); }));
}

TEST_F(MenusTest, ToolbarMergesEqualToolsOnceAndFollowsTheDocument) {
    finalize();
    wxToolBar* toolbar = window->toolbar;
    std::vector<int> ids;
    for (std::size_t i = 0; i < toolbar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(i));
        // Separators are written as 0, so that the expected list also fixes where the groups begin
        // and end.
        ids.push_back(tool->IsSeparator() ? 0 : tool->GetId());
    }
    // (10, "bookmark") sorts before (10, "search"); the service's Search equals the core one.
    EXPECT_EQ(ids, (std::vector<int>{wxID_OPEN, 0, FakeService::kCommand, wxID_FIND,
                                     BookRelatedMenuIds::changeReadingMode, 0, wxID_PREVIEW_ZOOM_OUT,
                                     wxID_PREVIEW_ZOOM_IN, 0}));

    // No document: the document-bound commands, the services' stateful ones, zoom, tree and slider off.
    wxMenuBar* bar = window->GetMenuBar();
    for (int id : {BookRelatedMenuIds::export_, BookRelatedMenuIds::goToPage, FakeService::kCommand}) {
        EXPECT_FALSE(bar->IsEnabled(id)) << id;
    }
    EXPECT_FALSE(toolbar->GetToolEnabled(wxID_PREVIEW_ZOOM_IN));
    EXPECT_FALSE(toolbar->GetToolEnabled(wxID_FIND));
    EXPECT_TRUE(toolbar->GetToolEnabled(wxID_OPEN));
    EXPECT_TRUE(bar->IsEnabled(wxID_PREFERENCES));
    EXPECT_FALSE(window->tocTreeCtrl->IsEnabled());
    EXPECT_FALSE(window->readingProgressSlider->IsEnabled());

    load(titled("Open"), unsaved_uri());
    for (int id : {BookRelatedMenuIds::export_, BookRelatedMenuIds::goToPage, FakeService::kCommand}) {
        EXPECT_TRUE(bar->IsEnabled(id)) << id;
    }
    EXPECT_TRUE(toolbar->GetToolEnabled(wxID_PREVIEW_ZOOM_IN));
    EXPECT_TRUE(window->tocTreeCtrl->IsEnabled());
    EXPECT_TRUE(window->readingProgressSlider->IsEnabled());

    // Nothing is pumped between the command and the checks: menus, toolbar and tree must be in
    // step as soon as closing returns.
    command(BookRelatedMenuIds::closeCurrentFile);
    EXPECT_FALSE(bar->IsEnabled(BookRelatedMenuIds::goToPage));
    EXPECT_FALSE(toolbar->GetToolEnabled(wxID_PREVIEW_ZOOM_OUT));
    EXPECT_FALSE(window->tocTreeCtrl->IsEnabled());
}

TEST_F(MenusTest, ContextMenuMergesTheServicesAndIsDisabledWithoutADocument) {
    finalize();
    // Requests the menu anew on each call, so the enabled flags belong to the document open at
    // that moment. Separators become "-" because they have no label to compare.
    const auto rows = [&] {
        auto menu = window->menubar_provider().get_content_text_ctrl_context_menu();
        std::vector<std::pair<std::string, bool>> out;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            out.emplace_back(item->IsSeparator() ? "-" : item->GetItemLabel().utf8_string(), item->IsEnabled());
        }
        return out;
    };
    using Row = std::pair<std::string, bool>;
    // Equal orders sort by label: "&Bookmark" before "&Find...".
    EXPECT_EQ(rows(), (std::vector<Row>{{"&Go To Page...\tCtrl-G", false},
                                        {"&Bookmark", false},
                                        {"&Find in Document...\tCtrl-F", false},
                                        {"-", true},
                                        {"-", true}}));
    load(titled("Open"), unsaved_uri());
    EXPECT_EQ(rows(), (std::vector<Row>{{"&Go To Page...\tCtrl-G", true},
                                        {"&Bookmark", true},
                                        {"&Find in Document...\tCtrl-F", true},
                                        {"-", true},
                                        {"-", true}}))
        << "no Render Page for a document that cannot render";
}

TEST_F(MenusTest, TheContextMenuRequestPopsTheMenuUp) {
    finalize();
    load(titled("Open"), unsaved_uri());
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    int opened = 0;
    std::vector<std::string> items;
    window->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        ++opened;
        // The labels are copied while the menu is open, since it need not outlive the popup.
        if (wxMenu* menu = event.GetMenu()) items = labels(menu);
        // The popup runs a loop of its own: Escape ends it.
        window->CallAfter([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
    });
    // Hands the request directly to the text control's handler, so the test needs no right click
    // and no pointer position.
    gui::book_viewer::ContextMenuEvent request(gui::book_viewer::EVT_CONTEXTMENU_REQUESTED,
                                               window->contentTextCtrl->GetId(), false);
    request.SetEventObject(window->contentTextCtrl);
    window->contentTextCtrl->GetEventHandler()->ProcessEvent(request);
    pump_events(100ms);
    EXPECT_EQ(opened, 1);
    // Three commands and two separators, the same rows as the context menu has for an open
    // document that cannot render.
    EXPECT_EQ(items.size(), 5u) << ::testing::PrintToString(items);
}

TEST_F(MenusTest, RecentAndPinnedListsFollowOpensPinsAndClears) {
    finalize();
    FileMenu* file = window->fileMenu;
    // Position 0 holds the clear entry in both menus, so documents start at position 1, with the
    // latest opened first in the recent list. The placeholder row appears in the recent list only;
    // an empty pinned list has just its clear entry.
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "(No recent books)"}));
    EXPECT_FALSE(file->recent_menu()->FindItemByPosition(0)->IsEnabled());
    EXPECT_FALSE(file->recent_menu()->FindItemByPosition(1)->IsEnabled());
    EXPECT_EQ(labels(file->pinned_menu()), (std::vector<std::string>{"Clear list"}));
    EXPECT_FALSE(file->pinned_menu()->FindItemByPosition(0)->IsEnabled());

    load(titled("First"), book_uri("first"));
    load(titled("Second"), book_uri("second"));
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "1. Second", "2. First"}));
    EXPECT_TRUE(file->recent_menu()->FindItemByPosition(0)->IsEnabled());
    EXPECT_FALSE(file->recent_menu()->FindItemByPosition(1)->IsEnabled()) << "the open document";
    EXPECT_TRUE(file->recent_menu()->FindItemByPosition(2)->IsEnabled());

    // Choosing the open document's entry does nothing.
    const auto open_document = window->reader()->document();
    command(file->recent_menu()->FindItemByPosition(1)->GetId());
    pump_events(50ms);
    // Compares the document objects, not their uris, so reloading the same book would be noticed
    // too.
    EXPECT_EQ(window->reader()->document(), open_document);

    command(BookRelatedMenuIds::pin_document, true);
    EXPECT_TRUE(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document));
    EXPECT_EQ(labels(file->pinned_menu()), (std::vector<std::string>{"Clear list", "1. Second"}));
    EXPECT_FALSE(file->pinned_menu()->FindItemByPosition(1)->IsEnabled());

    // Reopened, the pinned document shows Pin checked; the other one does not.
    load(titled("First"), book_uri("first"));
    EXPECT_FALSE(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document));
    // The pinned entry is usable again because the document it names is no longer the open one.
    EXPECT_TRUE(file->pinned_menu()->FindItemByPosition(1)->IsEnabled());
    load(titled("Second"), book_uri("second"));
    EXPECT_TRUE(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document));

    // The two clear entries have different ids: the pinned list's is asked for from the menu,
    // while the recent list answers to wxID_CLEAR.
    command(file->pinned_clear_id());
    EXPECT_EQ(labels(file->pinned_menu()), (std::vector<std::string>{"Clear list"}));
    EXPECT_FALSE(file->pinned_menu()->FindItemByPosition(0)->IsEnabled());
    EXPECT_FALSE(window->GetMenuBar()->IsChecked(BookRelatedMenuIds::pin_document));

    command(wxID_CLEAR);
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "(No recent books)"}));

    // Documents that keep out of the lists.
    document::ViewArgs quiet;
    quiet.add_to_recents = false;
    quiet.allow_pinning = false;
    // Both settings travel in the uri's view arguments, so they apply to this document alone: the
    // recent list stays empty and Pin is disabled although a document is open.
    load(titled("Quiet"), document::DocumentUri("fakebook", "quiet", {}, quiet));
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "(No recent books)"}));
    EXPECT_FALSE(window->GetMenuBar()->IsEnabled(BookRelatedMenuIds::pin_document));
}

// The boxes of an opening, by title: the lists question answered `remove`, the rest OK.
std::function<int(wxDialog*)> answer_boxes(std::vector<std::string>& titles, bool remove) {
    // titles is captured by reference and has to outlive the hook that uses this answer. A dialog
    // that is not a message box gets wxID_NONE and is shown for real. The casts give all returns
    // the type int, as a lambda without a declared return type needs them to agree.
    return [&titles, remove](wxDialog* dialog) {
        if (dynamic_cast<wxMessageDialog*>(dialog) == nullptr) return static_cast<int>(wxID_NONE);
        titles.push_back(dialog->GetTitle().utf8_string());
        if (dialog->GetTitle() == "Remove from lists?") return static_cast<int>(remove ? wxID_YES : wxID_NO);
        return static_cast<int>(wxID_OK);
    };
}

TEST_F(MenusTest, RemovingAMissingDocumentFromTheListsTakesItOutOfTheMenus) {
    finalize();
    FileMenu* file = window->fileMenu;
    const auto path = make_temp_dir("gone") / "gone.txt";
    write_file(path, "soon gone");
    window->open_uri(document::DocumentUri::from_filename(path.string()));
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    pump_events();
    command(BookRelatedMenuIds::pin_document, true);
    ASSERT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "1. gone"}));
    ASSERT_EQ(labels(file->pinned_menu()), (std::vector<std::string>{"Clear list", "1. gone"}));

    // The open document's entry is disabled and does nothing when chosen, so the document has to
    // be closed before its entry can be used.
    window->unloadCurrentEbook();
    std::filesystem::remove(path);
    std::vector<std::string> titles;
    AnswerDialogs answer(answer_boxes(titles, true));
    command(file->recent_menu()->FindItemByPosition(1)->GetId());
    // One command leads to two boxes: first the question whether to drop the entry, then the
    // notice that the file was not found. Yes to the first takes the document out of the pinned
    // list as well as the recent one.
    ASSERT_TRUE(pump_until([&] { return titles.size() == 2; }));
    EXPECT_EQ(titles, (std::vector<std::string>{"Remove from lists?", "Document not found"}));
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "(No recent books)"}));
    EXPECT_EQ(labels(file->pinned_menu()), (std::vector<std::string>{"Clear list"}));
}

// A long PDF met for the first time shows its first page before its content hash, which a
// worker child (this program) computes; its records and its recent entry follow.
TEST_F(MenusTest, ALongNewPdfGetsItsRecordsAndRecentEntryOnceItsHashArrives) {
    finalize();
    FileMenu* file = window->fileMenu;
    PdfSpec spec;
    // Sized from the reader's own constant, so the file stays on the deferred path if the
    // threshold is changed.
    spec.pages = numbered_pages(static_cast<int>(EBookReader::kDeferredHashFromPages) + 4);
    const auto path = make_temp_dir("longpdf") / "long.pdf";
    write_file(path, make_pdf(spec));
    window->open_uri(document::DocumentUri::from_filename(path.string()));
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    // A separate wait, because the reader is ready as soon as the document is shown, while the
    // identity stays pending until the hash has come.
    ASSERT_TRUE(pump_until([&] { return !window->reader()->identity_pending(); }));
    pump_events();
    const auto& stored = window->reader()->stored_document_info();
    ASSERT_TRUE(stored);
    // Both levels are optional, the record and the hash within it, so each is asserted before it
    // is dereferenced below.
    ASSERT_TRUE(stored->content_hash);
    EXPECT_EQ(*stored->content_hash, *window->reader()->document()->get_content_hash());
    EXPECT_EQ(labels(file->recent_menu()), (std::vector<std::string>{"Clear list", "1. long"}));
}

// Closed before its hash came, a long new PDF keeps the place reached: reopened at once, and
// when the program quits (the reader goes with the window and waits for the hash).
TEST_F(MenusTest, ALongNewPdfClosedBeforeItsHashKeepsThePlaceReached) {
    finalize();
    const auto dir = make_temp_dir("earlypdf");
    // The two files get different page counts, 200 and 6 extra, so their contents differ and each
    // has a hash and a saved place of its own.
    const auto long_pdf = [&](const char* name, int extra_pages) {
        PdfSpec spec;
        spec.pages = numbered_pages(static_cast<int>(EBookReader::kDeferredHashFromPages) + extra_pages);
        const auto path = dir / name;
        write_file(path, make_pdf(spec));
        return document::DocumentUri::from_filename(path.string());
    };
    // Opens the uri, waits for the reader and the hash, and answers page and caret as restored. It
    // unloads afterwards, so the next part starts from an empty window.
    const auto reopened_at = [&](const document::DocumentUri& uri) {
        window->open_uri(uri);
        EXPECT_TRUE(pump_until([&] { return window->reader()->ready() && !window->reader()->identity_pending(); }));
        pump_events();
        const auto place = std::pair{window->reader()->current_page(), window->get_insertion_point()};
        window->unloadCurrentEbook();
        return place;
    };

    // The 200 extra pages keep the hash pending through the events pumped further down, where it
    // is asserted a second time. Were the hash to arrive earlier, the test would no longer cover
    // an early close.
    const auto early = long_pdf("early.pdf", 200);
    window->open_uri(early);
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    ASSERT_TRUE(window->reader()->identity_pending());
    window->reader()->go_to_page(5, 2);
    pump_events();
    ASSERT_TRUE(window->reader()->identity_pending());
    window->unloadCurrentEbook();
    EXPECT_EQ(reopened_at(early), (std::pair<long long, std::size_t>{5, 2}));

    const auto quit = long_pdf("quit.pdf", 6);
    {
        // The view is declared first so that it outlives the reader built on it. At the closing
        // brace the reader is destroyed with its hash still pending, as when the program quits.
        FakeView view;
        EBookReader reader(view);
        reader.set_document(document::create_document(quit));
        ASSERT_TRUE(reader.identity_pending());
        reader.go_to_page(7, 3);
    }
    EXPECT_EQ(reopened_at(quit), (std::pair<long long, std::size_t>{7, 3}));
}

TEST_F(MenusTest, AFailureWhileInstallingTheDocumentLeavesNoneAndTheMenusInStep) {
    finalize();
    load(titled("Open"), unsaved_uri());
    ASSERT_TRUE(window->GetMenuBar()->IsEnabled(BookRelatedMenuIds::closeCurrentFile));
    const auto path = make_temp_dir("far") / "short.txt";
    write_file(path, "one page only");
    auto far = document::DocumentUri::from_filename(path.string());
    // The file has a single page, so page 9 cannot be reached. The document itself can be read,
    // and the failure comes only while it is being installed in the window.
    far.openner_args = document::OpenerArgs{{"page", 9LL}};
    std::vector<std::string> titles;
    AnswerDialogs answer(answer_boxes(titles, false));
    window->open_uri(far);
    ASSERT_TRUE(pump_until([&] { return !titles.empty(); }));
    pump_events();
    EXPECT_EQ(titles, std::vector<std::string>{"Error Openning Document"});
    // Not even the document that was open before comes back: the reader holds none, and the title
    // and menus are those of an empty window.
    EXPECT_EQ(window->reader()->document(), nullptr);
    EXPECT_TRUE(window->is_empty());
    EXPECT_EQ(window->GetTitle(), "Lexivore");
    EXPECT_FALSE(window->GetMenuBar()->IsEnabled(BookRelatedMenuIds::closeCurrentFile));
}

TEST_F(MenusTest, ExportFileNamesAreLowerCaseAsciiWords) {
    // Letters are lowered, and each run of characters other than ASCII letters and digits becomes
    // one hyphen, with none at either end. In the second title "++ -- " shrinks to a single hyphen
    // and the comma vanishes into the next one. In the third, é and the space after it share a
    // hyphen. A title with no usable character falls back to document.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"The Art of War", "the-art-of-war.txt"},
        {"  C++ -- Primer, 5th ed. ", "c-primer-5th-ed.txt"},
        {"Caf\xc3\xa9 M\xc3\xbcller", "caf-m-ller.txt"},
        {"\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", "document.txt"},
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(FileMenu::export_file_name(title), name) << title;
}

// Skips a dialog that is being deleted, since Destroy leaves a top-level window on the list until
// its deletion is carried out. Visibility is not tested; a caller that needs it has to ask.
wxGenericProgressDialog* shown_progress() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* d = dynamic_cast<wxGenericProgressDialog*>(w); d && !w->IsBeingDeleted()) return d;
    }
    return nullptr;
}

TEST_F(MenusTest, SaveAsPlainTextWritesSinglePagesAtOnceAndPagedDocumentsBehindProgress) {
    const auto dir = make_temp_dir("export");
    window->load_document(std::make_shared<FakeArticle>(unsaved_uri(), U"Caf\u00e9 text\nline two", nullptr));
    window->fileMenu->export_to_text_file(dir / "article.txt");
    // A single-page document is written before the call returns, so the file can be read at once
    // and no progress dialog appears.
    EXPECT_FALSE(window->fileMenu->export_running());
    EXPECT_EQ(shown_progress(), nullptr);
    EXPECT_EQ(read_file(dir / "article.txt"), "Caf\xc3\xa9 text\nline two");

    // A three-page PDF goes through the export child process.
    PdfBuilder pdf;
    // The page tree's number is reserved first, because each page names its parent while the tree
    // can only be written once all pages are known. pdf.set fills it in below.
    const int pages = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::vector<int> kids;
    for (const char* text : {"Alpha page", "Beta page", "Gamma page"}) {
        const int content = pdf.add_stream(fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", text));
        kids.push_back(pdf.add(fmt::format(
            "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 {} 0 R >> >> "
            "/Contents {} 0 R >>",
            pages, font, content)));
    }
    std::string kid_refs;
    // Builds the reference list for Kids: object numbers 4, 6 and 8 would give "4 0 R 6 0 R 8 0 R
    // ".
    for (int kid : kids) kid_refs += fmt::format("{} 0 R ", kid);
    pdf.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kid_refs, kids.size()));
    const int catalog = pdf.add(fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    write_file(dir / "book.pdf", pdf.build(catalog));
    document::ViewArgs unsaved;
    unsaved.save_last_position = false;
    auto uri = document::DocumentUri::from_filename((dir / "book.pdf").string());
    uri.view_args = unsaved;
    window->open_uri(uri);
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    window->fileMenu->export_to_text_file(dir / "book.txt");
    // The call returns while the export goes on, so the output may only be read after
    // export_running turns false.
    EXPECT_TRUE(window->fileMenu->export_running());
    ASSERT_TRUE(pump_until([&] { return !window->fileMenu->export_running(); }, 30s));
    const std::string text = read_file(dir / "book.txt");
    for (const char* page : {"Alpha page", "Beta page", "Gamma page"}) {
        EXPECT_NE(text.find(page), std::string::npos) << text;
    }
    EXPECT_LT(text.find("Alpha"), text.find("Gamma"));
    // Waited for separately, as the progress dialog may still be on the list when the export
    // itself has ended.
    ASSERT_TRUE(pump_until([] { return shown_progress() == nullptr; }));
}

// Answers message boxes without showing them and remembers their titles.
class BoxAnswer : public wxModalDialogHook {
public:
    // Active from construction until it goes out of scope, because the hook's base class
    // unregisters it on destruction. The scope of a BoxAnswer therefore decides which boxes it
    // answers.
    explicit BoxAnswer(int answer) : answer(answer) { Register(); }
    // Any value but wxID_NONE keeps the dialog off the screen and becomes the result of its
    // ShowModal. Dialogs that are not message boxes get wxID_NONE and are shown.
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            titles.push_back(box->GetTitle().utf8_string());
            messages.push_back(box->GetMessage().utf8_string());
            return answer;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    int answer;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
};

// A coroutine that yields 0 to count - 1, one value every 100 ms. on_close lives in the
// coroutine's frame, so the flag is set both when the loop runs out and when the generator is
// destroyed half way. The flag is shared, so the test can read it after the generator has gone.
Generator<std::size_t> slow_pages(std::size_t count, std::shared_ptr<std::atomic<bool>> closed) {
    struct OnClose {
        std::shared_ptr<std::atomic<bool>> flag;
        ~OnClose() { *flag = true; }
    } on_close{closed};
    for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_for(100ms);
        co_yield i;
    }
}

TEST_F(MenusTest, CancellingTheExportStopsItAndLeavesNoFile) {
    const auto target = make_temp_dir("cancel") / "partial.txt";
    // The target exists beforehand, so its absence at the end proves that cancelling deleted it.
    write_file(target, "half");
    auto closed = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    // 600 pages at 100 ms each would take a minute, while pump_until gives up after 5 seconds by
    // default. An export that ends within the wait below has therefore been stopped by the cancel.
    window->fileMenu->run_text_export(slow_pages(600, closed), 600, target);
    ASSERT_TRUE(pump_until([] { return shown_progress() != nullptr && shown_progress()->IsShownOnScreen(); }));
    wxWindow* cancel = shown_progress()->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    pump_events(300ms);
    // Progress arrives from the worker.
    ASSERT_TRUE(pump_until([] { return shown_progress()->GetValue() > 0; }));
    {
        // The click leads to a question box, so the hook must be registered before the click and
        // stay until the box has been recorded.
        BoxAnswer yes(wxID_YES);
        click_at(screen_centre(cancel));
        ASSERT_TRUE(pump_until([&] { return !yes.titles.empty(); }));
    }
    ASSERT_TRUE(pump_until([&] { return !window->fileMenu->export_running(); }));
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(pump_until([] { return shown_progress() == nullptr; }));
}

TEST_F(MenusTest, ClearingTheDocumentsCacheCountsWhatItCouldNotDelete) {
    const auto cache = home_data_path();
    write_file(cache / ".parsed_epub_cache" / "store.sqlite", "x");
    write_file(cache / "loose.txt", "x");
    EXPECT_EQ(FileMenu::clear_documents_cache(), 0u);
    // The cache folder itself has to survive the clearing: is_empty throws for a path that does
    // not exist.
    EXPECT_TRUE(std::filesystem::is_empty(cache));

    const auto folder = make_temp_dir("cache");
    write_file(folder / "kept" / "a.txt", "x");
    write_file(folder / "kept" / "b.txt", "x");
    write_file(folder / "gone.txt", "x");
    // The function that removes a path is passed in, which lets the test refuse two files without
    // touching permissions. The result counts those two only: the folder kept, which has to stay
    // because they are in it, does not add a third.
    const std::size_t failed = FileMenu::clear_folder(folder, [](const std::filesystem::path& path) {
        if (path.filename() == "a.txt" || path.filename() == "b.txt") return false;
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    });
    EXPECT_EQ(failed, 2u);
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "kept" / "a.txt"));
}

TEST_F(MenusTest, ClearDocumentsCacheAsksThenReportsSuccess) {
    write_file(home_data_path() / "cached.bin", "x");
    {
        // The block ends this hook before the next one is made, so the second run is answered Yes
        // alone.
        BoxAnswer no(wxID_NO);
        command(ViewerMenuIds::clear_documents_cache);
        EXPECT_EQ(no.titles, (std::vector<std::string>{"Clear Documents Cache?"}));
    }
    EXPECT_TRUE(std::filesystem::exists(home_data_path() / "cached.bin"));
    BoxAnswer yes(wxID_YES);
    command(ViewerMenuIds::clear_documents_cache);
    // The success box comes after the clearing, so waiting for the second title also makes sure
    // that the files have been dealt with.
    ASSERT_TRUE(pump_until([&] { return yes.titles.size() == 2; }));
    EXPECT_EQ(yes.titles, (std::vector<std::string>{"Clear Documents Cache?", "Success"}));
    EXPECT_FALSE(std::filesystem::exists(home_data_path() / "cached.bin"));
}

// Puts first on PATH a program named xdg-open that notes what it was asked to open; PATH
// comes back when it goes.
class FakeOpener {
  public:
    FakeOpener() {
        const auto dir = make_temp_dir("opener");
        record_ = dir / "opened.txt";
        // The script appends its first argument as one line to the record file, so several
        // openings add up and none overwrites another.
        const auto program = write_file(
            dir / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record_.string() + "\"\n");
        // The program has to be executable, or the search along PATH would not start it.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir.string() + ":" + saved_).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", saved_.c_str(), 1); }
    // Waits until `count` files were opened; what was opened.
    std::vector<std::string> opened(std::size_t count) const {
        std::vector<std::string> lines;
        pump_until([&] {
            // The whole record is read again on each poll, so the lines from the previous one must
            // go first. If the wait times out, the lines found so far are returned, and the caller
            // has to compare them with what it expects.
            lines.clear();
            std::error_code ec;
            if (!std::filesystem::exists(record_, ec)) return false;
            std::istringstream in(read_file(record_));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines.size() >= count;
        });
        return lines;
    }

  private:
    // Created by the first opening, so it may not exist yet when opened() starts to poll.
    std::filesystem::path record_;
    std::string saved_;
};

TEST_F(MenusTest, TheHelpFilesAreShippedAndOpenWithTheDefaultApplication) {
    finalize();
    FakeOpener opener;
    BoxAnswer boxes(wxID_OK);
    command(ViewerMenuIds::documentation);
    command(ViewerMenuIds::license);
    command(ViewerMenuIds::contributors);
    const auto guide = userguide_path() / "en" / "lexivore.html";
    const auto license = resources_path() / "license.txt";
    const auto contributors = resources_path() / "contributors.txt";
    // Each file opens in a process of its own, so they may arrive in any order.
    auto opened = opener.opened(3);
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> expected{guide.string(), license.string(), contributors.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    // A file that failed to open would be told in a box, so an empty list means that all three
    // were started.
    EXPECT_TRUE(boxes.titles.empty());
    // Made at build time from the Markdown guide, and the licence's full text.
    const std::string html = read_file(guide);
    EXPECT_NE(html.find("<html"), std::string::npos);
    EXPECT_NE(html.find("Lexivore user guide</h1>"), std::string::npos) << html.substr(0, 400);
    const std::string text = read_file(license);
    EXPECT_EQ(text.find("GNU AFFERO GENERAL PUBLIC LICENSE"), 20u);
    EXPECT_NE(text.find("END OF TERMS AND CONDITIONS"), std::string::npos);
    EXPECT_FALSE(read_file(contributors).empty());
}

TEST_F(MenusTest, AFileThatCannotBeOpenedIsToldInABox) {
    using gui::book_viewer::HelpMenu;
    const auto dir = make_temp_dir("guides");
    write_file(dir / "en" / "lexivore.html", "<html></html>");
    write_file(dir / "fr" / "lexivore.html", "<html></html>");
    // The guide is taken from the language's own folder if there is one and from en otherwise: fr
    // has a folder here, pt_BR has none.
    EXPECT_EQ(HelpMenu::user_guide(dir, "fr"), dir / "fr" / "lexivore.html");
    EXPECT_EQ(HelpMenu::user_guide(dir, "pt_BR"), dir / "en" / "lexivore.html")
        << "no guide of its own";

    const auto missing = dir / "gone.txt";
    BoxAnswer boxes(wxID_OK);
    {
        // A working opener is in place, so the refusal can only come from the missing file and not
        // from the lack of a program.
        FakeOpener opener;
        EXPECT_FALSE(HelpMenu::open_shipped_file(*window, missing));
    }
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    ::setenv("PATH", make_temp_dir("empty").c_str(), 1);  // no xdg-open to start
    // The answer is kept in a variable so that PATH is restored before anything is checked.
    const bool opened = HelpMenu::open_shipped_file(*window, dir / "en" / "lexivore.html");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(boxes.titles, (std::vector<std::string>{"Error", "Error"}));
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[0],
              "The file " + missing.string() + " is missing, so it cannot be opened.");
    EXPECT_EQ(boxes.messages[1], "No application could be started to open " +
                                     (dir / "en" / "lexivore.html").string() + ".");
}

TEST_F(MenusTest, AboutShowsTheProgramsTextOverTheWindow) {
    finalize();
    BoxAnswer boxes(wxID_OK);
    command(ViewerMenuIds::about);
    EXPECT_EQ(boxes.titles, (std::vector<std::string>{"About Lexivore"}));
    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& text = boxes.messages[0];
    EXPECT_EQ(text, gui::book_viewer::HelpMenu::about_text());
    // With a start position of 0, rfind can match only at the very beginning, so this tests the
    // prefix.
    EXPECT_EQ(text.rfind("Lexivore\nVersion: ", 0), 0u) << text;
    EXPECT_NE(text.find("\nWebsite: https://"), std::string::npos);
    EXPECT_NE(text.find("\n\nThis program is free software"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "PURPOSE.\nFor further details, you can view the full licence from the help menu."));
}

TEST_F(MenusTest, TheOpenFilterLeadsWithEveryPatternThenOneEntryPerFormat) {
    const std::string filter = gui::book_viewer::MenubarProvider::_get_ebooks_wildcards();
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits the filter at its bars into descriptions and patterns in turn: "A|*.a|B|*.b" gives
    // four parts. The piece after the last bar is added below the loop, so a well-formed filter
    // has an even number of parts.
    for (std::size_t bar = filter.find('|'); bar != std::string::npos; bar = filter.find('|', start)) {
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    parts.push_back(filter.substr(start));
    ASSERT_EQ(parts.size() % 2, 0u) << filter;
    ASSERT_GE(parts.size(), 4u) << filter;
    EXPECT_EQ(parts[0].rfind("Supported document formats (", 0), 0u) << parts[0];
    std::string every;
    // Patterns stand at odd positions, and position 1 is the combined one under test, so
    // collecting starts at 3. With "*.a" at 3 and "*.b" at 5 the result is "*.a;*.b", in the same
    // order as the entries.
    for (std::size_t i = 3; i < parts.size(); i += 2) every += (every.empty() ? "" : ";") + parts[i];
    EXPECT_EQ(parts[1], every) << "the first entry holds every format's patterns";
    EXPECT_NE(parts[1].find("*.pdf"), std::string::npos);
    EXPECT_EQ(filter.find("||"), std::string::npos);
    EXPECT_NE(filter.back(), '|');
}

// Cancels file dialogs without showing them, and remembers what they asked.
class FileAnswer : public wxModalDialogHook {
public:
    // Active until it goes out of scope, like the other hooks. For a wxFileDialog, GetMessage is
    // the prompt and GetDirectory the folder it would start in.
    FileAnswer() { Register(); }
    int Enter(wxDialog* dialog) override {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (files == nullptr) return wxID_NONE;
        titles.push_back(files->GetMessage().utf8_string());
        folders.push_back(files->GetDirectory().utf8_string());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
    std::vector<std::string> titles;
    std::vector<std::string> folders;
};

TEST_F(MenusTest, OpenRemembersTheFolderAndOpensTheChosenFile) {
    finalize();
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    const auto dir = make_temp_dir("open");
    write_file(dir / "notes.txt", "Plain notes");
    // The path is given with leading spaces and a trailing line break, which must be trimmed
    // before the file is looked up.
    window->fileMenu->open_path("  " + (dir / "notes.txt").string() + "\n");
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    EXPECT_EQ(window->get_text_by_range(0, 11), U"Plain notes");
    // A provider newly made from the file is asked, so the folder must have been written out and
    // not just kept in memory.
    EXPECT_EQ(ConfigProviderFile().get<std::string>("history", "last_folder"), dir.string()) << "saved";

    FileAnswer answer;
    command(wxID_OPEN);
    config::conf()->set("history", "last_folder", (dir / "gone").string());
    command(wxID_OPEN);
    EXPECT_EQ(answer.titles, (std::vector<std::string>{"Select a document", "Select a document"}));
    EXPECT_EQ(answer.folders, (std::vector<std::string>{dir.string(), wxGetHomeDir().utf8_string()}))
        << "the remembered folder, then home for a folder that is gone";

    pump_events(200ms);  // the dialogs go first, as Open defers its opening
    BoxAnswer ok(wxID_OK);
    window->fileMenu->open_path((dir / "notes.unknown-format").string());
    EXPECT_EQ(ok.titles, (std::vector<std::string>{"Unsupported Document Format"}));
    // The notes file was open until now, yet after the refusal the reader holds no document.
    EXPECT_FALSE(window->reader()->ready());
}

TEST_F(MenusTest, ExitClosesTheDocumentAndTheWindow) {
    load(titled("Open"), book_uri("open"));
    ASSERT_TRUE(window->reader()->ready());
    std::size_t unloads = 0;
    auto unloaded = signals::reader_book_unloaded.connect([&] { ++unloads; }, window->reader());
    // The window is deleted on a later turn, and the weak reference tells when, without touching
    // freed memory.
    wxWeakRef<wxWindow> gone = window;
    command(wxID_EXIT);
    EXPECT_GE(unloads, 1u);
    ASSERT_TRUE(pump_until([&] { return gone.get() == nullptr; }));
    // Keeps TearDown from destroying a window that is already gone.
    window = nullptr;
}

// Picks `path` in the file dialogs without showing them, and remembers what they asked.
class FilePick : public wxModalDialogHook {
public:
    explicit FilePick(std::filesystem::path path) : path(std::move(path)) { Register(); }
    int Enter(wxDialog* dialog) override {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (files == nullptr) return wxID_NONE;
        asked.push_back(files->GetMessage().utf8_string() + " | " +
                        files->GetWildcard().utf8_string());
        // The code that opened the dialog reads the path from it afterwards, so the path must be
        // set before wxID_OK is returned.
        files->SetPath(wxString::FromUTF8(path.string()));
        // The toolkit's chooser takes the file once it has read its folder, a few turns later.
        pump_until([files] { return !files->GetPath().empty(); }, 3s);
        // Returned even if the wait ran out, so a dialog that did not take the path shows up later
        // as a failed check.
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
    std::filesystem::path path;
    std::vector<std::string> asked;
};

// A ".qrd" file as the other reader leaves it: a "shelf" table whose "book.json" row holds the
// book's path and reading position.
std::filesystem::path make_qrd(const std::filesystem::path& file, const std::string& book_json) {
    // The connection closes when the function returns, so the file is complete before the importer
    // opens it.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE shelf (key TEXT PRIMARY KEY, value TEXT)");
    SQLite::Statement insert(db, "INSERT INTO shelf (key, value) VALUES ('book.json', ?)");
    // Binding the JSON text as a value means that the quotes inside it need no escaping in the
    // SQL.
    insert.bind(1, book_json);
    insert.exec();
    return file;
}

TEST_F(MenusTest, ImportQrdOpensTheBookAtItsPositionAndRefusesACorruptFile) {
    finalize();
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    const auto dir = make_temp_dir("qrd");
    const auto book = write_file(dir / "novel.txt", "Chapter one.\nThe story goes on here.\n");
    // fmt turns each doubled brace into a single one and fills only the plain pair, with the
    // book's path. Position 17 is the s of "story": 12 characters in the first sentence, the line
    // break, then "The" and a space.
    const auto qrd = make_qrd(
        dir / "novel.qrd",
        fmt::format(R"({{"title": "Novel", "current_position": 17, "original_path": "{}"}})",
                    book.string()));
    {
        FilePick pick(qrd);
        command(gui::book_viewer::ImportMenuIds::qread);
        EXPECT_EQ(pick.asked, (std::vector<std::string>{"Import QRD file | *.qrd"}));
        ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }))
            << "the book did not open";
    }
    EXPECT_EQ(window->reader()->document()->uri().path, book.string());
    EXPECT_TRUE(pump_until([&] { return window->get_insertion_point() == 17; }))
        << "caret at " << window->get_insertion_point();

    // Not a database at all: the box says so and the open book stays.
    const auto corrupt = write_file(dir / "corrupt.qrd", "QRD? Not a database.\n");
    // Each of the two hooks answers wxID_NONE to the other's kind of dialog, so both can be
    // active: this one picks the file, the next takes the error box.
    FilePick pick(corrupt);
    BoxAnswer ok(wxID_OK);
    command(gui::book_viewer::ImportMenuIds::qread);
    pump_events(200ms);
    EXPECT_EQ(ok.titles, (std::vector<std::string>{"Failed to import QRD file"}));
    EXPECT_EQ(ok.messages, (std::vector<std::string>{"The QRD file could not be imported"}));
    // The import failed before any book was opened, so the novel from the first half is still
    // there.
    EXPECT_EQ(window->reader()->document()->uri().path, book.string());
}

TEST_F(MenusTest, ClosingRightAfterACaretMoveLeavesAnEmptyWindow) {
    finalize();
    const auto path = make_temp_dir("close-after-move") / "moved.pdf";
    PdfSpec spec;
    spec.pages = numbered_pages(30);
    write_file(path, make_pdf(spec));
    window->open_uri(document::DocumentUri::from_filename(path.string()));
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    // No event between the move and the close: its scroll is still pending in the toolkit.
    window->reader()->go_to_page(5, 2);
    window->set_insertion_point(2, false);
    window->unloadCurrentEbook();
    // Runs whatever the caret move left queued, now that the window no longer has a document.
    pump_events();
    EXPECT_TRUE(window->is_empty());
    EXPECT_FALSE(window->reader()->ready());
}

}  // namespace
}  // namespace lexivore::testing
