#include "lexivore/gui/call_after.h"

#include <exception>

#include <wx/app.h>
#include <wx/thread.h>

#include "lexivore/logger.h"

namespace lexivore::gui {

void call_after(std::function<void()> fn) {
    wxAppConsole* app = wxTheApp;
    if (app == nullptr || !fn) return;
    app->CallAfter([fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            log_exception(*get_logger("gui"), "Error in a deferred GUI call", e);
        }
    });
}

bool is_gui_thread() { return wxThread::IsMain(); }

}  // namespace lexivore::gui
