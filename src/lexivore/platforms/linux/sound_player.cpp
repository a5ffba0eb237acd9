#include "lexivore/platforms/sound_player.h"

#include <SDL.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lexivore/logger.h"

namespace lexivore::platforms {

namespace {
using Clock = std::chrono::steady_clock;
using Samples = std::vector<Uint8>;

spdlog::logger& log() {
    static const auto logger = get_logger("sounds");
    return *logger;
}

// Every sound is converted once to this format; SDL adapts it to the hardware.
SDL_AudioSpec wanted_spec() {
    SDL_AudioSpec spec{};
    spec.freq = 44100;
    spec.format = AUDIO_S16SYS;
    spec.channels = 1;
    spec.samples = 1024;
    return spec;
}

class Player {
public:
    void play(const std::filesystem::path& path) {
        std::unique_lock lock(mutex_);
        auto samples = load(path);
        if (!samples || !open_device()) return;
        SDL_ClearQueuedAudio(device_);
        if (SDL_QueueAudio(device_, samples->data(), static_cast<Uint32>(samples->size())) != 0) {
            log().error("Cannot play {}: {}", path.string(), SDL_GetError());
            return;
        }
        SDL_PauseAudioDevice(device_, 0);
        last_activity_ = Clock::now();
        if (!closer_.joinable()) {
            stopping_ = false;
            closer_ = std::thread([this] { close_when_quiet(); });
        }
        wake_.notify_all();
    }

    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [this] { return device_ == 0; });
    }

    void stop() {
        std::thread closer;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            close_device();
            closer = std::move(closer_);
        }
        wake_.notify_all();
        if (closer.joinable()) closer.join();
    }

private:
    std::shared_ptr<const Samples> load(const std::filesystem::path& path) {
        const std::string key = path.string();
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
        if (!init_audio()) return nullptr;
        SDL_AudioSpec spec{};
        Uint8* buffer = nullptr;
        Uint32 length = 0;
        if (SDL_LoadWAV(key.c_str(), &spec, &buffer, &length) == nullptr) {
            if (reported_.insert(key).second) {
                log().warn("Cannot load the sound {}: {}", key, SDL_GetError());
            }
            return nullptr;
        }
        const SDL_AudioSpec target = wanted_spec();
        SDL_AudioCVT cvt;
        const int needed = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq,
                                             target.format, target.channels, target.freq);
        auto samples = std::make_shared<Samples>();
        if (needed < 0) {
            log().warn("Cannot convert the sound {}: {}", key, SDL_GetError());
            SDL_FreeWAV(buffer);
            return nullptr;
        }
        samples->assign(buffer, buffer + length);
        SDL_FreeWAV(buffer);
        if (needed == 1) {
            samples->resize(static_cast<std::size_t>(length) * static_cast<std::size_t>(cvt.len_mult));
            cvt.buf = samples->data();
            cvt.len = static_cast<int>(length);
            SDL_ConvertAudio(&cvt);
            samples->resize(static_cast<std::size_t>(cvt.len_cvt));
        }
        cache_.emplace(key, samples);
        return samples;
    }

    bool init_audio() {
        if (audio_ready_) return true;
        if (audio_failed_) return false;
        // SIGINT and SIGTERM stay the program's (the shutdown goes through the event loop).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            audio_failed_ = true;
            log().warn("Sound output is not available: {}", SDL_GetError());
            return false;
        }
        audio_ready_ = true;
        return true;
    }

    bool open_device() {
        if (device_ != 0) return true;
        const SDL_AudioSpec want = wanted_spec();
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            if (!open_failure_reported_) {
                open_failure_reported_ = true;
                log().warn("Cannot open the sound device: {}", SDL_GetError());
            }
            return false;
        }
        // The device's own buffer still sounds after the queue has run dry.
        tail_ = std::chrono::milliseconds(1000 * have.samples / have.freq + 100);
        return true;
    }

    void close_device() {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        idle_.notify_all();
    }

    // The player's thread: closes the device once the queue is empty and the tail has played.
    void close_when_quiet() {
        set_current_thread_name("lexivore_sound_player");
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (device_ == 0) {
                wake_.wait(lock, [this] { return stopping_ || device_ != 0; });
                continue;
            }
            if (SDL_GetQueuedAudioSize(device_) > 0) {
                last_activity_ = Clock::now();
                wake_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            const auto quiet_until = last_activity_ + tail_;
            if (Clock::now() >= quiet_until) {
                close_device();
            } else {
                wake_.wait_until(lock, quiet_until);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::thread closer_;
    bool stopping_ = false;
    bool audio_ready_ = false;
    bool audio_failed_ = false;
    bool open_failure_reported_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::chrono::milliseconds tail_{200};
    Clock::time_point last_activity_{};
    std::map<std::string, std::shared_ptr<const Samples>> cache_;
    std::set<std::string> reported_;
};

Player& player() {
    static auto* p = new Player;  // sounds may be asked for during exit
    return *p;
}
}  // namespace

void play_sound_file(const std::filesystem::path& path) { player().play(path); }

bool wait_for_sound_idle(std::chrono::milliseconds timeout) { return player().wait_idle(timeout); }

void stop_sound_player() { player().stop(); }

}  // namespace lexivore::platforms
