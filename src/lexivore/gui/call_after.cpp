/*
 * Thin wrappers that queue work for the GUI thread and identify the calling thread.
 */
#include "lexivore/gui/call_after.h"

#include <wx/thread.h>

#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::gui {

void call_after(std::function<void()> fn) { utils::call_on_gui_thread(std::move(fn)); }

bool is_gui_thread() { return wxThread::IsMain(); }

}  // namespace lexivore::gui
