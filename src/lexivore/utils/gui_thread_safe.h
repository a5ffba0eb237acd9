// Moving a call to the GUI thread. Widgets are touched on the GUI thread only; code on other
// threads (and code that must run after the current event) hands its call over through here.
#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

class wxAppConsole;

namespace lexivore::utils {

// The application object announces itself here when it is made and again (with none) before it
// goes away; calls are queued only in between.
void set_gui_application(wxAppConsole* application);
bool has_gui_application();

// Queues `fn` for the GUI thread's event loop and returns at once, also on the GUI thread itself
// (then it runs after the current event). Nothing happens once the application is gone. An
// error thrown by `fn` is logged and goes no further.
void call_on_gui_thread(std::function<void()> fn);

// The decorator: a callable that, called from any thread, queues `fn` with copies of its
// arguments and returns nothing.
template <class F>
auto gui_thread_safe(F fn) {
    return [fn = std::move(fn)](auto&&... args) {
        call_on_gui_thread(
            [fn, bound = std::make_tuple(std::decay_t<decltype(args)>(
                     std::forward<decltype(args)>(args))...)]() mutable { std::apply(fn, bound); });
    };
}

}  // namespace lexivore::utils
