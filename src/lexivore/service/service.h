// The base of every service: a plug-in built once at start-up with the main window, which hooks
// itself into the view and the named signals, brings its own configuration sections and adds
// items to the window's menus, toolbar, context menu, preferences and keyboard shortcuts.
//
// A service connects its receivers through `connect` only: the connections belong to the
// service and are dropped with it, also when its registration fails halfway.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/service/contributions.h"
#include "lexivore/signals.h"

class wxMenuBar;

namespace lexivore {
class EBookReader;
}
namespace lexivore::gui::book_viewer {
class BookViewerWindow;
}

namespace lexivore::service {

using View = gui::book_viewer::BookViewerWindow;

class LexivoreService {
public:
    // Class-level availability: whether the service can run on this machine. A service class
    // hides this with its own static check.
    static bool check() { return true; }

    LexivoreService(View* view, EBookReader* reader) : view(view), reader(reader) {}
    virtual ~LexivoreService() = default;
    LexivoreService(const LexivoreService&) = delete;
    LexivoreService& operator=(const LexivoreService&) = delete;

    // The look-up name, unique among services.
    virtual std::string_view name() const = 0;
    // Only services with a GUI take part in the window's menus, toolbar and the like.
    virtual bool has_gui() const { return false; }
    // The service's own configuration sections in the spec language of the configuration.
    virtual std::optional<std::string> config_spec() const { return std::nullopt; }
    // Menu items enabled only while a document is open.
    virtual std::optional<std::set<int>> stateful_menu_ids() const { return std::nullopt; }

    // The service's set-up, run once right after construction and before its configuration
    // sections are merged.
    virtual void post_init() {}

    // Once, while the main window finishes its GUI; may change existing menus and may answer a
    // new top-level menu.
    virtual std::optional<MenubarEntry> process_menubar(wxMenuBar* menubar) {
        (void)menubar;
        return std::nullopt;
    }
    // Each time the content view's context menu opens.
    virtual std::vector<ContextMenuItem> get_contextmenu_items() { return {}; }
    // Once, while the toolbar is built.
    virtual std::vector<ToolbarItem> get_toolbar_items() { return {}; }
    // When the preferences dialog opens.
    virtual std::vector<SettingsPageEntry> get_settings_panels() { return {}; }
    // Command id -> accelerator text ("Ctrl-F4"); once, when the accelerator table is built.
    virtual std::map<int, std::string> get_keyboard_shortcuts() { return {}; }

    // On "app/shuttingdown"; may be called twice.
    virtual void shutdown() {}

    signals::ConnectionSet& connections() { return connections_; }

    View* const view;
    EBookReader* const reader;

protected:
    // Connects a receiver owned by this service.
    template <class Sig, class F>
    void connect(const Sig& signal, F&& receiver, signals::Sender sender = signals::kAnySender) {
        connections_.add(signal.connect(std::forward<F>(receiver), sender));
    }

private:
    signals::ConnectionSet connections_;
};

// A service class as the handler sees it: name, availability check and constructor.
struct ServiceClass {
    std::string name;
    std::function<bool()> check;
    std::function<std::unique_ptr<LexivoreService>(View*, EBookReader*)> construct;
};

// The class entry of a service type with a static `service_name`, a static `check` (inherited
// when not its own) and a (view, reader) constructor.
template <class T>
ServiceClass service_class() {
    return ServiceClass{std::string(T::service_name), [] { return T::check(); },
                        [](View* view, EBookReader* reader) -> std::unique_ptr<LexivoreService> {
                            return std::make_unique<T>(view, reader);
                        }};
}

}  // namespace lexivore::service
