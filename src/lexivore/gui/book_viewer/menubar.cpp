/*
 * Assembles the main window's commands from the core tables here and from what the services add.
 * The constructor creates the bar and the core menus; registerMenu can add more until doAddMenus
 * sorts them and hands the bar to the window. Toolbar and context menu are merged through ordered
 * sets, shortcuts through a map keyed by command id. A shortcut arrives as a command without an
 * origin, and ShortcutGate turns it into a click on the matching menu item. The destructor reads
 * menus_added_ to tell whether bar and menus are still its own to delete.
 */
#include "lexivore/gui/book_viewer/menubar.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <wx/prntbase.h>  // the zoom tools' ids
#include <wx/accel.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "lexivore/document/base_document.h"
#include "lexivore/gui/app_icons.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/document_menu.h"
#include "lexivore/gui/book_viewer/file_menu.h"
#include "lexivore/gui/book_viewer/help_menu.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/search_menu.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"

namespace lexivore::gui::book_viewer {

namespace {
// The static pointer keeps the logger alive, so the reference stays valid, and the lookup happens
// once, at the first message.
spdlog::logger& log() {
    static const auto logger = get_logger("gui.menubar");
    return *logger;
}

// An icon that throws is logged and an invalid image is passed over; both end in a blank bitmap of
// the same size, so the tool still appears with its label.
wxBitmap tool_bitmap(const std::string& icon) {
    try {
        const wxImage& image = app_icons(icon);
        if (image.IsOk()) return wxBitmap(image.Scale(16, 16, wxIMAGE_QUALITY_HIGH));
    } catch (const std::exception& error) {
        log().warn("No toolbar icon {}: {}", icon, error.what());
    }
    wxBitmap blank(16, 16);
    return blank;
}

// The accelerator table sends its commands to the window with no menu behind them: a command
// whose menu item is disabled would run, and a check item's event would say unchecked. Such a
// command goes through its menu item instead, as a click would; a disabled one rings the bell.
class ShortcutGate : public wxEvtHandler {
public:
    explicit ShortcutGate(BookViewerWindow& window) : window_(window) {
        // Bound without an id, so it sees every menu command that reaches the window's handler
        // chain.
        Bind(wxEVT_MENU, &ShortcutGate::on_command, this);
    }

private:
    void on_command(wxCommandEvent& event) {
        // Skipping lets the event travel on to the window's own handlers. It is the default for
        // each early return below and is withdrawn once a menu item is found to take over.
        event.Skip();
        // Menus, tools and the program's own commands name their origin.
        if (event.GetEventObject() != nullptr) return;
        wxMenuBar* bar = window_.GetMenuBar();
        wxMenuItem* item = bar != nullptr ? bar->FindItem(event.GetId()) : nullptr;
        // A command without an item passes on unchanged: Ctrl+T has none and reaches the binding
        // made in the MenubarProvider constructor.
        if (item == nullptr || item->IsSubMenu()) return;
        event.Skip(false);
        if (!item->IsEnabled()) {
            window_.notify_invalid_action();
            return;
        }
        // ProcessCommand toggles a check item and sends a fresh event that names its menu. The
        // origin test above lets that event through, so the gate does not loop.
        window_.ProcessCommand(item);
    }

    BookViewerWindow& window_;
};
}  // namespace

const std::map<int, std::string>& KEYBOARD_SHORTCUTS() {
    using Ids = BookRelatedMenuIds;
    static const std::map<int, std::string> table = {
        {FOCUS_TABLE_OF_CONTENTS, "Ctrl+T"},
        {wxID_OPEN, "Ctrl-O"},
        {wxID_NEW, "Ctrl-N"},
        {Ids::pin_document, "Ctrl-P"},
        {Ids::closeCurrentFile, "Ctrl-W"},
        {Ids::element_list, "Ctrl+F7"},
        {Ids::goToLine, "Ctrl-L"},
        {Ids::goToPage, "Ctrl-G"},
        {wxID_FIND, "Ctrl-F"},
        {Ids::findNext, "F3"},
        {Ids::findPrev, "Shift-F3"},
        {Ids::viewRenderedAsImage, "Ctrl-R"},
        {Ids::changeReadingMode, "Ctrl-Shift-M"},
        {wxID_PREFERENCES, "Ctrl-Shift-P"},
        {ViewerMenuIds::documentation, "F1"},
    };
    return table;
}

// An entry without an id is a separator. The gaps between the numbers leave room for service tools
// among the core ones.
std::vector<service::ToolbarItem> core_toolbar_items() {
    return {
        {0, "open", _("Open"), wxID_OPEN},
        {1, "", "", std::nullopt},
        {10, "search", _("Search"), wxID_FIND},
        {20, "reading_mode", _("Mode"), BookRelatedMenuIds::changeReadingMode},
        {32, "", "", std::nullopt},
        {60, "zoom_out", _("Small"), wxID_PREVIEW_ZOOM_OUT},
        {70, "zoom_in", _("Big"), wxID_PREVIEW_ZOOM_IN},
        {71, "", "", std::nullopt},
    };
}

std::vector<service::ContextMenuItem> core_contextmenu_items(bool can_render) {
    std::vector<service::ContextMenuItem> items = {
        {10, _("&Go To Page...\tCtrl-G"), _("Jump to a page"), BookRelatedMenuIds::goToPage},
        {20, _("&Find in Document...\tCtrl-F"), _("Search this document."), wxID_FIND},
        {21, "", "", std::nullopt},
    };
    // Without rendering support the entry is left out, not shown disabled.
    if (can_render) {
        items.push_back({30, _("&Render Page...\tCtrl-R"), _("View a fully rendered version of this page."),
                         BookRelatedMenuIds::viewRenderedAsImage});
    }
    return items;
}

MenubarProvider::MenubarProvider(BookViewerWindow& window)
    : window_(window), menu_bar_(new wxMenuBar), shortcut_gate_(std::make_unique<ShortcutGate>(window)) {
    window_.menuBar = menu_bar_;
    // The window does not own a pushed handler. The unique_ptr does, and the destructor must
    // unlink it before it is freed.
    window_.PushEventHandler(shortcut_gate_.get());
    window_.contentTextCtrl->Bind(EVT_CONTEXTMENU_REQUESTED, &MenubarProvider::on_context_menu, this);
    window_.fileMenu = new FileMenu(window_);
    window_.documentMenu = new DocumentMenu(window_);
    window_.searchMenu = new SearchMenu(window_);
    window_.helpMenu = new HelpMenu(window_);
    // The numbers set the order on the bar, which differs from the order of creation: Search (5)
    // comes before Document (10). A menu registered with 50 would land between Document and Help.
    menus_ = {{0, window_.fileMenu, _("&File")},
              {5, window_.searchMenu, _("&Search")},
              {10, window_.documentMenu, _("&Document")},
              {100, window_.helpMenu, _("&Help")}};
    window_.Bind(wxEVT_MENU, [this](wxCommandEvent&) { window_.tocTreeCtrl->SetFocus(); }, FOCUS_TABLE_OF_CONTENTS);
    window_.Bind(wxEVT_CLOSE_WINDOW, &MenubarProvider::onClose, this);
}

MenubarProvider::~MenubarProvider() {
    // Must come first: the gate is freed with this object, and the window would otherwise keep a
    // dangling handler in its chain.
    window_.RemoveEventHandler(shortcut_gate_.get());
    // A bar the window never took is ours; a taken one outlives us, so its menus stop listening.
    if (!menus_added_) {
        // The bar holds none of these menus before doAddMenus, so they are deleted one by one,
        // those from registerMenu included.
        for (const auto& entry : menus_) delete entry.menu;
        delete menu_bar_;
        window_.menuBar = nullptr;
    } else {
        window_.fileMenu->stop_receiving();
    }
    window_.fileMenu = nullptr;
    window_.documentMenu = nullptr;
    window_.searchMenu = nullptr;
    window_.helpMenu = nullptr;
}

// Call it before doAddMenus, which fills the bar only once. Until then this object owns the menu.
void MenubarProvider::registerMenu(int order, wxMenu* menu, const std::string& label) {
    menus_.push_back({order, menu, label});
}

void MenubarProvider::doAddMenus() {
    // A second call would append menus that the bar already holds.
    if (menus_added_) return;
    menus_added_ = true;
    std::stable_sort(menus_.begin(), menus_.end());
    for (const auto& entry : menus_) menu_bar_->Append(entry.menu, to_wx(entry.label));
    window_.SetMenuBar(menu_bar_);
}

std::vector<wxAcceleratorEntry> MenubarProvider::_set_menu_accelerators() {
    // Works on a copy, so the services' entries do not alter the shared core table.
    std::map<int, std::string> shortcuts = KEYBOARD_SHORTCUTS();
    if (auto* services = window_.services()) {
        for (const auto& [id, text] : services->get_keyboard_shortcuts()) shortcuts[id] = text;
    }
    std::vector<wxAcceleratorEntry> entries;
    for (const auto& [id, text] : shortcuts) {
        wxAcceleratorEntry entry;
        // FromString supplies only the flags and the key, so the entry is built again below with
        // its command id. A text that cannot be parsed costs that one shortcut, not the table.
        if (!entry.FromString(to_wx(text))) {
            log().warn("Cannot parse the accelerator {} of command {}", text, id);
            continue;
        }
        entries.emplace_back(entry.GetFlags(), entry.GetKeyCode(), id);
    }
    window_.SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
    return entries;
}

void MenubarProvider::build_toolbar() {
    wxToolBar* toolbar = window_.toolbar;
    if (toolbar == nullptr) return;
    // A set keeps the first of two entries that compare equal. The core tools go in first, so they
    // win here, unlike with shortcuts, where the service's text replaces the core one.
    std::set<service::ToolbarItem> merged;
    for (auto& item : core_toolbar_items()) merged.insert(std::move(item));
    if (auto* services = window_.services()) {
        for (const auto& item : services->get_toolbar_items()) merged.insert(item);
    }
    toolbar->SetToolBitmapSize(wxSize(16, 16));
    for (const auto& item : merged) {
        if (item.is_separator()) {
            toolbar->AddSeparator();
        } else {
            toolbar->AddTool(*item.id, to_wx(item.label), tool_bitmap(item.icon), to_wx(item.label));
        }
    }
    // Tools added to a wxToolBar take effect only after Realize, so it follows the last AddTool.
    toolbar->Realize();
}

void MenubarProvider::onClose(wxCloseEvent& event) {
    try {
        // The document is unloaded while the window still exists. If that throws, the error is
        // logged and _Exit ends the process with status 1, running no static destructors or atexit
        // handlers.
        window_.unloadCurrentEbook();
        window_.Destroy();
        event.Skip();
    } catch (const std::exception& error) {
        log_exception(log(), "An unhandled error was occurred while exiting Lexivore", error);
        std::_Exit(1);
    }
}

std::unique_ptr<wxMenu> MenubarProvider::get_content_text_ctrl_context_menu() {
    EBookReader& reader = *window_.reader();
    const bool open = reader.ready();
    std::set<service::ContextMenuItem> merged;
    // document() is asked only when the reader is ready; the && keeps it from being used with
    // nothing open.
    for (auto& item : core_contextmenu_items(open && reader.document()->can_render_pages())) {
        merged.insert(std::move(item));
    }
    if (auto* services = window_.services()) {
        for (const auto& item : services->get_contextmenu_items()) merged.insert(item);
    }
    auto menu = std::make_unique<wxMenu>();
    for (const auto& item : merged) {
        if (item.is_separator()) {
            menu->AppendSeparator();
        } else {
            menu->Append(*item.id, to_wx(item.label), to_wx(item.help));
        }
    }
    // With no document open the menu keeps its shape, but its entries are disabled, those of the
    // services too.
    if (!open) {
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (!item->IsSeparator()) item->Enable(false);
        }
    }
    return menu;
}

void MenubarProvider::on_context_menu(ContextMenuEvent&) {
    auto menu = get_content_text_ctrl_context_menu();
    wxTextCtrl* content = window_.contentTextCtrl;
    // The caret position is relative to the text control while PopupMenu expects window
    // coordinates, hence the way through screen coordinates. The unique_ptr keeps the menu alive
    // until PopupMenu returns.
    const wxPoint at = content->PositionToCoords(content->GetInsertionPoint());
    // A caret the control cannot place (scrolled away) leaves the menu at the pointer.
    window_.PopupMenu(menu.get(), at == wxDefaultPosition ? wxDefaultPosition
                                                          : window_.ScreenToClient(content->ClientToScreen(at)));
}

// A wildcard is a row of description|patterns pairs. Formats A (*.a) and B (*.b, *.c) give
// "Supported document formats (*.a *.b *.c)|*.a;*.b;*.c|A|*.a|B|*.b;*.c".
std::string MenubarProvider::_get_ebooks_wildcards() {
    std::vector<std::string> entries;
    std::vector<std::string> all;
    for (const auto& info : EBookReader::get_document_format_info()) {
        // A format without file patterns cannot be chosen in the dialog.
        if (info->is_internal || info->extensions.empty()) continue;
        std::string exts;
        for (const auto& pattern : info->extensions) {
            if (!exts.empty()) exts += ';';
            exts += pattern;
            all.push_back(pattern);
        }
        entries.push_back(fmt::format("{}|{}|", _(info->name), exts));
    }
    // Bars stand only between parts, so the last entry gives up its closing one.
    if (!entries.empty()) entries.back().pop_back();
    std::string result = fmt::format("{} ({})|{}|", _("Supported document formats"), fmt::join(all, " "),
                                     fmt::join(all, ";"));
    for (const auto& entry : entries) result += entry;
    return result;
}

}  // namespace lexivore::gui::book_viewer
