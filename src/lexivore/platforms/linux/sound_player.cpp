#include "lexivore/platforms/sound_player.h"

#include <SDL.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The caller only hands over the file: loading, opening the device and queueing happen on the
// player's thread, so that a slow or missing audio server never holds the GUI thread.
class Player {
public:
    void play(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        if (device_failed_) return;  // reported once; no retry for every sound
        pending_ = path;
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    // Plays and waits until the queue has run dry (a sound that replaced it is waited for too).
    bool play_and_wait(const std::filesystem::path& path) {
        play(path);
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] {
            return stopping_ || device_failed_ ||
                   (!pending_ && !starting_ && (device_ == 0 || SDL_GetQueuedAudioSize(device_) == 0));
        });
        return !device_failed_ && !stopping_;
    }

    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [this] { return device_ == 0 && !pending_ && !starting_; });
    }

    void stop() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.reset();
            thread = std::move(thread_);
        }
        wake_.notify_all();
        if (thread.joinable()) thread.join();
        std::lock_guard lock(mutex_);
        // A later start tries the device again, once.
        device_failed_ = false;
        idle_.notify_all();
    }

private:
    // Starts the sound with the lock released: only this thread touches the cache and the
    // device, and a caller must not wait for the device to open.
    void start(std::unique_lock<std::mutex>& lock, const std::filesystem::path& path) {
        starting_ = true;
        SDL_AudioDeviceID device = device_;
        lock.unlock();
        auto samples = load(path);
        if (samples && device == 0) device = open_device();
        if (samples && device != 0) {
            SDL_ClearQueuedAudio(device);
            if (SDL_QueueAudio(device, samples->data(), static_cast<Uint32>(samples->size())) != 0) {
                log().error("Cannot play {}: {}", path.string(), SDL_GetError());
            } else {
                SDL_PauseAudioDevice(device, 0);
            }
        }
        lock.lock();
        starting_ = false;
        device_ = device;
        if (samples && device == 0) device_failed_ = true;
        last_activity_ = Clock::now();
        idle_.notify_all();
    }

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

    bool init_audio() { return init_sdl_audio(); }

    SDL_AudioDeviceID open_device() {
        const SDL_AudioSpec want = wanted_spec();
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) {
            log().warn("Cannot open the sound device: {}", SDL_GetError());
            return 0;
        }
        // The device's own buffer still sounds after the queue has run dry.
        tail_ = std::chrono::milliseconds(1000 * have.samples / have.freq + 100);
        return device;
    }

    void close_device() {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        idle_.notify_all();
    }

    // The player's thread: starts what was asked for, and closes the device once the queue is
    // empty and the tail has played.
    void run() {
        set_current_thread_name("lexivore_sound_player");
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (pending_) {
                const auto path = std::move(*pending_);
                pending_.reset();
                start(lock, path);
                continue;
            }
            if (device_ == 0) {
                wake_.wait(lock, [this] { return stopping_ || pending_; });
                continue;
            }
            if (SDL_GetQueuedAudioSize(device_) > 0) {
                last_activity_ = Clock::now();
                idle_.notify_all();  // synchronous callers watch the queue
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
        close_device();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::thread thread_;
    std::optional<std::filesystem::path> pending_;
    bool starting_ = false;
    bool stopping_ = false;
    bool device_failed_ = false;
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

bool play_sound_file_and_wait(const std::filesystem::path& path) {
    return player().play_and_wait(path);
}

bool init_sdl_audio() {
    static std::mutex mutex;
    static int state = 0;  // 0 not tried, 1 ready, 2 failed
    std::lock_guard lock(mutex);
    if (state == 0) {
        // SIGINT and SIGTERM stay the program's (the shutdown goes through the event loop).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            log().warn("Sound output is not available: {}", SDL_GetError());
            state = 2;
        } else {
            state = 1;
        }
    }
    return state == 1;
}

namespace {
std::mutex& shutdown_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::function<void()>>& shutdown_actions() {
    static auto* a = new std::vector<std::function<void()>>;
    return *a;
}
}  // namespace

void add_audio_shutdown_action(std::function<void()> action) {
    std::lock_guard lock(shutdown_mutex());
    shutdown_actions().push_back(std::move(action));
}

bool wait_for_sound_idle(std::chrono::milliseconds timeout) { return player().wait_idle(timeout); }

void stop_sound_player() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(shutdown_mutex());
        actions = shutdown_actions();
    }
    for (const auto& action : actions) {
        try {
            action();
        } catch (const std::exception& e) {
            log().error("An audio output did not stop: {}", e.what());
        }
    }
    player().stop();
}

}  // namespace lexivore::platforms
