// Registers the services, merges their configuration sections, gathers their GUI items and
// shuts them down. One per main window, reached as the application object's service_handler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/service/contributions.h"
#include "lexivore/service/service.h"
#include "lexivore/signals.h"

namespace lexivore::service {

class ServiceHandler {
public:
    // Connects on_shutdown to "app/shuttingdown" for the handler's life.
    ServiceHandler(View* view, EBookReader* reader);
    // Disconnects every service before destroying any, newest first.
    ~ServiceHandler();
    ServiceHandler(const ServiceHandler&) = delete;
    ServiceHandler& operator=(const ServiceHandler&) = delete;

    // Logs "Registering services." and registers each class in list order.
    void register_services(const std::vector<ServiceClass>& classes);
    // Check, construction, post_init, merge of the configuration sections with validation and
    // rewrite of the file; then the service goes first in the list. A failure at any step is
    // logged and leaves the service out, with every connection it made dropped; in debug mode
    // the failure is raised instead.
    void register_service(const ServiceClass& service_class);

    // The newest registered service of that name, or none.
    LexivoreService* get_service(std::string_view name) const;
    template <class T>
    T* get_service_as(std::string_view name) const {
        return dynamic_cast<T*>(get_service(name));
    }

    // Newest first.
    const std::vector<std::unique_ptr<LexivoreService>>& registered_services() const {
        return services_;
    }

    // For each GUI service, newest first: calls its process_menubar, then hands the answer to
    // `consume` before asking the next one.
    void process_menubar(wxMenuBar* menubar,
                         const std::function<void(const std::optional<MenubarEntry>&)>& consume);
    // Unions of the GUI services' items; equal entries collapse.
    std::set<ContextMenuItem> get_contextmenu_items();
    std::set<ToolbarItem> get_toolbar_items();
    std::set<SettingsPageEntry> get_settings_panels();
    std::set<int> get_stateful_menu_ids() const;
    // For one id the oldest service's entry wins.
    std::map<int, std::string> get_keyboard_shortcuts();

    // Calls every service's shutdown, newest first; one failing does not stop the others.
    void on_shutdown(signals::Sender sender = signals::kAnySender);

    View* view() const { return view_; }
    EBookReader* reader() const { return reader_; }

private:
    template <class Item, class Get>
    std::set<Item> gather(Get get);

    View* view_;
    EBookReader* reader_;
    std::vector<std::unique_ptr<LexivoreService>> services_;
    signals::Connection shutdown_connection_;  // last: dropped first
};

}  // namespace lexivore::service
