/*
 * Builds services one at a time, keeps those that register, and passes the main window's requests
 * on to them. A service enters the list after its check, construction, post_init and configuration
 * merge have gone through, so look-ups made during its own post_init do not find it yet. New
 * services go to the front, and that order settles look-ups by name, clashing shortcuts and the
 * order of shutdown. Gathering of GUI items skips services without a GUI, while look-up and
 * shutdown include them.
 */
#include "lexivore/service/service_handler.h"

#include <algorithm>
#include <exception>

#include "lexivore/config/config_provider.h"
#include "lexivore/config/config_spec.h"
#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"

namespace lexivore::service {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("service");
    return *logger;
}

// Throws when no configuration is set up, which makes register_service leave the service out. The
// text is parsed before the merge starts, so a parse error changes nothing in the provider.
void merge_config_sections(const std::string& spec_text) {
    auto provider = config::conf();
    if (!provider) throw RuntimeError("The configuration is not set up");
    provider->merge_spec(config::ConfigSpec::parse(spec_text));
    provider->validate_and_write();
}
}  // namespace

ServiceHandler::ServiceHandler(View* view, EBookReader* reader) : view_(view), reader_(reader) {
    shutdown_connection_ = signals::app_shuttingdown.connect(
        [this](signals::Sender sender) { on_shutdown(sender); });
}

ServiceHandler::~ServiceHandler() {
    shutdown_connection_.disconnect();
    // connections_ is a member of the base class and would outlive the derived service's own
    // members. Clearing it first keeps a signal from reaching a half-destroyed service.
    for (auto& service : services_) service->connections().clear();
    services_.clear();
}

void ServiceHandler::register_services(const std::vector<ServiceClass>& classes) {
    log().info("Registering services.");
    for (const auto& service_class : classes) register_service(service_class);
}

void ServiceHandler::register_service(const ServiceClass& service_class) {
    log().info("Registering service: {}.", service_class.name);
    std::unique_ptr<LexivoreService> service;
    try {
        // An empty check function counts as available.
        if (service_class.check && !service_class.check()) {
            log().error("Service {} check returned false. Skipping registration.",
                        service_class.name);
            return;
        }
        service = service_class.construct(view_, reader_);
        service->post_init();
        if (auto spec = service->config_spec()) merge_config_sections(*spec);
        services_.insert(services_.begin(), std::move(service));
    } catch (const std::exception& error) {
        // Receivers it connected before failing must never fire.
        if (service) service->connections().clear();
        service.reset();
        log_exception(log(), "Failed to register service " + service_class.name, error);
        // The rethrow also leaves the loop of register_services, so in debug mode the classes
        // after the failing one are not registered.
        if (app.debug) throw;
    }
}

LexivoreService* ServiceHandler::get_service(std::string_view name) const {
    for (const auto& service : services_) {
        if (service->name() == name) return service.get();
    }
    return nullptr;
}

void ServiceHandler::process_menubar(
    wxMenuBar* menubar, const std::function<void(const std::optional<MenubarEntry>&)>& consume) {
    for (const auto& service : services_) {
        // An answer without a menu is handed on too, so `consume` must accept an empty optional.
        if (service->has_gui()) consume(service->process_menubar(menubar));
    }
}

// The item's operator< decides what counts as equal: two separators with order 30 and no text
// become one, while the same label with orders 10 and 20 stays as two entries, 10 first.
template <class Item, class Get>
std::set<Item> ServiceHandler::gather(Get get) {
    std::set<Item> items;
    for (const auto& service : services_) {
        if (!service->has_gui()) continue;
        for (auto& item : get(*service)) items.insert(std::move(item));
    }
    return items;
}

std::set<ContextMenuItem> ServiceHandler::get_contextmenu_items() {
    return gather<ContextMenuItem>([](LexivoreService& s) { return s.get_contextmenu_items(); });
}

std::set<ToolbarItem> ServiceHandler::get_toolbar_items() {
    return gather<ToolbarItem>([](LexivoreService& s) { return s.get_toolbar_items(); });
}

std::set<SettingsPageEntry> ServiceHandler::get_settings_panels() {
    return gather<SettingsPageEntry>([](LexivoreService& s) { return s.get_settings_panels(); });
}

std::set<int> ServiceHandler::get_stateful_menu_ids() const {
    std::set<int> ids;
    for (const auto& service : services_) {
        if (!service->has_gui()) continue;
        if (auto own = service->stateful_menu_ids()) ids.insert(own->begin(), own->end());
    }
    return ids;
}

std::map<int, std::string> ServiceHandler::get_keyboard_shortcuts() {
    std::map<int, std::string> shortcuts;
    // Newest first, each overwriting: the oldest service's entry is the one left.
    for (const auto& service : services_) {
        if (!service->has_gui()) continue;
        for (auto& [id, accelerator] : service->get_keyboard_shortcuts()) {
            shortcuts[id] = std::move(accelerator);
        }
    }
    return shortcuts;
}

// The second handler catches what does not derive from std::exception; without it such a throw
// would end the loop and the older services would get no shutdown.
void ServiceHandler::on_shutdown(signals::Sender) {
    for (const auto& service : services_) {
        try {
            service->shutdown();
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to shut down service " + std::string(service->name()),
                          error);
        } catch (...) {
            log().error("Failed to shut down service {}: unknown error", service->name());
        }
    }
}

}  // namespace lexivore::service
