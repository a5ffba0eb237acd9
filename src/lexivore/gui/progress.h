// A progress dialog that worker threads may drive: every operation only records state and hands
// the toolkit calls to the GUI thread, and updates closer than 0.7 s to the last accepted one are
// dropped before any cross-thread call is made.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

class wxWindow;

namespace lexivore {
class RepeatingTimer;
}

namespace lexivore::gui {

struct ProgressOps;

class RobustProgressDialog {
    friend struct ProgressOps;
    struct State;

public:
    static constexpr int ID_SKIP = 32000;
    static constexpr std::chrono::milliseconds kUpdateInterval{700};

    struct Options {
        int maxvalue = 100;
        bool modal = true;
        bool elapsed_time = true;
        bool remaining_time = true;
        bool estimated_time = false;
        bool auto_hide = true;
        bool can_hide = false;  // accepted; the dialog offers no hide button
        bool can_abort = false;
        std::function<void()> abort_callback;
    };

    // Any thread. The toolkit dialog is created on the GUI thread's next turn; `parent` nullptr
    // means the main window.
    RobustProgressDialog(wxWindow* parent, const wxString& title, const wxString& message,
                         Options options);
    RobustProgressDialog(wxWindow* parent, const wxString& title, const wxString& message)
        : RobustProgressDialog(parent, title, message, Options()) {}

    // Any thread.
    void Update(int value, const wxString& message = wxEmptyString);
    void Pulse(const wxString& message = wxEmptyString);
    void Dismiss();
    void set_abort_callback(std::function<void()> callback);
    bool WasCancelled() const;
    // Whether the toolkit dialog is there (created and not dismissed).
    bool exists() const;

    // The toolkit's style flags computed from the options.
    long style() const;

    // Pulses the dialog every `interval` from a timer thread while it lives, with its Cancel
    // button (and a hide button, if any) disabled; their former states come back at its end.
    // The dialog must exist when it is created.
    class PulseContinuously {
    public:
        PulseContinuously(RobustProgressDialog& dialog, const wxString& message,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(1500));
        ~PulseContinuously();
        PulseContinuously(const PulseContinuously&) = delete;
        PulseContinuously& operator=(const PulseContinuously&) = delete;

    private:
        struct Saved;
        std::shared_ptr<std::vector<Saved>> saved_;
        std::shared_ptr<State> state_;
        std::unique_ptr<RepeatingTimer> timer_;
    };

private:
    std::shared_ptr<State> state_;
};

}  // namespace lexivore::gui
