// Collects what a program logger records while it is alive.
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

// Attaches a sink of its own to the shared logger of a module and takes it off again when
// destroyed, so a test sees just the records made during its lifetime.
class LogCapture {
public:
    explicit LogCapture(std::string_view module)
        : logger_(get_logger(module)), sink_(std::make_shared<Sink>()) {
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        // Removes this sink by identity, so nested captures on one logger leave each other in
        // place.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }

    bool contains(std::string_view text) const {
        // The reader takes the same mutex as sink_it_, since records may arrive from other
        // threads.
        std::lock_guard lock(sink_->lines_mutex);
        return std::any_of(sink_->lines.begin(), sink_->lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string text() const {
        std::lock_guard lock(sink_->lines_mutex);
        std::string all;
        for (const auto& line : sink_->lines) all += line + "\n";
        return all;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            // Stores the bare message without level or time, and copies it because the payload is
            // a view.
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace lexivore::testing
