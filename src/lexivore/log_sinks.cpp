/*
 * Formats log records and writes them straight to a file descriptor. Opening a shared log decides
 * by file locks whether to empty it, and the sink keeps the descriptor, and so its lock, until it
 * is destroyed. Each record is filtered by logger name, formatted in memory and then written.
 */
#include "lexivore/log_sinks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore {

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
    }
}

bool is_program_logger(std::string_view name) {
    // "lexivore.ocr" passes and "lexivorex" does not. The size test comes before the index, which
    // would otherwise read past the end of an exact match.
    return name.substr(0, kProgramLoggerName.size()) == kProgramLoggerName &&
           (name.size() == kProgramLoggerName.size() || name[kProgramLoggerName.size()] == '.');
}

void RecordFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
    // localtime_r fills our own variable, as other threads may convert times at the same moment.
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    const auto date_size = std::strftime(date, sizeof date, "%d/%m/%Y %H:%M:%S", &local);
    // The thread name is that of the thread running this code, so it fits msg.thread_id only while
    // sinks run on the logging thread, as they do with a plain spdlog::logger.
    fmt::format_to(std::back_inserter(dest), "{} - {} - {} - {} ({}):\n{}\n", level_name(msg.level),
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   std::string_view(date, date_size), current_thread_name(), msg.thread_id,
                   std::string_view(msg.payload.data(), msg.payload.size()));
}

std::unique_ptr<spdlog::formatter> RecordFormatter::clone() const {
    return std::make_unique<RecordFormatter>();
}

LogFileSink::LogFileSink(int fd, bool owned, bool program_only)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<RecordFormatter>()),
      fd_(fd),
      owned_(owned),
      program_only_(program_only) {}

int open_shared_log_file(const std::filesystem::path& path) {
    // No O_TRUNC here: whether another process is using the log is known only once the lock has
    // been tried.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw_os_error("Cannot open the log file " + path.string());
    // flock locks belong to the open file, so a second opening within this same process also
    // counts as another holder and keeps the contents.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody else writes this log: start it afresh.
        if (::ftruncate(fd, 0) != 0) {
            // close may change errno, so the truncation's error is put back before it is reported.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            throw_os_error("Cannot empty the log file " + path.string());
        }
    }
    // Turns the probe into a shared lock, or joins the other holders. A writer's exclusive
    // probe lasts an instant; one held for long (no program of ours) is not waited for.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Any error but a held lock ends the loop at once. After 100 tries, about a tenth of a
        // second, the descriptor is returned all the same.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
}

LogFileSink::LogFileSink(const std::filesystem::path& path, bool program_only)
    : LogFileSink(open_shared_log_file(path), true, program_only) {}

std::shared_ptr<LogFileSink> LogFileSink::standard_output(bool program_only) {
    return std::shared_ptr<LogFileSink>(new LogFileSink(STDOUT_FILENO, false, program_only));
}

LogFileSink::~LogFileSink() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

// The base class calls this with its mutex held, so records from several threads do not mix within
// one sink.
void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (program_only_ &&
        !is_program_logger(std::string_view(msg.logger_name.data(), msg.logger_name.size()))) {
        return;
    }
    // Built whole first, so that normally a single write carries it; the loop only goes on after a
    // partial write.
    spdlog::memory_buf_t record;
    formatter_->format(msg, record);
    const char* data = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a failing log
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace lexivore
