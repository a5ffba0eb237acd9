#include "lexivore/platforms/sound_player.h"

#include <SDL.h>
#include <dlfcn.h>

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

// SDL's audio, loaded with the first sound: SDL brings some fifty libraries (sound servers,
// codecs, video back ends) that processes which play nothing (worker children, start-up before
// the first sound) should neither map nor relocate. Its C functions are looked up by name.
struct SdlAudio {
    decltype(&::SDL_GetError) GetError = nullptr;
    decltype(&::SDL_SetHint) SetHint = nullptr;
    decltype(&::SDL_InitSubSystem) InitSubSystem = nullptr;
    decltype(&::SDL_RWFromFile) RWFromFile = nullptr;
    decltype(&::SDL_LoadWAV_RW) LoadWAV_RW = nullptr;
    decltype(&::SDL_FreeWAV) FreeWAV = nullptr;
    decltype(&::SDL_BuildAudioCVT) BuildAudioCVT = nullptr;
    decltype(&::SDL_ConvertAudio) ConvertAudio = nullptr;
    decltype(&::SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
    decltype(&::SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
    decltype(&::SDL_ClearQueuedAudio) ClearQueuedAudio = nullptr;
    decltype(&::SDL_QueueAudio) QueueAudio = nullptr;
    decltype(&::SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
    decltype(&::SDL_GetQueuedAudioSize) GetQueuedAudioSize = nullptr;
};

// The table, or nothing (and the reason) when SDL cannot be loaded.
const SdlAudio* load_sdl(std::string& error) {
    void* handle = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "libSDL2-2.0.so.0 cannot be loaded";
        return nullptr;
    }
    static SdlAudio table;
    bool complete = true;
    const auto bind = [&](auto& function, const char* name) {
        using Function = std::remove_reference_t<decltype(function)>;
        function = reinterpret_cast<Function>(dlsym(handle, name));
        if (function == nullptr) {
            complete = false;
            error = std::string("SDL has no ") + name;
        }
    };
    bind(table.GetError, "SDL_GetError");
    bind(table.SetHint, "SDL_SetHint");
    bind(table.InitSubSystem, "SDL_InitSubSystem");
    bind(table.RWFromFile, "SDL_RWFromFile");
    bind(table.LoadWAV_RW, "SDL_LoadWAV_RW");
    bind(table.FreeWAV, "SDL_FreeWAV");
    bind(table.BuildAudioCVT, "SDL_BuildAudioCVT");
    bind(table.ConvertAudio, "SDL_ConvertAudio");
    bind(table.OpenAudioDevice, "SDL_OpenAudioDevice");
    bind(table.CloseAudioDevice, "SDL_CloseAudioDevice");
    bind(table.ClearQueuedAudio, "SDL_ClearQueuedAudio");
    bind(table.QueueAudio, "SDL_QueueAudio");
    bind(table.PauseAudioDevice, "SDL_PauseAudioDevice");
    bind(table.GetQueuedAudioSize, "SDL_GetQueuedAudioSize");
    return complete ? &table : nullptr;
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
            sdl_->ClearQueuedAudio(device);
            if (sdl_->QueueAudio(device, samples->data(), static_cast<Uint32>(samples->size())) != 0) {
                log().error("Cannot play {}: {}", path.string(), sdl_->GetError());
            } else {
                sdl_->PauseAudioDevice(device, 0);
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
        if (sdl_->LoadWAV_RW(sdl_->RWFromFile(key.c_str(), "rb"), 1, &spec, &buffer, &length) == nullptr) {
            if (reported_.insert(key).second) {
                log().warn("Cannot load the sound {}: {}", key, sdl_->GetError());
            }
            return nullptr;
        }
        const SDL_AudioSpec target = wanted_spec();
        SDL_AudioCVT cvt;
        const int needed = sdl_->BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq,
                                             target.format, target.channels, target.freq);
        auto samples = std::make_shared<Samples>();
        if (needed < 0) {
            log().warn("Cannot convert the sound {}: {}", key, sdl_->GetError());
            sdl_->FreeWAV(buffer);
            return nullptr;
        }
        samples->assign(buffer, buffer + length);
        sdl_->FreeWAV(buffer);
        if (needed == 1) {
            samples->resize(static_cast<std::size_t>(length) * static_cast<std::size_t>(cvt.len_mult));
            cvt.buf = samples->data();
            cvt.len = static_cast<int>(length);
            sdl_->ConvertAudio(&cvt);
            samples->resize(static_cast<std::size_t>(cvt.len_cvt));
        }
        cache_.emplace(key, samples);
        return samples;
    }

    bool init_audio() {
        if (audio_ready_) return true;
        if (audio_failed_) return false;
        std::string error;
        sdl_ = load_sdl(error);
        if (sdl_ == nullptr) {
            audio_failed_ = true;
            log().warn("Sound output is not available: {}", error);
            return false;
        }
        // SIGINT and SIGTERM stay the program's (the shutdown goes through the event loop).
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            audio_failed_ = true;
            log().warn("Sound output is not available: {}", sdl_->GetError());
            return false;
        }
        audio_ready_ = true;
        return true;
    }

    SDL_AudioDeviceID open_device() {
        const SDL_AudioSpec want = wanted_spec();
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID device = sdl_->OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) {
            log().warn("Cannot open the sound device: {}", sdl_->GetError());
            return 0;
        }
        // The device's own buffer still sounds after the queue has run dry.
        tail_ = std::chrono::milliseconds(1000 * have.samples / have.freq + 100);
        return device;
    }

    void close_device() {
        if (device_ == 0) return;
        sdl_->CloseAudioDevice(device_);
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
            if (sdl_->GetQueuedAudioSize(device_) > 0) {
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
        close_device();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::thread thread_;
    std::optional<std::filesystem::path> pending_;
    bool starting_ = false;
    bool stopping_ = false;
    bool audio_ready_ = false;
    bool audio_failed_ = false;
    bool device_failed_ = false;
    SDL_AudioDeviceID device_ = 0;
    const SdlAudio* sdl_ = nullptr;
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
