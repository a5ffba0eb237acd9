// Main of the GUI test program: a wx application whose main loop runs the tests, so that modal
// dialogs, deferred calls and timers behave as in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/utils/gui_thread_safe.h"
#include "support/test_env.h"

// An area's window tests may name its own child tasks (a compile definition of their program).
#ifdef LEXIVORE_GUI_TEST_CHILD_TASKS
void LEXIVORE_GUI_TEST_CHILD_TASKS();
#endif

namespace {

// This program is also the worker child of the searches its tests start.
void register_child_tasks() {
    lexivore::document::register_document_formats();
    lexivore::document::register_document_worker_tasks();
#ifdef LEXIVORE_GUI_TEST_CHILD_TASKS
    LEXIVORE_GUI_TEST_CHILD_TASKS();
#endif
}

std::vector<std::string>* expected_errors = nullptr;

void report_main_loop_error(const std::string& what) {
    if (expected_errors != nullptr) {
        expected_errors->push_back(what);
    } else {
        ADD_FAILURE() << "Exception in the main loop: " << what;
    }
}

class TestApp : public wxApp {
public:
    TestApp() { lexivore::utils::set_gui_application(this); }
    ~TestApp() override { lexivore::utils::set_gui_application(nullptr); }
    bool OnInit() override {
        // Tests make and destroy windows all the time; the loop must outlive every one.
        SetExitOnFrameDelete(false);
        return true;
    }
    // An escaped exception fails the running test and the loop goes on.
    bool OnExceptionInMainLoop() override {
        try {
            throw;
        } catch (const std::exception& e) {
            report_main_loop_error(e.what());
        } catch (...) {
            report_main_loop_error("unknown exception");
        }
        return true;
    }
    void OnUnhandledException() override { ADD_FAILURE() << "Unhandled exception"; }
};

// Closes what a test left open, so the next one starts clean.
class WindowSweeper : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        lexivore::testing::pump_events(std::chrono::milliseconds(20));
    }
};

}  // namespace

namespace lexivore::testing {

void pump_events(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
        if (wxTheApp != nullptr) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pump_events(std::chrono::milliseconds(5));
    }
    return true;
}

std::filesystem::path use_fresh_settings_and_database(const std::string& prefix) {
    const auto dir = make_temp_dir(prefix);
    config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
    database::DatabaseOptions options;
    options.path = dir / "database.sqlite";
    database::init_database(options);
    return dir;
}

bool show_and_focus(wxWindow* window, wxWindow* focus) {
    wxWindow* top = wxGetTopLevelParent(window);
    top->Show();
    top->Raise();
    if (!pump_until([&] { return top->IsShownOnScreen(); })) return false;
    pump_events(std::chrono::milliseconds(50));
    wxWindow* target = focus != nullptr ? focus : window;
    target->SetFocus();
    return pump_until([&] { return wxWindow::FindFocus() == target; });
}

wxPoint screen_centre(wxWindow* window) {
    const wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

ExpectMainLoopErrors::ExpectMainLoopErrors() { expected_errors = new std::vector<std::string>; }
ExpectMainLoopErrors::~ExpectMainLoopErrors() {
    delete expected_errors;
    expected_errors = nullptr;
}
const std::vector<std::string>& ExpectMainLoopErrors::errors() const { return *expected_errors; }

void click_at(wxPoint point) {
    wxUIActionSimulator sim;
    sim.MouseMove(point);
    pump_events(std::chrono::milliseconds(100));  // the pointer must have arrived
    sim.MouseClick();
}

}  // namespace lexivore::testing

int main(int argc, char** argv) {
    // The search and export tests start this program as their worker child.
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) return *code;
    lexivore::document::register_document_formats();
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "Cannot start the GUI (no display?)\n");
        return 2;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new WindowSweeper);
    // A wx assertion fails the running test instead of waiting on a dialog.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func,
                          const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << "wx assertion at " << file << ":" << line << " in " << func << ": "
                      << cond << " " << msg;
    });
    int result = 1;
    wxTheApp->CallAfter([&result] {
        result = RUN_ALL_TESTS();
        wxTheApp->ExitMainLoop();
    });
    wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
