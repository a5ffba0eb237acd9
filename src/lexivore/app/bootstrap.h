// The walk from the process entry to the running GUI main loop and back: the registrations made
// at start, the start-up sequence, the shutdown and the fatal start-up report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lexivore {

// Which kind of process the core receivers are connected for.
enum class ProcessKind { Main, LocalServer, Bookshelf };

// Registrations made explicitly at start (nothing registers itself from a static initialiser).
void register_builtin_subcommands();
// The tasks worker children can run; also run inside a worker child before its task is found.
void register_worker_tasks();
void register_error_types();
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
