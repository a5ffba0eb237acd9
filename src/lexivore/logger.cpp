/*
 * Keeps one registry of named loggers that all share a single distributing sink. Because of that
 * sharing, a log added by configure_logger also reaches loggers created before it. The level is
 * different: each logger holds its own copy, so set_log_level has to visit them all. Thread names
 * live in thread-local storage and are read when a record is formatted.
 */
#include "lexivore/logger.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>

#include <spdlog/sinks/dist_sink.h>

#include "lexivore/errors.h"
#include "lexivore/log_sinks.h"
#include "lexivore/paths.h"
#include "lexivore/runtime.h"

namespace lexivore {

namespace {
// The mutex guards the map and the level; the distributing sink has a lock of its own.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    spdlog::level::level_enum level = spdlog::level::debug;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

std::shared_ptr<spdlog::logger> logger_named(std::string name) {
    auto& r = registry();
    // Finding and creating happen under one lock, so two threads asking for the same name get the
    // same logger. A new one also takes the current level here, and cannot miss a change made by
    // set_log_level.
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto made = std::make_shared<spdlog::logger>(name, r.sinks);
    made->set_level(r.level);
    r.loggers.emplace(std::move(name), made);
    return made;
}

std::string log_file_name(std::string_view stem, std::string_view suffix) {
    std::string name(stem);
    // "error" with suffix "cli" gives "error.cli.log", without one "error.log".
    if (!suffix.empty()) name += "." + std::string(suffix);
    return name + ".log";
}

std::string error_type_name(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const LexivoreError*>(&error)) return ours->type_name();
    const char* mangled = typeid(error).name();
    int status = 0;
    // Turns a name such as "St13runtime_error" into "std::runtime_error". The result is allocated
    // with malloc, hence the free below; on failure the raw name is used.
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : mangled;
    std::free(plain);
    return out;
}

thread_local std::string t_thread_name;
}  // namespace

std::shared_ptr<spdlog::logger> program_logger() {
    return logger_named(std::string(kProgramLoggerName));
}

std::shared_ptr<spdlog::logger> get_logger(std::string_view module) {
    return logger_named(std::string(kProgramLoggerName) + "." + std::string(module));
}

void configure_logger(std::string_view log_file_suffix, spdlog::level::level_enum level) {
    const auto folder = logs_path();  // may log its creation: before any sink changes
    auto app_log =
        std::make_shared<LogFileSink>(folder / log_file_name(APP_LOG_FILE, log_file_suffix), true);
    app_log->set_level(spdlog::level::debug);
    // Both files are opened before either is added, so a failure here leaves the sinks as they
    // were. This log takes errors from loggers of any name, and a program error lands in both
    // files.
    auto error_log = std::make_shared<LogFileSink>(
        folder / log_file_name(ERROR_LOG_FILE, log_file_suffix), false);
    error_log->set_level(spdlog::level::err);
    auto& sinks = *registry().sinks;
    sinks.add_sink(app_log);
    sinks.add_sink(error_log);
    // Once per process: a launcher command line configures both the command-line and the
    // application logs.
    static std::once_flag console;
    if (!is_frozen()) {
        std::call_once(console, [&] { sinks.add_sink(LogFileSink::standard_output(true)); });
    }
    set_log_level(level);
}

void set_log_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level = level;
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

void log_exception(spdlog::logger& logger, std::string_view message, const std::exception& error) {
    // Trailing newlines are cut because the record format adds its own.
    std::string traceback = traceback_of(error);
    while (!traceback.empty() && traceback.back() == '\n') traceback.pop_back();
    logger.error("{}\n{}: {}\n{}", message, error_type_name(error), error.what(), traceback);
}

void set_current_thread_name(std::string name) {
    // The OS name (cut to 15 bytes) helps debuggers; the main thread's would rename the process.
    if (::gettid() != ::getpid()) {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    }
    // Moved last, since the OS name is cut from it. An empty name brings back the default at the
    // next record.
    t_thread_name = std::move(name);
}

const std::string& current_thread_name() {
    // The default is made at first use and then kept, for example "Thread-4312". The reference
    // returned is to this thread's own string, so it must not outlive the thread.
    if (t_thread_name.empty()) {
        const auto tid = ::gettid();
        t_thread_name = tid == ::getpid() ? "MainThread" : "Thread-" + std::to_string(tid);
    }
    return t_thread_name;
}

}  // namespace lexivore
