// Keeping the session awake through the freedesktop screen saver's SimulateUserActivity.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lexivore::platforms {

// The session bus address when a session bus can be reached without starting one
// ($DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus).
std::optional<std::string> session_bus_address();

// Sends SimulateUserActivity to org.freedesktop.ScreenSaver on the bus at `address`, without
// waiting for any answer. The first poke connects on a thread of its own and is sent once the
// connection stands; with no address, or when the bus cannot be reached, pokes do nothing.
class ScreenSaverPoke {
public:
    explicit ScreenSaverPoke(std::optional<std::string> address);
    ~ScreenSaverPoke();
    ScreenSaverPoke(const ScreenSaverPoke&) = delete;
    ScreenSaverPoke& operator=(const ScreenSaverPoke&) = delete;

    void poke();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lexivore::platforms
