// Collects the records of one module's logger while it lives.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "lexivore/logger.h"

namespace lexivore::testing {

// Adds a ring buffer sink to a module's logger on construction and takes it off on destruction, so
// a test can read what was logged in between. The buffer holds the latest 256 records and older
// ones fall out.
class LogCapture {
public:
    explicit LogCapture(std::string_view module)
        : logger_(get_logger(module)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        // Each record reads as level, colon and message, for example "warning: text", so a test
        // can match the level as well.
        sink_->set_pattern("%l: %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        // The logger shares ownership of the sink and would go on filling it if it were not
        // removed here.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    // A copy's destructor would detach the sink that the first object still reads.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    bool contains(std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace lexivore::testing
