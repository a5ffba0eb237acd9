// Collects the records of one module's logger (and its children) while it lives, as
// "<level>: <message>" lines. It hangs on the program's shared sink, so it is safe while other
// threads log.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "lexivore/logger.h"

namespace lexivore::testing {

class LogCapture {
public:
    explicit LogCapture(std::string_view module)
        : sink_(std::make_shared<Sink>(get_logger(module)->name())) {
        add_program_sink(sink_);
    }
    ~LogCapture() { remove_program_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    bool contains(std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        explicit Sink(std::string name) : logger_name(std::move(name)) {}
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const std::string_view from(msg.logger_name.data(), msg.logger_name.size());
            const bool ours = from == logger_name ||
                              (from.size() > logger_name.size() && from.starts_with(logger_name) &&
                               from[logger_name.size()] == '.');
            if (!ours) return;
            const auto level = spdlog::level::to_string_view(msg.level);
            std::string line(level.data(), level.size());
            line += ": ";
            line.append(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::move(line));
        }
        void flush_() override {}

        const std::string logger_name;
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace lexivore::testing
