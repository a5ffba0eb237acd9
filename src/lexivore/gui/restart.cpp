/*
 * Replaces the running program with a new process. It reads the open document from the main
 * window, turns it into arguments, starts the new process, and only then leaves the main loop and
 * destroys the windows. A failed start returns before anything here is torn down.
 */
#include "lexivore/gui/restart.h"

#include <exception>

#include <fmt/ranges.h>
#include <wx/app.h>
#include <wx/toplevel.h>

#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"

namespace lexivore::gui {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.restart");
    return *logger;
}
}  // namespace

// With debug set and no document the result is "--debug", "launcher", "--restarted", "/dev/null";
// the last argument is present in either case.
std::vector<std::string> restart_command_line(bool debug, const std::optional<std::string>& document) {
    std::vector<std::string> args;
    if (debug) args.emplace_back("--debug");
    args.emplace_back("launcher");
    args.emplace_back("--restarted");
    args.push_back(document.value_or("/dev/null"));
    return args;
}

void restart_application(bool debug, bool restore) {
    std::optional<std::string> document;
    if (restore) {
        // Gives null without an application, without a top window, or when that window is of
        // another kind; the restart then goes on with no document.
        auto* frame = dynamic_cast<book_viewer::BookViewerWindow*>(
            wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
        if (frame != nullptr) {
            try {
                document = frame->document_for_restart();
            } catch (const std::exception& error) {
                log_exception(log(), "Could not keep the document for the restart", error);
            }
        }
    }
    const auto args = restart_command_line(debug, document);
    log().info("Restarting application with args: [{}]", fmt::join(args, ", "));
    // The new process first: when it cannot start, this one stays, with its window.
    try {
        run_subcommand_in_a_new_process(args);
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to start the restarted application", error);
        return;
    }
    app.exit_code = 0;
    if (wxTheApp) wxTheApp->ExitMainLoop();
    // Copied first, because destroying windows can change the toolkit's list during the walk.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows) window->Destroy();
}

}  // namespace lexivore::gui
