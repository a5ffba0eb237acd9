/*
 * Plays PCM chunks through SDL's audio queue behind the wave-out interfaces. The backend names and
 * opens devices; a device queues chunks and works out from byte counts which have finished, since
 * SDL sends no signal for it. One backend is shared by the process, created on first use and
 * guarded by a mutex, and it can be replaced.
 */
#include <SDL.h>

#include <mutex>

#include "lexivore/platforms/sound_player.h"
#include "lexivore/speechdriver/wave_out_device.h"

namespace lexivore::speechdriver {

namespace {
class SdlWaveOutDevice final : public WaveOutDevice {
  public:
    explicit SdlWaveOutDevice(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlWaveOutDevice() override { close(); }

    void write(WaveHeader& header) override {
        if (device_ == 0) throw WaveOutError(5, "the device is closed");
        // SDL copies the bytes, which is why unprepare has nothing to release. The counters move
        // only after success, so a failed write leaves them as they were.
        if (SDL_QueueAudio(device_, header.data.data(), static_cast<Uint32>(header.data.size())) !=
            0) {
            throw WaveOutError(1, SDL_GetError());
        }
        queued_total_ += header.data.size();
        header.device_end = queued_total_;
        // SDL opens a device paused, so a write must start it, unless pause() was called: then
        // chunks only pile up until restart().
        if (!paused_) SDL_PauseAudioDevice(device_, 0);
    }

    // A chunk has played once the bytes still queued fall below its end.
    bool is_done(const WaveHeader& header) override {
        if (device_ == 0) return true;
        // Chunks of 1000 and 600 bytes end at 1000 and 1600; with 500 bytes still queued, 1100
        // have played, so the first is done and the second is not.
        const std::uint64_t played = queued_total_ - SDL_GetQueuedAudioSize(device_);
        return played >= header.device_end;
    }

    void unprepare(WaveHeader&) override {}

    void pause() override {
        paused_ = true;
        if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
    }

    void restart() override {
        paused_ = false;
        if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
    }

    // Emptying the queue makes the played count equal queued_total_, so every chunk written so far
    // counts as done. The next write starts the device again.
    void reset() override {
        if (device_ != 0) SDL_ClearQueuedAudio(device_);
        paused_ = false;
    }

    void close() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        device_ = 0;
    }

  private:
    SDL_AudioDeviceID device_;
    std::uint64_t queued_total_ = 0;
    bool paused_ = false;
};

class SdlWaveOutBackend final : public WaveOutBackend {
  public:
    int num_devices() override {
        if (!platforms::init_sdl_audio()) return 0;
        return std::max(0, SDL_GetNumAudioDevices(0));
    }

    std::optional<std::string> device_name(int id) override {
        if (!platforms::init_sdl_audio()) return std::nullopt;
        if (id == WAVE_MAPPER) {
            char* name = nullptr;
            SDL_AudioSpec spec{};
            if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name != nullptr) {
                std::string result(name);
                SDL_free(name);
                return result;
            }
            return std::string("default");
        }
        const char* name = SDL_GetAudioDeviceName(id, 0);
        if (name == nullptr) return std::nullopt;
        return std::string(name);
    }

    std::unique_ptr<WaveOutDevice> open(int id, const PcmFormat& format,
                                        win32::AutoResetEvent&) override {
        if (!platforms::init_sdl_audio()) throw WaveOutError(2, "there is no audio output");
        SDL_AudioSpec want{};
        want.freq = format.samplesPerSec;
        want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = 512;
        const char* name = nullptr;
        std::string chosen;
        if (id != WAVE_MAPPER) {
            const char* n = SDL_GetAudioDeviceName(id, 0);
            if (n == nullptr) throw WaveOutError(2, "no such device");
            chosen = n;
            name = chosen.c_str();
        }
        // No callback is set, which SDL_QueueAudio requires, and with no obtained spec SDL
        // converts from the requested format itself, so byte counts stay in that format. A null
        // name opens the default device.
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &want, nullptr, 0);
        if (device == 0) throw WaveOutError(4, SDL_GetError());
        return std::make_unique<SdlWaveOutDevice>(device);
    }

    // SDL tells nothing when a chunk ends: the player looks often.
    std::chrono::milliseconds poll_interval() const override {
        return std::chrono::milliseconds(10);
    }
};

std::mutex& backend_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<WaveOutBackend>& backend_slot() {
    static std::shared_ptr<WaveOutBackend> b;
    return b;
}
}  // namespace

std::shared_ptr<WaveOutBackend> make_sdl_wave_out_backend() {
    return std::make_shared<SdlWaveOutBackend>();
}

std::shared_ptr<WaveOutBackend> wave_out_backend() {
    std::lock_guard lock(backend_mutex());
    if (!backend_slot()) backend_slot() = make_sdl_wave_out_backend();
    return backend_slot();
}

// Passing null makes the next wave_out_backend() build the SDL one again; holders of the former
// backend keep it alive.
void set_wave_out_backend(std::shared_ptr<WaveOutBackend> backend) {
    std::lock_guard lock(backend_mutex());
    backend_slot() = std::move(backend);
}

}  // namespace lexivore::speechdriver
