// The main window's commands: the menu bar with the core and the services' top-level menus, the
// toolbar, the content view's context menu, the accelerator table and window closing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/service/contributions.h"

class wxCloseEvent;
class wxEvtHandler;
class wxMenu;
class wxMenuBar;
class wxAcceleratorEntry;

namespace lexivore::gui::book_viewer {

class BookViewerWindow;
class ContextMenuEvent;

// Command id -> accelerator text, as the toolkit's accelerator parser reads it.
const std::map<int, std::string>& KEYBOARD_SHORTCUTS();

// The core toolbar entries and context-menu entries; the Render Page entry only when `can_render`.
std::vector<service::ToolbarItem> core_toolbar_items();
std::vector<service::ContextMenuItem> core_contextmenu_items(bool can_render);

class MenubarProvider {
public:
    // Creates the menu bar and the core menus (File, Document, Search, Help, so that their load
    // handlers run in that order) and binds the context menu, TOC focusing and closing.
    explicit MenubarProvider(BookViewerWindow& window);
    ~MenubarProvider();
    MenubarProvider(const MenubarProvider&) = delete;
    MenubarProvider& operator=(const MenubarProvider&) = delete;

    // Adds a top-level menu.
    void registerMenu(int order, wxMenu* menu, const std::string& label);
    // Appends the registered menus to the menu bar sorted by order (equal orders keep their
    // registration order) and sets it on the window.
    void doAddMenus();
    // Core shortcuts with the services' laid over them (a service's entry wins), set on the
    // window. Answers the accelerator table's entries.
    std::vector<wxAcceleratorEntry> _set_menu_accelerators();
    // Core and service tools, sorted and realised.
    void build_toolbar();

    void onClose(wxCloseEvent& event);

    // The content view's context menu as it stands now; the caller owns it.
    std::unique_ptr<wxMenu> get_content_text_ctrl_context_menu();

    // The open dialog's filter: every format that is not internal, led by one entry for all.
    static std::string _get_ebooks_wildcards();

    const std::vector<service::MenubarEntry>& menus() const { return menus_; }

private:
    void on_context_menu(ContextMenuEvent& event);

    BookViewerWindow& window_;
    wxMenuBar* menu_bar_;
    // In front of the window's own handler: shortcut commands go through their menu item.
    std::unique_ptr<wxEvtHandler> shortcut_gate_;
    std::vector<service::MenubarEntry> menus_;
    bool menus_added_ = false;
};

}  // namespace lexivore::gui::book_viewer
