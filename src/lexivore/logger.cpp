#include "lexivore/logger.h"

#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>

#include "lexivore/errors.h"

namespace lexivore {

namespace {
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

std::shared_ptr<spdlog::logger> logger_named(std::string name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it != r.loggers.end()) return it->second;
    auto made = std::make_shared<spdlog::logger>(name, r.sinks);
    made->set_level(spdlog::level::trace);
    made->flush_on(spdlog::level::trace);
    r.loggers.emplace(std::move(name), made);
    return made;
}

thread_local std::string t_thread_name;
}  // namespace

std::shared_ptr<spdlog::logger> program_logger() {
    return logger_named(std::string(kProgramLoggerName));
}

std::shared_ptr<spdlog::logger> get_logger(std::string_view module) {
    return logger_named(std::string(kProgramLoggerName) + "." + std::string(module));
}

void configure_logger(std::string_view, spdlog::level::level_enum) {}

void log_exception(spdlog::logger& logger, std::string_view message, const std::exception& error) {
    logger.error("{}\n{}: {}\n{}", message, typeid(error).name(), error.what(), traceback_of(error));
}

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace lexivore
