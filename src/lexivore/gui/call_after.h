// Deferring work to the GUI thread from anywhere. Widgets are touched on the GUI thread only;
// code on other threads hands its GUI work over through here.
#pragma once

#include <functional>

namespace lexivore::gui {

// Runs `fn` on the GUI thread's next turn of the event loop (also when called on the GUI
// thread). Does nothing once the application object is gone. An exception thrown by `fn` is
// logged and goes no further.
void call_after(std::function<void()> fn);

bool is_gui_thread();

}  // namespace lexivore::gui
