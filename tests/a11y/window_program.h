// The frame of the window programs that the AT-SPI checks drive: the application registers for
// deferred GUI calls, prints "ready" once its windows are up, and quits when its standard input
// closes. A line read before that goes to `on_line`.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <wx/app.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::testing {

class A11yWindowApp : public wxApp {
public:
    A11yWindowApp() {
        utils::set_gui_application(this);
        gui::prepare_dialogs_for_screen_reader();
    }
    ~A11yWindowApp() override { utils::set_gui_application(nullptr); }

protected:
    // Call at the end of OnInit.
    void serve_until_input_ends(std::function<void(const std::string&)> on_line = {}) {
        std::thread([on_line = std::move(on_line)] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (on_line) on_line(line);
            }
            if (wxTheApp != nullptr) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        }).detach();
        CallAfter([] { std::cout << "ready" << std::endl; });
    }
};

}  // namespace lexivore::testing
