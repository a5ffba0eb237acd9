// An audio output for wave player tests: a virtual clock decides what has played, every write is
// recorded, and failures are injected by name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lexivore/speechdriver/wave_out_device.h"

namespace lexivore::testing {

// Stands in for the audio backend and keeps all state in one object that both the test and the
// opened device use. Writes raise a queued byte count and stamp each header with its end, while
// the test moves the played count forward and wakes the player through its event. A header is done
// once the played count reaches its end. Shared fields are guarded by one mutex, and devices hold
// a shared pointer to the backend, so it outlives them.
class TestWaveOut : public speechdriver::WaveOutBackend,
                    public std::enable_shared_from_this<TestWaveOut> {
  public:
    // Bytes the device has "played" since it was opened; a chunk is done when played >= its end.
    void advance(std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        // Not capped at the queued total: with 100 bytes queued, advancing by 150 means that a
        // following 50-byte write, ending at 150, is done at once.
        played += bytes;
        if (event) event->set();
    }
    void play_all() {
        std::lock_guard lock(mutex);
        played = queued;
        if (event) event->set();
    }
    std::vector<std::size_t> write_sizes() const {
        std::lock_guard lock(mutex);
        return writes;
    }
    std::size_t written_bytes() const {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (auto w : writes) n += w;
        return n;
    }
    // Operations that fail the next time they run: "open", "write", "pause", "reset".
    void fail_next(const std::string& op) {
        std::lock_guard lock(mutex);
        failing.insert(op);
    }
    int opens() const {
        std::lock_guard lock(mutex);
        return open_count;
    }
    bool is_open() const {
        std::lock_guard lock(mutex);
        return open_now;
    }

    int num_devices() override { return 2; }
    std::optional<std::string> device_name(int id) override {
        if (id == speechdriver::WAVE_MAPPER) return std::string("Test mapper");
        if (id == 0) return std::string("Speakers");
        if (id == 1) return std::string("Headphones");
        return std::nullopt;
    }
    std::unique_ptr<speechdriver::WaveOutDevice> open(
        int, const speechdriver::PcmFormat&, speechdriver::win32::AutoResetEvent& e) override {
        // A failed open throws before anything changes. On success the byte counts restart from
        // zero, but the recorded writes and pcm carry on across opens.
        std::lock_guard lock(mutex);
        if (take("open")) throw speechdriver::WaveOutError(2, "no device");
        // Kept by address, so the event must live for as long as a test may call advance or
        // play_all.
        event = &e;
        ++open_count;
        open_now = true;
        queued = played = 0;
        // shared_from_this needs the backend itself to be owned by a shared_ptr; otherwise it
        // throws std::bad_weak_ptr.
        return std::make_unique<Device>(shared_from_this());
    }

    struct Device : speechdriver::WaveOutDevice {
        explicit Device(std::shared_ptr<TestWaveOut> b) : backend(std::move(b)) {}
        void write(speechdriver::WaveHeader& h) override {
            std::lock_guard lock(backend->mutex);
            // Checked first, so a failed write is neither counted nor recorded.
            if (backend->take("write")) throw speechdriver::WaveOutError(3, "write failed");
            backend->queued += h.data.size();
            // The end is a running total: writes of 100 and 50 bytes end at 100 and 150, so after
            // 120 played bytes only the first is done.
            h.device_end = backend->queued;
            backend->writes.push_back(h.data.size());
            if (backend->auto_play) backend->played = backend->queued;
            backend->pcm.insert(backend->pcm.end(), h.data.begin(), h.data.end());
        }
        bool is_done(const speechdriver::WaveHeader& h) override {
            std::lock_guard lock(backend->mutex);
            return backend->played >= h.device_end;
        }
        void unprepare(speechdriver::WaveHeader&) override {}
        void pause() override {
            std::lock_guard lock(backend->mutex);
            if (backend->take("pause")) throw speechdriver::WaveOutError(6, "pause failed");
            backend->paused = true;
        }
        void restart() override {
            std::lock_guard lock(backend->mutex);
            backend->paused = false;
        }
        void reset() override {
            std::lock_guard lock(backend->mutex);
            if (backend->take("reset")) throw speechdriver::WaveOutError(7, "reset failed");
            // Everything queued counts as played, as in play_all, but the event is not set here.
            backend->played = backend->queued;
            backend->paused = false;
        }
        void close() override {
            std::lock_guard lock(backend->mutex);
            backend->open_now = false;
        }
        std::shared_ptr<TestWaveOut> backend;
    };

    mutable std::mutex mutex;
    std::uint64_t queued = 0;
    std::uint64_t played = 0;
    std::vector<std::size_t> writes;
    std::vector<std::uint8_t> pcm;
    std::set<std::string> failing;
    speechdriver::win32::AutoResetEvent* event = nullptr;
    int open_count = 0;
    bool open_now = false;
    bool paused = false;
    bool auto_play = false;  // every write has played at once

  private:
    // Erasing the name makes a failure happen once, even if it was requested twice beforehand. The
    // caller must already hold the mutex, which cannot be locked again by the same thread.
    bool take(const std::string& op) { return failing.erase(op) != 0; }
};

}  // namespace lexivore::testing
