/*
 * Hands calls from any thread to the wxWidgets event loop through one shared application pointer.
 * A reader-writer lock guards that pointer: queueing and asking share it, while setting or
 * clearing the application takes it alone.
 */
#include "lexivore/utils/gui_thread_safe.h"

#include <exception>
#include <shared_mutex>

#include <wx/app.h>

#include "lexivore/logger.h"

namespace lexivore::utils {

namespace {
struct Guard {
    std::shared_mutex mutex;
    wxAppConsole* application = nullptr;
};

Guard& guard() {
    static auto* g = new Guard;  // worker threads may queue calls during exit
    return *g;
}
}  // namespace

void set_gui_application(wxAppConsole* application) {
    auto& g = guard();
    // Waits for calls that are being queued, so once this returns with null no thread is still
    // using the old application.
    std::unique_lock lock(g.mutex);
    g.application = application;
}

bool has_gui_application() {
    auto& g = guard();
    std::shared_lock lock(g.mutex);
    return g.application != nullptr;
}

void call_on_gui_thread(std::function<void()> fn) {
    if (!fn) return;
    auto& g = guard();
    // Held while queueing, so the application cannot be taken away halfway.
    std::shared_lock lock(g.mutex);
    // Without an application the call is dropped silently, not kept for later.
    if (g.application == nullptr) return;
    g.application->CallAfter([fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& error) {
            log_exception(*get_logger("utils"), "Error in a call deferred to the GUI thread", error);
        } catch (...) {
            get_logger("utils")->error("Unknown error in a call deferred to the GUI thread");
        }
    });
}

}  // namespace lexivore::utils
