/*
 * Takes the program from main() to its exit status. main() registers subcommands and hands over to
 * run(), which parses the command line; a subcommand may end the process there, otherwise the
 * process is prepared as the main kind, the toolkit starts, and the window and services are built
 * before the main loop runs. Other kinds of process share prepare_process, which may settle on one
 * kind only. Errors that escape are logged in run() and then reported by report_fatal_error, which
 * does not return.
 */
#include "lexivore/app/bootstrap.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "lexivore/announce.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_executor.h"
#include "lexivore/bookshelf/bookshelf_server_route.h"
#include "lexivore/bookshelf/gui/bookshelf_subcommand.h"
#include "lexivore/app/app.h"
#include "lexivore/app/app_services.h"
#include "lexivore/app/bootstrap_subcommands.h"
#include "lexivore/app/bookshelf_standalone.h"
#include "lexivore/app/toolkit_session.h"
#include "lexivore/command_line_args.h"
#include "lexivore/app/commandline_handler.h"
#include "lexivore/concurrency/concurrency_errors.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/search.h"
#include "lexivore/database/database.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/html_clean.h"
#include "lexivore/epub_serve/epub_serving_app.h"
#include "lexivore/errors.h"
#include "lexivore/ocr_engines/image_ocr_results_document.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/restart.h"
#include "lexivore/gui/screen_reader_output.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/local_server/local_server_subcommand.h"
#include "lexivore/local_server/router.h"
#include "lexivore/log_sinks.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/sound_player.h"
#include "lexivore/platforms/platform.h"
#include "lexivore/runtime.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/shell/gui/file_association_dialog.h"
#include "lexivore/shell/gui/shell_subcommands.h"
#include "lexivore/signals.h"
#include "lexivore/test_hooks.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("bootstrap");
    return *logger;
}

// The fatal report's records: "<dd/mm/YYYY HH:MM:SS> <logger> <LEVEL>: <message>".
class FatalReportSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Borrows the descriptor: it is not closed with the sink, so standard error stays usable.
    explicit FatalReportSink(int fd) : fd_(fd), owned_(false) {}
    // Truncates the file, so it holds the latest report only. Throws when the file cannot be
    // opened; report_fatal_error catches that and goes on with standard error alone.
    explicit FatalReportSink(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), owned_(true) {
        if (fd_ < 0) throw_os_error("Cannot write " + path.string());
    }
    ~FatalReportSink() override {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        const std::string line =
            fmt::format("{:%d/%m/%Y %H:%M:%S} {} {}: {}\n", local,
                        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
        // write() may take only part of the line: if 50 of 120 bytes go out, the next turn starts
        // at byte 50 with 70 left. On an error or a zero result the rest of the line is given up.
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    // Nothing to flush: each record goes straight to the descriptor with write().
    void flush_() override {}

private:
    int fd_;
    bool owned_;
};

// A stream on a terminal is kept: whoever started us from one reads --help and usage errors
// there. Only a packaged copy started without a console loses its streams.
void redirect_standard_streams(int fd) {
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        // dup2 makes the stream an independent duplicate, so the caller may close `fd` afterwards.
        // The duplicate does not inherit O_CLOEXEC, so child processes still get an open stream.
        if (!::isatty(stream)) ::dup2(fd, stream);
    }
}

// An unset and an empty HOME are treated alike: both give the current folder.
fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::current_path();
}

// Rethrows the current exception to read it, so it needs one to be active: call it from a catch
// block or after checking std::current_exception(). Something that is not a std::exception yields
// only a fixed text.
std::string describe_current_error() {
    try {
        throw;
    } catch (const std::exception& error) {
        std::string traceback = traceback_of(error);
        while (!traceback.empty() && traceback.back() == '\n') traceback.pop_back();
        return fmt::format("{}: {}\n{}", error_type_name(error), error.what(), traceback);
    } catch (...) {
        return "unknown error";
    }
}

// Works without the application object: GTK is initialised here when it is not yet.
bool show_fatal_message_box(const std::string& title, const std::string& message) {
    // Fails without a usable display; the caller then records in the log that no box could be
    // shown.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // The message goes in through "%s", so a percent sign in a path or an error text is not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The toolkit's handlers of the termination signals wait for an event loop that no longer
    // runs: while the box is up they would be ignored. A signal ends the program as usual.
    sigset_t termination;
    // Restoring the default action is not enough if this thread has the signals blocked, so they
    // are gathered here and unblocked below. The default action is set first, so a signal already
    // pending acts by it once unblocked.
    sigemptyset(&termination);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(signal, SIG_DFL);
        sigaddset(&termination, signal);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    // Runs an event loop of its own until the user answers, which is why no application object is
    // needed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return true;
}

}  // namespace

// The file stays open for the life of the process: the toolkit deletes its log target late in
// its clean-up.
void redirect_toolkit_output() {
    // Opened by the first call only. A later call installs a new log target on the same file.
    static std::FILE* toolkit_log = nullptr;
    if (toolkit_log == nullptr) {
        const auto path = logs_path("wx.log");
        // Shared like the other logs: a second instance must not empty the first one's.
        const int fd = open_shared_log_file(path);
        // On success the stream takes over the descriptor; on failure the descriptor is still ours
        // and has to be closed.
        toolkit_log = ::fdopen(fd, "a");
        if (toolkit_log == nullptr) {
            ::close(fd);
            throw_os_error("Cannot write " + path.string());
        }
        // Line buffering brings each finished line to the file at once, so the last messages are
        // there even if the process dies without flushing.
        std::setvbuf(toolkit_log, nullptr, _IOLBF, 0);
    }
    wxLog::SetActiveTarget(new wxLogStderr(toolkit_log));
    // The packaged program has no console: what GTK prints lands there too. From a source tree
    // the console keeps the standard streams.
    if (is_frozen()) redirect_standard_streams(::fileno(toolkit_log));
}

namespace {

#ifdef LEXIVORE_TESTING
// LEXIVORE_TEST_FAIL_AT=<step>: a start-up failure at that step.
void fail_if_asked(std::string_view step) {
    // Does nothing when no step is set or another one is named, so the calls can stay in the
    // normal start-up path.
    if (const auto at = test_hooks::fail_at(); at && step == *at) {
        throw RuntimeError("Start-up failure injected at " + std::string(step));
    }
}

// LEXIVORE_TEST_SIGNAL_RECORD=<file>: the start-up and shutdown signals appended in order.
// LEXIVORE_TEST_CLOSE_WHEN_SHOWN: the main window is closed as a user would, once shown.
void connect_test_receivers() {
    if (const auto file = test_hooks::signal_record_file()) {
        // `id` may stay a view because the calls below pass string literals, which outlive the
        // receivers.
        const auto record = [path = *file](std::string_view id) {
            return [path, id] { test_hooks::record_line(path, id); };
        };
        signals::app_booting.connect_strong(record("app/booting"));
        signals::app_starting.connect_strong(record("app/starting"));
        signals::app_started.connect_strong(record("app/started"));
        signals::app_window_shown.connect_strong(record("app/window_shown"));
        signals::app_shuttingdown.connect_strong(record("app/shuttingdown"));
    }
    // LEXIVORE_TEST_ANNOUNCE_WHEN_SHOWN=<text>: announced once the window is shown (and again
    // every LEXIVORE_TEST_ANNOUNCE_REPEAT_MS milliseconds when that is set).
    if (const auto text = test_hooks::announce_when_shown()) {
        const std::string message(*text);
        // Zero, the value when no interval is set, means the message is announced once and no
        // timer is made.
        const int interval = test_hooks::announce_repeat_ms().value_or(0);
        signals::app_window_shown.connect_strong([message, interval] {
            utils::call_on_gui_thread([message] { announce(message); });
            // Static, so that the shutdown receiver can stop it without capturing anything. The
            // `!timer` test keeps a second "window shown" signal from starting another one.
            static std::unique_ptr<wxTimer> timer;
            if (interval > 0 && !timer) {
                timer = std::make_unique<wxTimer>();
                timer->Bind(wxEVT_TIMER, [message](wxTimerEvent&) { announce(message); });
                timer->Start(interval);
                signals::app_shuttingdown.connect_strong([] { timer.reset(); });
            }
        });
    }
    // LEXIVORE_TEST_FAULTS_WHEN_SHOWN: a toolkit assertion and an event handler that throws,
    // both of which the program survives.
    if (test_hooks::faults_when_shown()) {
        signals::app_window_shown.connect_strong([] {
            auto* application = lexivore_app();
            // Both faults are queued, so they arise inside the event loop and pass through the
            // application's own guards instead of reaching the sender of the signal.
            application->CallAfter([] { wxFAIL_MSG("injected assertion"); });
            application->CallAfter([] { throw RuntimeError("injected event handler failure"); });
        });
    }
    if (test_hooks::restart_when_loaded()) {
        signals::reader_book_loaded.connect_strong([] {
            // A process without the `restarted` flag restarts itself; one that has it closes its
            // window instead, which ends the cycle after one restart.
            utils::call_on_gui_thread([] {
                if (!app.args.flag("restarted")) return gui::restart_application();
                if (auto* application = lexivore_app(); application && application->mainFrame) {
                    application->mainFrame->Close();
                }
            });
        });
    }
    if (test_hooks::close_when_shown()) {
        signals::app_window_shown.connect_strong([] {
            utils::call_on_gui_thread([] {
                if (auto* application = lexivore_app(); application && application->mainFrame) {
                    application->mainFrame->Close();
                }
            });
        });
    }
}
#else
void fail_if_asked(std::string_view) {}
#endif


}  // namespace

// Has to run before the command line is parsed. Registering prepares no process kind: the local
// server and the bookshelf get callbacks that call prepare_process themselves, so the kind is
// settled only when one of them is invoked.
void register_builtin_subcommands() {
    register_gui_start_subcommands();
    shell::gui::register_shell_subcommands();
    register_subcommand(std::make_unique<local_server::LocalServerSubcommand>(
        [] { prepare_process(ProcessKind::LocalServer); }));
    register_subcommand(std::make_unique<bookshelf::gui::BookshelfSubcommandHandler>(&run_bookshelf_standalone));
}

// Only connects a receiver. The routes are added when the server boots, because the router is
// obtained from the signal's sender.
void connect_server_routes() {
    signals::local_server_booting.connect_strong([](signals::Sender sender) {
        epub_serve::_register_epub_serving_app(local_server::booting_router(sender));
        bookshelf::_add_document_index_endpoint(local_server::booting_router(sender));
    });
}

// Each area's worker tasks join here as the areas gain them.
void register_worker_tasks() {
    document::register_document_worker_tasks();
    document::formats::register_html_worker_tasks();
    bookshelf::register_bookshelf_worker_tasks();
    ocr_engines::register_ocr_worker_tasks();
}

// Runs first for each process kind, so the registered types are the same in a parent and in its
// children. A new document error type that has to be known in all of them belongs in this list.
void register_error_types() {
    using namespace document;
    register_error_type<DocumentError>();
    register_error_type<DocumentIOError>();
    register_error_type<DocumentRestrictedError>();
    register_error_type<PaginationError>();
    register_error_type<UnsupportedDocumentFormatError>();
    register_error_type<ArchiveContainsNoDocumentsError>();
    register_error_type<NotSupportedError>();
    register_error_type<EncryptedArchiveNotSupportedError>();
    register_error_type<DocumentTooLargeError>();
    register_error_type<SearchPatternError>();
    register_error_type<SearchLimitError>();
    ocr_engines::register_ocr_error_types();
}

// Connects what has to be stopped at shutdown in the processes that send the app signals. The
// first-run prompt and the announcing of reading positions are for the main process only, since
// the other kinds have no reader window.
void connect_core_receivers(ProcessKind kind) {
    // A worker child runs one task or answers requests; it never sends the app signals.
    if (kind == ProcessKind::WorkerChild) return;
    signals::app_shuttingdown.connect_strong([] {
        // The error stops here and is logged, so a failing pool does not throw into the code that
        // is shutting the program down.
        try {
            shutdown_threaded_worker();
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to shut down the worker pool", error);
        }
    });
    signals::app_shuttingdown.connect_strong([] { platforms::stop_sound_player(); });
    signals::app_shuttingdown.connect_strong([] { bookshelf::_shutdown_local_bookshelf_process_executor(); });
    if (kind == ProcessKind::Main) {
        shell::gui::connect_first_run_prompt();
        signals::reading_position_change.connect_strong(
            [](signals::Sender sender, const signals::ReadingPositionChange& change) {
                announce_new_reading_position(sender, change);
            });
    }
}

namespace {
// Guards `prepared_kind`, which is empty until prepare_process has been called and is not changed
// after that.
std::mutex prepared_mutex;
std::optional<ProcessKind> prepared_kind;
}  // namespace

// Repeating the call with the same kind does nothing, so callers need not know whether it has run:
// Main after Main returns at once, Bookshelf after Main throws. The lock is held through the whole
// registration, so another thread waits until it is complete. The mutex is not recursive: nothing
// called from here may call prepare_process or prepared_process_kind.
void prepare_process(ProcessKind kind) {
    std::lock_guard lock(prepared_mutex);
    if (prepared_kind) {
        if (*prepared_kind == kind) return;
        throw RuntimeError("The process was prepared as another kind");
    }
    prepared_kind = kind;
    register_error_types();
    // Every kind opens documents: the GUI, its worker children, the local server, the bookshelf.
    document::register_document_formats();
    // The bookshelf refuses internal formats; every other kind may meet an OCR result.
    if (kind != ProcessKind::Bookshelf) ocr_engines::register_ocr_document_formats();
    // What the kinds do not share. Main and WorkerChild take the same branch because tasks are
    // handed from one to the other.
    switch (kind) {
        case ProcessKind::Main:
        case ProcessKind::WorkerChild:
            register_worker_tasks();
            break;
        case ProcessKind::LocalServer:
            connect_server_routes();
            break;
        case ProcessKind::Bookshelf:
            break;
    }
    connect_core_receivers(kind);
}

// Empty means that the process has not been prepared yet, as while the command line is being
// parsed for a normal start.
std::optional<ProcessKind> prepared_process_kind() {
    std::lock_guard lock(prepared_mutex);
    return prepared_kind;
}

void log_diagnostic_info() {
    auto& l = log();
    l.info("Starting Lexivore.");
    l.info("Lexivore Version: {}", app.version);
    l.info("Runtime: libstdc++ {}, {}", __GLIBCXX__, wxString(wxVERSION_STRING).utf8_string());
    // If uname fails, only the platform line is left out.
    utsname system{};
    if (::uname(&system) == 0) {
        l.info("Platform: {} {} {}", system.sysname, system.release, system.machine);
    }
    l.info("OS description: {}", wxGetOsDescription().utf8_string());
    l.info("Application architecture: {}", app.arch);
    switch (current_packaging_mode()) {
        case PackagingMode::Portable: l.info("Running a portable copy of Lexivore."); break;
        case PackagingMode::Installed: l.info("Running an installed copy of Lexivore."); break;
        case PackagingMode::Source: l.info("Running Lexivore from source."); break;
    }
}

// What the start had to do about the reader database, told to the user once the window is up.
std::optional<database::DatabaseRecovery> g_database_recovery;

// Called before the main loop runs, once the window is shown. A temporary database takes
// precedence over one that was moved aside, and a recovery with neither gives an empty message and
// shows nothing.
void tell_about_database_recovery(gui::book_viewer::BookViewerWindow* frame) {
    if (!g_database_recovery) return;
    // Taken out of the global and cleared, so the user is told once.
    const database::DatabaseRecovery recovery = std::move(*g_database_recovery);
    g_database_recovery.reset();
    std::string message;
    if (recovery.temporary) {
        // The text is translated with its placeholder still in it and filled in afterwards, so the
        // catalogue key does not depend on the reason.
        message = i18n::fill_placeholders(
            _("Lexivore cannot use its reading database ({reason}). Documents open as usual, but reading "
              "positions, bookmarks and recent documents will not be kept after Lexivore closes."),
            fmt::arg("reason", recovery.reason));
    } else if (recovery.moved_aside) {
        message = i18n::fill_placeholders(
            _("The reading database was damaged and could not be read. It was kept as {path}, and a new one "
              "was started: saved positions, bookmarks and recent documents begin afresh."),
            fmt::arg("path", recovery.moved_aside->string()));
    }
    if (message.empty()) return;
    // Queued, so the message box opens from the running main loop and does not hold up the start.
    frame->CallAfter([frame, message] { frame->notify_user(_("Reading database"), message, lexivore::View::MessageIcon::Warning); });
}

// Both start-ups call this once the toolkit session exists and before they create a window, so
// windows find configuration, translations and the database ready.
void setupSubsystems() {
    auto& l = log();
    l.info("Setting up application subsystems.");
    l.debug("Setting up the configuration subsystem.");
    config::setup_config();
    l.debug("Setting up the internationalization subsystem.");
    i18n::setup_i18n();
    // Logs "Initializing the database subsystem."; a damaged or unwritable data folder does not
    // stop the start.
    g_database_recovery = database::start_database();
}

// The order matters: the process kind is prepared before logging and the toolkit start, the
// subsystems are ready before the window, and the services are registered before the window is
// finished with them. The start-up signals are sent between these steps, so moving a step also
// changes what their receivers can rely on.
void init_app_and_run_main_loop(int argc, char** argv) {
    app.command_line_mode = true;
    // A returned code means the command line has been dealt with and no window is wanted: the
    // function leaves before the toolkit starts, and run() returns the stored code.
    if (auto code = handle_app_commandline_args(argc, argv)) {
        app.exit_code = *code;
        log().debug("Exiting application after commandline handling");
        return;
    }
    app.command_line_mode = false;
    prepare_process(ProcessKind::Main);
    if (is_in_main_process() || is_running_from_source()) configure_logger();
    log_diagnostic_info();
    const char* debug_variable = std::getenv("LEXIVORE_DEBUG");
    // Any non-empty value of the variable turns debug mode on, "0" included; unset or empty leaves
    // it to the command-line option.
    app.debug = app.args.debug || (debug_variable != nullptr && *debug_variable != '\0');
    log().info("Debug mode is {}.", app.debug ? "on" : "off");
    signals::app_starting.send();
    fail_if_asked("app_starting");

    // A local object, so the toolkit session is also closed when a later step throws.
    ToolkitSession toolkit(argc, argv);
    auto& application = toolkit.application();
    setupSubsystems();
    // Set before the window and the services exist, because the first announcement asks the
    // factory for its output.
    set_announcement_output_factory(&gui::make_screen_reader_output);
    gui::open_queued_announcements();
    gui::prepare_dialogs_for_screen_reader();

    // Not deleted here: the toolkit owns top-level windows and destroys them itself.
    auto* frame = new gui::book_viewer::BookViewerWindow(nullptr,
                                                         wxString::FromUTF8(std::string(app.display_name)));
    application.mainFrame = frame;
    // The handler needs the frame and its reader, so it can only be made now.
    // finalize_gui_creation is given the handler and therefore comes after the services are
    // registered.
    application.service_handler = std::make_unique<service::ServiceHandler>(frame, frame->reader());
    register_builtin_services(*application.service_handler);
    frame->finalize_gui_creation(*application.service_handler);

    signals::app_started.send(&application);
    log().info("The application has started successfully.");
    log().info("Preparing to show the application GUI.");
    application.SetTopWindow(frame);
    frame->Show(true);
    signals::app_window_shown.send(frame);
    tell_about_database_recovery(frame);

    // Blocks until the main loop ends. As OnRun is called directly, the shutdown signal and OnExit
    // follow by hand.
    application.OnRun();

    // After end_session the shutdown signal has already been sent once, so its receivers must cope
    // with being called again.
    log().info("Shutting down the application.");
    signals::app_shuttingdown.send(&application);
    application.OnExit();
}

// Logs an unexpected error while its details are still at hand, then passes it on to main() for
// the report. ProcessExit goes through unlogged, because it carries a requested exit code and is
// not a failure.
int run(int argc, char** argv) {
    try {
        init_app_and_run_main_loop(argc, argv);
    } catch (const ProcessExit&) {
        throw;
    } catch (...) {
        log().critical("An unhandled error has occurred.\n{}", describe_current_error());
        throw;
    }
    // Child processes still active are only logged, not waited for.
    const auto children = active_child_processes();
    if (!children.empty()) log().debug("Active child processes: {}", fmt::join(children, "\n"));
    log().info("The application has exited gracefully.");
    return app.exit_code;
}

int main(int argc, char** argv) {
    // The packaged program usually has no console.
    if (is_frozen()) {
        // Streams on a terminal are kept. The others go to the null device, so early output has a
        // valid place to go.
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            redirect_standard_streams(null_fd);
            ::close(null_fd);
        }
    }
    try {
        // Checked inside the try block, so missing components end in the same fatal report as any
        // other failed start.
        if (!platforms::backend().check_runtime_components()) {
            throw OSError("Run-time components the program needs are missing");
        }
        register_builtin_subcommands();
        // Every process that parses a command line sets up the bookshelf file (only what
        // differs); "app/booting" comes before any process kind is prepared.
        signals::app_booting.connect_strong([] { bookshelf::create_db_tables(); });
#ifdef LEXIVORE_TESTING
        // Before the command line is parsed: "app/booting" is recorded too.
        connect_test_receivers();
#endif
        fail_if_asked("bootstrap");
        return run(argc, argv);
    } catch (const ProcessExit& exit) {
        return exit.code;
    } catch (...) {
        FatalErrorReport report{"Failed to start Lexivore",
                                "A fatal error has occured. Please check the log for more details."};
        if (is_frozen()) {
            report.log_file = home_folder() / "lexivore.errors.log";
            report.message += "\nThe log has been written to the file:\n" + report.log_file->string();
            report.show_gui = true;
        }
        // An exit code already set is kept, say 3; a zero becomes 1, so a failed start does not
        // look like success.
        report.exit_code = app.exit_code != 0 ? app.exit_code : 1;
        // Has to be called inside this catch block, because the report reads the current
        // exception. It ends the process, so main() needs no return value here.
        report_fatal_error(report);
    }
}

// Writes the report through a logger made on the spot, which works even if the failure came before
// logging was configured. The same text also goes to the program's own logger.
void report_fatal_error(const FatalErrorReport& report) {
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<FatalReportSink>(STDERR_FILENO)};
    if (report.log_file) {
        try {
            sinks.push_back(std::make_shared<FatalReportSink>(*report.log_file));
        } catch (const std::exception&) {
            // Standard error still gets the report.
        }
    }
    spdlog::logger fatal(std::string(kProgramLoggerName), sinks.begin(), sinks.end());
    fatal.set_level(spdlog::level::trace);
    const auto both = [&](const std::string& text) {
        fatal.critical("{}", text);
        program_logger()->critical("{}", text);
    };
    both(report.title);
    both(report.message);
    // Without an active exception the details are skipped, since describe_current_error would
    // rethrow nothing and end the program.
    if (report.exc_info && std::current_exception()) {
        both("ERROR DETAILS:\n" + describe_current_error());
    }
    if (report.show_gui && !show_fatal_message_box(report.title, report.message)) {
        both("Failed to report error graphically");
    }
    // _exit runs no destructors or exit handlers and does not flush C streams, so they are flushed
    // here first. Half-built toolkit objects are thus never torn down after a fatal error.
    std::fflush(nullptr);
    ::_exit(report.exit_code);
}

}  // namespace lexivore
