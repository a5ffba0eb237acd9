// What services add to the main window's menus, toolbar, context menu and preferences. Each entry
// starts with its order number; the window merges them with its own entries and sorts ascending.
// Only pointers to toolkit types appear here: this header is used without the GUI library.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>

class wxMenu;
class wxWindow;

namespace lexivore::gui {
class SettingsPanel;
}

namespace lexivore::service {

// A top-level menu. Menus are sorted by order alone (std::stable_sort), so among equal numbers
// the order in which they were collected stays.
struct MenubarEntry {
    int order = 0;
    wxMenu* menu = nullptr;
    std::string label;

    friend bool operator<(const MenubarEntry& a, const MenubarEntry& b) { return a.order < b.order; }
};

// An entry of the content view's context menu; no id makes it a separator. The label may carry
// a tab and an accelerator ("&Bookmark\tCtrl-B").
struct ContextMenuItem {
    int order = 0;
    std::string label;
    std::string help;
    std::optional<int> id;

    bool is_separator() const { return !id.has_value(); }
    // The whole tuple decides; a missing id sorts first.
    friend bool operator<(const ContextMenuItem& a, const ContextMenuItem& b) {
        return std::tie(a.order, a.label, a.help, a.id) < std::tie(b.order, b.label, b.help, b.id);
    }
    friend bool operator==(const ContextMenuItem&, const ContextMenuItem&) = default;
};

// A toolbar tool: icon name of the icon table, label, command id; no id makes a separator.
struct ToolbarItem {
    int order = 0;
    std::string icon;
    std::string label;
    std::optional<int> id;

    bool is_separator() const { return !id.has_value(); }
    friend bool operator<(const ToolbarItem& a, const ToolbarItem& b) {
        return std::tie(a.order, a.icon, a.label, a.id) < std::tie(b.order, b.icon, b.label, b.id);
    }
    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

// Makes a page of the preferences dialog inside `parent`.
using SettingsPanelFactory = gui::SettingsPanel* (*)(wxWindow* parent);

// A page of the preferences dialog.
struct SettingsPageEntry {
    int order = 0;
    std::string icon;
    SettingsPanelFactory factory = nullptr;
    std::string label;

    friend bool operator<(const SettingsPageEntry& a, const SettingsPageEntry& b) {
        if (a.order != b.order) return a.order < b.order;
        if (a.icon != b.icon) return a.icon < b.icon;
        if (a.factory != b.factory) return std::less<SettingsPanelFactory>{}(a.factory, b.factory);
        return a.label < b.label;
    }
    friend bool operator==(const SettingsPageEntry&, const SettingsPageEntry&) = default;
};

}  // namespace lexivore::service
