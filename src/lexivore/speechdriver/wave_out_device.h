// The audio output a wave player writes to: a backend that names and opens devices, and an open
// device that queues chunks. Linux's backend is SDL2 (sdl_wave_out.cpp); tests use their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/speechdriver/win32/win_kernel.h"

namespace lexivore::speechdriver {

inline constexpr int WAVE_MAPPER = -1;  // the system's default output

struct PcmFormat {
    int channels = 1;
    int samplesPerSec = 22050;
    int bitsPerSample = 16;
    int block_align() const { return bitsPerSample / 8 * channels; }
};

// A failed device operation, with the backend's code and text.
class WaveOutError : public OSError {
  public:
    WaveOutError(int code, const std::string& text)
        : OSError("Audio device error " + std::to_string(code) + ": " + text), code_(code) {}
    int code() const noexcept { return code_; }
    const char* type_name() const noexcept override { return "WaveOutError"; }

  private:
    int code_;
};

// One written chunk; the device keeps whatever it needs to tell when it has played.
struct WaveHeader {
    std::vector<std::uint8_t> data;
    std::uint64_t device_end = 0;  // for the device's own bookkeeping
};

class WaveOutDevice {
  public:
    virtual ~WaveOutDevice() = default;
    // Queues the chunk after those written before (WaveOutError on failure).
    virtual void write(WaveHeader& header) = 0;
    // Whether the chunk has been played (or dropped by `reset`).
    virtual bool is_done(const WaveHeader& header) = 0;
    // Releases the device's hold on a finished chunk (WaveOutError on failure).
    virtual void unprepare(WaveHeader& header) = 0;
    virtual void pause() = 0;
    virtual void restart() = 0;
    // Drops every queued chunk; they all count as done.
    virtual void reset() = 0;
    virtual void close() = 0;
};

class WaveOutBackend {
  public:
    virtual ~WaveOutBackend() = default;
    virtual int num_devices() = 0;
    // The device's name; none when it cannot be queried. WAVE_MAPPER names the default output.
    virtual std::optional<std::string> device_name(int id) = 0;
    // WaveOutError when the device cannot be opened. `done_event` may be set by the device when
    // a chunk finishes; the player also looks every `poll_interval`.
    virtual std::unique_ptr<WaveOutDevice> open(int id, const PcmFormat& format,
                                                win32::AutoResetEvent& done_event) = 0;
    virtual std::chrono::milliseconds poll_interval() const {
        return std::chrono::milliseconds(100);
    }
};

// SDL2 audio (PipeWire, PulseAudio or ALSA; the disk or dummy driver in tests).
std::shared_ptr<WaveOutBackend> make_sdl_wave_out_backend();

// The backend new players use: SDL unless a test put another.
std::shared_ptr<WaveOutBackend> wave_out_backend();
void set_wave_out_backend(std::shared_ptr<WaveOutBackend> backend);

}  // namespace lexivore::speechdriver
