// Records what an engine reports ("state 1", "mark X") and waits for reports from other threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "lexivore/speechdriver/speech_engine.h"

namespace lexivore::testing {

struct EngineRecorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;

    void attach(speechdriver::BaseSpeechEngine& engine) {
        using namespace speechdriver;
        engine.bind(EngineEvent::bookmark_reached, [this](const void*, const EngineEventValue& v) {
            add("mark " + std::get<std::string>(v));
        });
        engine.bind(EngineEvent::state_changed, [this](const void*, const EngineEventValue& v) {
            add("state " + std::to_string(static_cast<int>(std::get<SynthState>(v))));
        });
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    // Waits (ctest ends a hung test) until `count` reports of this text arrived.
    std::vector<std::string> wait_for(const std::string& text, int count = 1) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return std::count(events.begin(), events.end(), text) >= count; });
        return events;
    }
    // The same, giving up after a long while (a peer process that misbehaves must not hang the
    // test); false then.
    bool wait_long_for(const std::string& text, int count = 1) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::count(events.begin(), events.end(), text) >= count;
        });
    }
    std::string dump() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& e : events) out += e + "; ";
        return out;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

}  // namespace lexivore::testing
