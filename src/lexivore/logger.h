// The program logger "lexivore" and its per-module children. Every record of the program passes
// through the program logger's sinks; records go nowhere until configure_logger adds some.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace lexivore {

inline constexpr std::string_view kProgramLoggerName = "lexivore";
inline constexpr std::string_view APP_LOG_FILE = "lexivore";
inline constexpr std::string_view ERROR_LOG_FILE = "error";

// The program logger itself ("lexivore").
std::shared_ptr<spdlog::logger> program_logger();
// The child logger "lexivore.<module>" (for example get_logger("utils.text")); one per name.
std::shared_ptr<spdlog::logger> get_logger(std::string_view module);

// Adds, in logs_path(), the application log "lexivore[.<suffix>].log" (debug and up) and the
// error log "error[.<suffix>].log" (error and up), plus standard output when running from a
// source tree, then sets the program's level. Earlier sinks stay. OSError when a log cannot be
// opened.
void configure_logger(std::string_view log_file_suffix = "",
                      spdlog::level::level_enum level = spdlog::level::debug);

// The level of every program logger, present and future.
void set_log_level(spdlog::level::level_enum level);

// Logs `message` at error level followed by the error's type, text and traceback.
void log_exception(spdlog::logger& logger, std::string_view message, const std::exception& error);

// The logical name of the calling thread as records show it (Linux cuts OS names at 15 bytes).
// Unnamed threads are "MainThread" (the process's first thread) or "Thread-<id>".
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

}  // namespace lexivore
