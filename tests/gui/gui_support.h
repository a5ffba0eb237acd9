// The GUI test program runs every test inside the application's main loop; these helpers turn
// the loop while a test waits for the GUI.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/modalhook.h>
#include <wx/window.h>

namespace lexivore::testing {

// Serves GUI events (deferred calls, idle work, pending deletions) for `duration`.
void pump_events(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

// Serves GUI events until `done` answers true or `timeout` passes; answers `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Settings and a reader database of their own in a new temporary folder (named after
// `prefix`), as start-up makes them; returns the folder.
std::filesystem::path use_fresh_settings_and_database(const std::string& prefix);

// Shows `window`, raises it and waits until it is on screen and has the keyboard focus.
bool show_and_focus(wxWindow* window, wxWindow* focus = nullptr);

// The centre of `window` in screen coordinates.
wxPoint screen_centre(wxWindow* window);

// While one lives, an exception escaping an event handler is recorded here instead of failing
// the running test.
class ExpectMainLoopErrors {
public:
    ExpectMainLoopErrors();
    ~ExpectMainLoopErrors();
    const std::vector<std::string>& errors() const;
};

// Answers the modal dialogs the code under test shows; a dialog the answer does not take
// (wxID_NONE) is shown for real.
class AnswerDialogs : public wxModalDialogHook {
public:
    explicit AnswerDialogs(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) { Register(); }
    int Enter(wxDialog* dialog) override { return answer_(dialog); }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*)> answer_;
};

// A real left click (through the X server) at a screen point.
void click_at(wxPoint point);

}  // namespace lexivore::testing
