// Whether a screen reader runs, from the accessibility bus's org.a11y.Status ScreenReaderEnabled
// property on the session bus (set by the desktop when the user turns the screen reader on).
// The Linux backend is linux/screen_reader_status.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lexivore::platforms {

// Connects without blocking and then follows the property's changes; the answers arrive on the
// thread whose GLib main context was the default when it was made (the GUI thread). False until
// the first answer, and for good when the bus cannot be reached.
class ScreenReaderStatus {
public:
    // On the user's session bus.
    ScreenReaderStatus();
    explicit ScreenReaderStatus(std::optional<std::string> bus_address);
    ~ScreenReaderStatus();
    ScreenReaderStatus(const ScreenReaderStatus&) = delete;
    ScreenReaderStatus& operator=(const ScreenReaderStatus&) = delete;

    bool screen_reader_enabled() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lexivore::platforms
