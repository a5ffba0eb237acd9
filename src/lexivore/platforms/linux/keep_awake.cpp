/*
 * Tells the desktop's screen saver over D-Bus that the user is active. A poke with a live
 * connection sends at once; without one it records a pending request and starts a thread that
 * connects and then sends it, so the caller does not wait for the connection to be made. The mutex
 * in State guards what poke and that thread share, and messages are sent outside it on a reference
 * of their own. A failed attempt to connect turns later pokes off, while a connection that closes
 * afterwards is replaced on the next poke.
 */
#include "lexivore/platforms/linux/keep_awake.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "lexivore/logger.h"

namespace lexivore::platforms {

namespace {
void send_activity(GDBusConnection* connection) {
    // No callback: the message goes out flagged "no reply expected" and nothing waits for it;
    // no auto-start, so a missing screen saver is not launched.
    g_dbus_connection_call(connection, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                           "org.freedesktop.ScreenSaver", "SimulateUserActivity", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}
}  // namespace

std::optional<std::string> session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    // Never GIO's own fallback for a missing address: it may start a bus with dbus-launch.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        // With XDG_RUNTIME_DIR set to /run/user/1000 and a socket there, the result is
        // "unix:path=/run/user/1000/bus".
        const auto bus = std::filesystem::path(runtime) / "bus";
        std::error_code ec;
        if (std::filesystem::is_socket(bus, ec)) {
            // Characters such as a comma have a meaning in D-Bus addresses, so the path has to be
            // escaped.
            gchar* escaped = g_dbus_address_escape_value(bus.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

struct ScreenSaverPoke::State {
    std::optional<std::string> address;
    // Lets the destructor interrupt a connection attempt that is still blocking.
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::thread connector;
    GDBusConnection* connection = nullptr;
    // Set while a connector thread has been started for the current connection; poke clears it to
    // allow another.
    bool started = false;
    // Once set it stays set, and poke returns early from then on.
    bool failed = false;
    // A flag, not a count: three pokes during connecting lead to one message.
    bool pending = false;

    void connect() {
        set_current_thread_name("lexivore_keep_awake");
        GError* error = nullptr;
        // Unlike the shared session connection, this one does not end the process when the
        // bus goes away.
        GDBusConnection* made = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (!made) {
            get_logger("platforms.keep_awake")
                ->debug("Cannot reach the session bus: {}", error ? error->message : "");
            g_clear_error(&error);
            std::lock_guard lock(mutex);
            failed = true;
            return;
        }
        GDBusConnection* to_send = nullptr;
        {
            std::lock_guard lock(mutex);
            connection = made;
            // Publishing the connection and taking the pending request under one lock means that a
            // poke either leaves its request here or finds the connection. The extra reference
            // keeps it alive if poke drops the shared one before the send.
            if (std::exchange(pending, false)) to_send = G_DBUS_CONNECTION(g_object_ref(made));
        }
        if (to_send) {
            send_activity(to_send);
            g_object_unref(to_send);
        }
    }
};

ScreenSaverPoke::ScreenSaverPoke(std::optional<std::string> address)
    : state_(std::make_unique<State>()) {
    state_->address = std::move(address);
}

// The order matters: cancelling ends a blocking connect, joining makes sure the thread no longer
// uses State, and only then are the objects released.
ScreenSaverPoke::~ScreenSaverPoke() {
    g_cancellable_cancel(state_->cancellable);
    if (state_->connector.joinable()) state_->connector.join();
    if (state_->connection) g_object_unref(state_->connection);
    g_object_unref(state_->cancellable);
}

void ScreenSaverPoke::poke() {
    auto& s = *state_;
    GDBusConnection* connection = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (!s.address || s.failed) return;
        if (s.connection && g_dbus_connection_is_closed(s.connection)) {
            // The bus went away: connect anew on this poke.
            g_clear_object(&s.connection);
            // Joining with the mutex held cannot deadlock, because the thread takes its last lock
            // when it stores the connection. Locking added after that point in connect() would
            // break this.
            if (s.connector.joinable()) s.connector.join();
            s.started = false;
        }
        if (!s.connection) {
            s.pending = true;
            if (!s.started) {
                s.started = true;
                s.connector = std::thread([&s] {
                    // An exception leaving a thread function would end the process.
                    try {
                        s.connect();
                    } catch (...) {
                        // keeping awake is best effort
                    }
                });
            }
            return;
        }
        // Keeps the connection alive after the unlock, when another poke may release the shared
        // reference.
        connection = G_DBUS_CONNECTION(g_object_ref(s.connection));
    }
    send_activity(connection);
    g_object_unref(connection);
}

}  // namespace lexivore::platforms
