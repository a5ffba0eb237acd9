/*
 * Connects the update check and the installer flow to the wx GUI. A check runs on the shared
 * worker pool, started at start-up when due or from the Help menu; GuiCheckUi turns its outcome
 * into message boxes on the GUI thread, and a newer version goes on to perform_update. In test
 * builds with the hook on, that runs the installer with GuiInstallerUi and an environment of
 * callbacks; otherwise it shows a notice. Questions whose answer the flow needs block the worker
 * until the GUI replies.
 */
#include "lexivore/otau/gui/otau_service.h"

#include <unistd.h>

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/help_menu.h"
#include "lexivore/gui/progress.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/otau/update_check.h"
#include "lexivore/otau/update_installer.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/reader/reader.h"
#include "lexivore/runtime.h"
#include "lexivore/shell/other_instances.h"
#include "lexivore/test_hooks.h"
#include "lexivore/utils/gui_thread_safe.h"

#ifndef LEXIVORE_UPDATE_CHECK
// A build may define this as 0 beforehand to leave the service out. check() uses it as a value, so
// it has to expand to something that works in an expression.
#define LEXIVORE_UPDATE_CHECK 1
#endif

namespace lexivore::otau::gui {
namespace {
using lexivore::gui::to_wx;

// Runs `fn` on the GUI thread and waits for its answer; `fallback` when the application goes
// away first.
template <class R, class F>
R on_gui_and_wait(F fn, R fallback) {
    // The promise is shared because the queued call may outlive this function: one that still runs
    // after the fallback was returned must find the promise alive.
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    utils::call_on_gui_thread([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    // Waits in slices of 200 ms rather than without limit, since a closing application may never
    // run the queued call. Each slice without an answer checks whether the GUI still exists.
    while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (!utils::has_gui_application()) return fallback;
    }
    return answer.get();
}

// The texts are moved into the lambda, so the box doesn't depend on the caller's strings when it
// runs. No answer comes back; a flow that needs one goes through on_gui_and_wait.
void message_box(std::string text, std::string title, long style) {
    utils::call_on_gui_thread([text = std::move(text), title = std::move(title), style] {
        wxMessageBox(to_wx(text), to_wx(title), style, wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr);
    });
}

// Holds no state, and its lambdas don't capture it, so check_for_updates can keep one on the
// worker's stack for the length of a single check.
class GuiCheckUi final : public UpdateCheckUi {
public:
    void network_error() override {
        message_box(_("We couldn't access the internet right now. Please try again later."), _("Network Error"),
                    wxOK | wxICON_WARNING);
    }
    void content_error() override {
        message_box(_("We have faced a technical problem while checking for updates. Please try again later."),
                    _("Error Checking For Updates"), wxOK | wxICON_WARNING);
    }
    void no_update() override {
        message_box(_("Congratulations, you have already got the latest version of Lexivore.\nWe are working day "
                      "and night on making Lexivore better. The next version of Lexivore is on its way, so wait "
                      "for it. Rest assured, we will notify you when it is released."),
                    _("No Update"), wxOK | wxICON_INFORMATION);
    }
    void already_running() override {
        message_box(_("An update is already in progress."), _("Lexivore Update"), wxOK | wxICON_INFORMATION);
    }
    // The qualification picks the free function of this namespace. Unqualified, the name would
    // find this member, which would then call itself without end.
    void perform_update(const VersionInfo& info) override { gui::perform_update(info); }
};

// The installer runs only where the test hooks lead to it: elsewhere an update is only announced.
#ifdef LEXIVORE_TESTING
bool ask(std::string text, std::string title, long style) {
    // The fallback false stands for No: when the application ends before an answer, neither an
    // installation nor a repeated download starts.
    return on_gui_and_wait(
        [text = std::move(text), title = std::move(title), style] {
            return wxMessageBox(to_wx(text), to_wx(title), wxYES_NO | style,
                                wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr) == wxYES;
        },
        false);
}

// Null when there is no application, no top window, or a top window of another class, so callers
// must test the result.
lexivore::gui::book_viewer::BookViewerWindow* main_window() {
    return wxTheApp != nullptr
               ? dynamic_cast<lexivore::gui::book_viewer::BookViewerWindow*>(wxTheApp->GetTopWindow())
               : nullptr;
}

// Serves one installer run. dialog_ is null until show_progress, which is why the other progress
// methods test it; when a corrupted download is repeated, show_progress puts a new dialog in place
// of the dismissed one.
class GuiInstallerUi final : public UpdateInstallerUi {
public:
    bool confirm_update(const std::string& current, const std::string& upstream) override {
        return ask(fmt::format(fmt::runtime(_("A new update for Lexivore has been released.\nWould you like to "
                                              "download and install it?\nInstalled Version: {current}\nNew "
                                              "Version: {new}\n")),
                               fmt::arg("current", current), fmt::arg("new", upstream)),
                   _("Lexivore Update"), wxICON_INFORMATION);
    }
    void show_progress() override {
        lexivore::gui::RobustProgressDialog::Options options;
        // One above 100, so a download at 100 percent stays short of the maximum while extraction,
        // shown through pulse(), is still to come.
        options.maxvalue = 101;
        options.can_hide = true;
        options.can_abort = true;
        dialog_ = std::make_unique<lexivore::gui::RobustProgressDialog>(
            nullptr, to_wx(_("Downloading Update")),
            to_wx(_("Downloading update bundle") + std::string(26, ' ')), options);
    }
    void update_progress(int percentage, const std::string& message) override {
        if (dialog_) dialog_->Update(percentage, to_wx(message));
    }
    // The installer polls this after each progress record and once more when the download has
    // returned.
    bool was_aborted() override { return dialog_ && dialog_->WasCancelled(); }
    void pulse(const std::string& message) override {
        if (dialog_) dialog_->Pulse(to_wx(message));
    }
    void dismiss_progress() override {
        if (dialog_) dialog_->Dismiss();
    }
    void network_error() override {
        message_box(_("A network error was occured when trying to download the update.\nMake sure you are "
                      "connected to the internet, or try again at a later time."),
                    _("Network Error"), wxOK | wxICON_ERROR);
    }
    bool ask_retry_corrupted() override {
        return ask(_("The update file has been downloaded, but it has been corrupted during download.\nWould you "
                     "like to download the update file again?"),
                   _("Download Error"), wxICON_QUESTION);
    }
    void install_error() override {
        message_box(_("A problem has occured when installing the update.\nPlease check the logs for more info."),
                    _("Error installing update"), wxOK | wxICON_ERROR);
    }
    // Waits for the box to close, since the hand-over that follows ends the process and would take
    // an unread box with it. The answer carries no choice: lambda and fallback both give true.
    void download_completed() override {
        on_gui_and_wait(
            [] {
                wxMessageBox(to_wx(_("The update has been downloaded successfully, and it is ready to be "
                                     "installed.\nThe application will be restarted in order to complete the "
                                     "update process.\nClick the OK button to continue.")),
                             to_wx(_("Download Completed")), wxOK | wxICON_INFORMATION,
                             wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr);
                return true;
            },
            true);
    }

private:
    std::unique_ptr<lexivore::gui::RobustProgressDialog> dialog_;
};
#endif
}  // namespace

// In test builds the hook's answer replaces the normal conditions, so packaging and command-line
// mode don't count there.
bool OTAUService::check() {
    // Test builds (packaged copies included) never reach the real update host on their own.
    if constexpr (test_hooks::enabled) return test_hooks::otau_service();
    return LEXIVORE_UPDATE_CHECK && is_frozen() && !app.command_line_mode;
}

// With nothing stored, the check is on and the last time is 0, so a first start is due: the
// seconds since 1970 far exceed the interval. The check is quiet, yet a newer version is still
// shown.
void OTAUService::post_init() {
    const bool auto_check = config::get_or<bool>("general", "auto_check_for_updates", true);
    const double last = config::get_or<double>("general", "last_update_check", 0.0);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (is_update_check_due(auto_check, now, last)) check_for_updates(false);
}

// Inserts the item straight into the Help menu and returns no entry either way; without a view or
// a Help menu nothing is added.
std::optional<service::MenubarEntry> OTAUService::process_menubar(wxMenuBar* menubar) {
    (void)menubar;
    if (view == nullptr || view->helpMenu == nullptr) return std::nullopt;
    const int id = wxWindow::NewControlId();
    // Fifth place, or the end of a shorter menu: 7 items give position 4, 2 items give 2. Insert
    // needs a position no greater than the item count.
    const std::size_t position = std::min<std::size_t>(4, view->helpMenu->GetMenuItemCount());
    view->helpMenu->Insert(position, id, to_wx(_("&Check for updates")), to_wx(_("Update the application")));
    // The handler captures this, so the service has to live as long as the view can send menu
    // events. The new id limits it to this one item.
    view->Bind(wxEVT_MENU, [this](wxCommandEvent&) { check_for_updates(true); }, id);
    return std::nullopt;
}

// The job captures only verbose, so it doesn't touch the service. The address and the time are
// read when the job runs, not when it is submitted.
Future<void> OTAUService::check_for_updates(bool verbose) {
    return threaded_worker().submit([verbose] {
        GuiCheckUi ui;
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        check_for_updates_now(verbose, ui, update_info_url(), AppIdentity::version, now);
    });
}

// When reached through GuiCheckUi, check_for_updates_now is still holding its UpdateFlowGuard, so
// the same guard covers the installation.
void perform_update(const VersionInfo& info) {
#ifdef LEXIVORE_TESTING
    if (test_hooks::otau_service()) {
        GuiInstallerUi ui;
        InstallerEnvironment env;
        env.data_folder = data_path();
        env.app_folder = app_path();
        env.executable = executable_path();
        env.pid = ::getpid();
        // The hand-over belongs on the GUI thread because save_position works on the main window
        // and its reader.
        env.on_gui_thread = [](std::function<void()> fn) { utils::call_on_gui_thread(std::move(fn)); };
        env.save_position = [] {
            // With no main window, no reader or no document ready, nothing is saved and the
            // hand-over goes on.
            auto* window = main_window();
            if (window != nullptr && window->reader() != nullptr && window->reader()->ready()) {
                window->reader()->save_current_position(true);
            }
        };
        env.kill_other_instances = [] { shell::kill_other_running_instances(); };
        env.start_finisher = [](const std::vector<std::string>& argv) { platforms::spawn_detached(argv); };
        env.exit_process = [](int code) {
            // _exit skips the usual flushing of C streams and the static destructors, so the
            // streams are flushed by hand first.
            std::fflush(nullptr);
            ::_exit(code);
        };
        UpdateInstaller(ui, std::move(env)).perform_update(info);
        return;
    }
#endif
    // The format is a translated text known only at run time, hence fmt::runtime; the named
    // arguments let a translation put the versions in its own order.
    message_box(fmt::format(fmt::runtime(_("A new update for Lexivore is available.\n\tInstalled Version: "
                                           "{current}\n\tNew Version: {new}\nPlease check Lexivore's documentation "
                                           "to learn how to update your version of Lexivore")),
                            fmt::arg("current", AppIdentity::version), fmt::arg("new", info.version)),
                _("Update Available"), wxOK | wxICON_INFORMATION);
}

}  // namespace lexivore::otau::gui
