// The program's record format and its log file sink.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace lexivore {

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(spdlog::level::level_enum level);

// Whether records of this logger belong to the program: "lexivore" or "lexivore.<module>".
bool is_program_logger(std::string_view name);

// "<LEVEL> - <logger> - <dd/mm/YYYY HH:MM:SS> - <thread name> (<thread id>):\n<message>\n",
// local time, with the logical thread name of the thread that logs.
class RecordFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// Opens a log that several of our processes may write at once: appended to, emptied only when
// no other open file holds its lock (probed with flock LOCK_EX|LOCK_NB), then held under a
// shared lock until the descriptor is closed. OSError when it cannot be opened.
int open_shared_log_file(const std::filesystem::path& path);

// Writes each record with one write() on a descriptor opened with O_APPEND, so that processes
// sharing a log never overwrite each other's records. The file is opened with
// open_shared_log_file and its lock kept for the sink's life.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // OSError when the file cannot be opened. With `program_only`, records of loggers outside
    // the program's hierarchy are dropped.
    LogFileSink(const std::filesystem::path& path, bool program_only);
    // Standard output (not closed by the sink).
    static std::shared_ptr<LogFileSink> standard_output(bool program_only);
    ~LogFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    LogFileSink(int fd, bool owned, bool program_only);

    int fd_;
    bool owned_;
    bool program_only_;
};

}  // namespace lexivore
