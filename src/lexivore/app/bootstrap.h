// The walk from the process entry to the running GUI main loop and back: the registrations made
// at start, the start-up sequence, the shutdown and the fatal start-up report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lexivore {

// The kinds of process this program runs as. The command line tells which: the hidden worker
// argument, a subcommand that runs a server of its own, or the GUI start.
enum class ProcessKind { Main, WorkerChild, LocalServer, Bookshelf };

// Registrations made explicitly at start (nothing registers itself from a static initialiser).
// Subcommands are registered before the command line is parsed; everything else once the kind
// is known, through prepare_process.
void register_builtin_subcommands();

// Registers what a process of `kind` needs (error types, formats, worker tasks, later server
// routes) and connects its core receivers. The first call decides the kind; another call for
// the same kind does nothing, one for another kind raises RuntimeError. The GUI start prepares
// Main once the command line is parsed, a worker child prepares WorkerChild before its task is
// looked up, and a subcommand that runs as another kind prepares it before it starts.
void prepare_process(ProcessKind kind);
// The kind prepared in this process, if any.
std::optional<ProcessKind> prepared_process_kind();

// The steps of prepare_process, which runs each of them once per process.
void register_error_types();
// The tasks worker children can run.
void register_worker_tasks();
// The local server's routes: the receivers of "local_server/booting" that mount the server's
// applications (the web viewer at "/web_viewer/").
void connect_server_routes();
// Receivers every kind but a worker child connects (the pool's and the sound player's end at
// shutdown), and those of one kind (the GUI's announcement of reading positions).
void connect_core_receivers(ProcessKind kind);

// The program's main function, after the worker-child check of the process entry: run-time
// check, registrations, `run`; every error that escapes becomes the fatal start-up report.
// Answers the exit code.
int main(int argc, char** argv);

// init_app_and_run_main_loop, then the log of live children and the graceful-exit line;
// answers `app.exit_code`. An escaping error is logged as critical and raised again.
int run(int argc, char** argv);

// The start-up sequence up to the end of the main loop and the shutdown signal.
void init_app_and_run_main_loop(int argc, char** argv);

// Configuration, localisation and the reader database, in that order.
void setupSubsystems();
void log_diagnostic_info();

struct FatalErrorReport {
    std::string title;
    std::string message;
    bool exc_info = true;
    int exit_code = 1;
    std::optional<std::filesystem::path> log_file;
    bool show_gui = false;
};

// Logs the report to standard error (and rewrites `log_file` when given), shows it in a message
// box when asked, and ends the process with its exit code.
[[noreturn]] void report_fatal_error(const FatalErrorReport& report);

}  // namespace lexivore
