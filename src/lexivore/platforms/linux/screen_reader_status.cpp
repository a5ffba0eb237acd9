/*
 * Follows the desktop's screen reader flag over D-Bus without blocking the caller. The constructor
 * starts an asynchronous chain: on_connection stores the bus connection and starts the proxy,
 * on_proxy stores the proxy, and screen_reader_enabled then reads the proxy's cached property. The
 * callbacks hold only a weak reference to the shared State, so a late answer cannot touch an owner
 * that has gone.
 */
#include "lexivore/platforms/screen_reader_status.h"

#include <gio/gio.h>

#include "lexivore/logger.h"
#include "lexivore/platforms/linux/keep_awake.h"

namespace lexivore::platforms {

struct ScreenReaderStatus::State {
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* connection = nullptr;
    GDBusProxy* proxy = nullptr;

    ~State() {
        if (proxy) g_object_unref(proxy);
        if (connection) g_object_unref(connection);
        g_object_unref(cancellable);
    }
};

namespace {
using Handle = std::weak_ptr<ScreenReaderStatus::State>;

// Takes ownership of the error and frees it. Cancellation is expected when the owner is destroyed,
// so it is not logged.
void log_failure(const char* what, GError* error) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        get_logger("platforms.screen_reader")->debug("{}: {}", what, error ? error->message : "");
    }
    g_clear_error(&error);
}

void on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    // Frees the heap-allocated weak reference on every return path.
    std::unique_ptr<Handle> handle(static_cast<Handle*>(data));
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
    if (!proxy) return log_failure("No accessibility bus status", error);
    if (auto state = handle->lock()) {
        state->proxy = proxy;
    } else {
        // The owner has gone, so nobody else would release this new reference.
        g_object_unref(proxy);
    }
}

void on_connection(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Handle> handle(static_cast<Handle*>(data));
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    if (!connection) return log_failure("Cannot reach the session bus", error);
    auto state = handle->lock();
    if (!state) {
        g_object_unref(connection);
        return;
    }
    state->connection = connection;
    // The proxy keeps its copy of the properties up to date from the bus's change signals.
    g_dbus_proxy_new(connection, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.a11y.Bus", "/org/a11y/bus",
                     "org.a11y.Status", state->cancellable, on_proxy, handle.release());
}
}  // namespace

ScreenReaderStatus::ScreenReaderStatus() : ScreenReaderStatus(session_bus_address()) {}

ScreenReaderStatus::ScreenReaderStatus(std::optional<std::string> bus_address)
    : state_(std::make_shared<State>()) {
    if (!bus_address) return;
    // A connection of our own: the shared session connection ends the process when the bus goes.
    g_dbus_connection_new_for_address(
        bus_address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, state_->cancellable, on_connection, new Handle(state_));
}

// Pending operations still call back after this, with a cancelled error, which is how their
// handles get freed.
ScreenReaderStatus::~ScreenReaderStatus() { g_cancellable_cancel(state_->cancellable); }

bool ScreenReaderStatus::screen_reader_enabled() const {
    if (!state_->proxy) return false;
    // Answered from the proxy's cache, without a call over the bus. The result is a reference of
    // ours, or null while the property is unknown, which counts as off.
    GVariant* value = g_dbus_proxy_get_cached_property(state_->proxy, "ScreenReaderEnabled");
    if (!value) return false;
    const bool enabled = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return enabled;
}

}  // namespace lexivore::platforms
