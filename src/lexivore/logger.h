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

// The program logger itself ("lexivore").
std::shared_ptr<spdlog::logger> program_logger();
// The child logger "lexivore.<module>" (for example get_logger("utils.text")); one per name.
std::shared_ptr<spdlog::logger> get_logger(std::string_view module);

// Adds an application-log and error-log sink pair (and a console sink from a source tree).
void configure_logger(std::string_view log_file_suffix = "",
                      spdlog::level::level_enum level = spdlog::level::debug);

// Logs `message` at error level followed by the error's traceback.
void log_exception(spdlog::logger& logger, std::string_view message, const std::exception& error);

// The logical name of the calling thread as records show it (Linux cuts OS names at 15 bytes).
void set_current_thread_name(std::string name);
const std::string& current_thread_name();

}  // namespace lexivore
