/*
 * Feeds PCM chunks to an output device, holding one written chunk as pending. Each feed queues its
 * chunk first and only then waits for the one before, so sound runs on without a gap and the
 * caller is held to playback speed. Locks nest in one order: lock_ for the producer, waveout_lock_
 * for the device, then the global lock. stop takes only the device lock at first, so it can cut in
 * while a producer waits. A failed device is closed and opened again by a later feed, falling back
 * to the default output.
 */
#include "lexivore/speechdriver/wave_player.h"

#include <SDL.h>

#include <thread>

#include "lexivore/logger.h"
#include "lexivore/platforms/sound_player.h"

namespace lexivore::speechdriver {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.wave_player");
    return *logger;
}

// Every device call of every player runs under it.
std::recursive_mutex& global_waveout_lock() {
    // Recursive because calls nest: stop holds it while a failing safe_call reaches close_device,
    // which takes it again.
    static std::recursive_mutex m;
    return m;
}

// The number of bytes in MIN_BUFFER_MS of sound, or none when unbuffered. At 22050 Hz, mono, 16
// bits, each millisecond counts 44.1 bytes; the fraction is cut off at the end.
std::optional<std::size_t> buffer_size(const PcmFormat& f, bool buffered) {
    if (!buffered) return std::nullopt;
    const double bytes = static_cast<double>(f.samplesPerSec) * f.channels *
                         (f.bitsPerSample / 8.0) / 1000.0 * WavePlayer::MIN_BUFFER_MS;
    return static_cast<std::size_t>(bytes);
}
}  // namespace

// Shared by all players: any device failure sets it, and any successful open clears it.
std::atomic<bool> WavePlayer::audioDeviceError_static{false};

WavePlayer::WavePlayer(int channels, int samplesPerSec, int bitsPerSample, Device outputDevice,
                       bool closeWhenIdle, bool buffered, std::shared_ptr<WaveOutBackend> backend)
    : format_{channels, samplesPerSec, bitsPerSample},
      closeWhenIdle_(closeWhenIdle),
      minBufferSize_(buffer_size(format_, buffered)),
      backend_(backend ? std::move(backend) : wave_out_backend()),
      preferredDevice_(outputDevice) {
    set_current_device(outputDevice);
    // Taken before open, which may switch to WAVE_MAPPER; idle_unbuffered compares against this
    // name to find its way back.
    preferredDeviceName_ = outputDeviceName_;
    open();
}

WavePlayer::~WavePlayer() {
    try {
        close();
    } catch (const std::exception& e) {
        log().debug("Error closing the player: {}", e.what());
    }
}

// Only settles the id and name, without opening anything. An id with no name raises LookupError
// and ends at the default output, while an unknown name already resolves to WAVE_MAPPER in
// outputDeviceNameToID.
void WavePlayer::set_current_device(const Device& preferred) {
    const auto mapper = [this] {
        outputDeviceID_ = WAVE_MAPPER;
        outputDeviceName_ = "WAVE_MAPPER";
    };
    try {
        if (const auto* id = std::get_if<int>(&preferred)) {
            if (*id == WAVE_MAPPER) return mapper();
            outputDeviceName_ = outputDeviceIDToName(*id);
            outputDeviceID_ = *id;
            return;
        }
        const auto& name = std::get<std::string>(preferred);
        if (name == DEFAULT_DEVICE_KEY) return mapper();
        outputDeviceID_ = outputDeviceNameToID(name, true);
        outputDeviceName_ = outputDeviceIDToName(outputDeviceID_);
    } catch (const LookupError&) {
        const std::string shown = std::holds_alternative<int>(preferred)
                                      ? std::to_string(std::get<int>(preferred))
                                      : std::get<std::string>(preferred);
        log().warn("Unsupported WavePlayer device argument: {} Falling back to WAVE_MAPPER", shown);
        mapper();
    }
}

bool WavePlayer::device_open() {
    std::lock_guard lock(waveout_lock_);
    return waveout_ != nullptr;
}

void WavePlayer::open() {
    std::lock_guard lock(lock_);
    std::lock_guard device_lock(waveout_lock_);
    if (waveout_) return;
    log().debug("Opening the device {} (id {})", outputDeviceName_, outputDeviceID_);
    try {
        std::lock_guard global(global_waveout_lock());
        waveout_ = backend_->open(outputDeviceID_, format_, waveout_event_);
    } catch (const WaveOutError&) {
        const int failed = outputDeviceID_;
        handle_error("Error opening");
        // The recursion goes one level deep at most, because the second attempt runs with
        // WAVE_MAPPER and a failure there is thrown to the caller.
        if (failed != WAVE_MAPPER) {
            log().debug("Falling back to WAVE_MAPPER");
            set_current_device(WAVE_MAPPER);
            open();
            return;
        }
        log().warn("Unable to open WAVE_MAPPER device, there may be no audio devices.");
        audioDeviceError_static = true;
        throw;
    }
    // A chunk written to an earlier device will never be reported as done by this one, so sync
    // must not wait for it.
    drop_pending();
    audioDeviceError_static = false;
}

// In buffered mode true may mean only that the data was stored. With a minimum of 1000 bytes,
// exactly 1000 are still held and the 1001st sends them all. An onDone forces the write, so that
// it belongs to the end of its own data.
bool WavePlayer::feed(std::string_view data, OnDone onDone) {
    if (!minBufferSize_) return feed_unbuffered_handle_errors(data, std::move(onDone));
    std::string chunk;
    {
        std::lock_guard lock(buffer_mutex_);
        buffer_.append(data);
        if (!onDone && buffer_.size() <= *minBufferSize_) return true;
        // Taken out under the mutex but written after its release, so stop can clear the buffer
        // while the write blocks.
        chunk = std::exchange(buffer_, {});
    }
    return feed_unbuffered_handle_errors(chunk, std::move(onDone));
}

bool WavePlayer::feed_unbuffered_handle_errors(std::string_view data, OnDone onDone) {
    try {
        // Passes a copy of onDone, since the second attempt needs it again.
        feed_unbuffered(data, onDone);
        return true;
    } catch (const WaveOutError&) {
        log().warn("Error during feed. Resetting the device.");
    }
    try {
        std::lock_guard lock(lock_);
        {
            std::lock_guard device_lock(waveout_lock_);
            close_device();
            // The retry starts over from the preferred device, even if the player had fallen back
            // to the default one.
            set_current_device(preferredDevice_);
        }
        open();
        feed_unbuffered(data, std::move(onDone));
        return true;
    } catch (const WaveOutError& e) {
        log().debug("Unable to send data to audio device on second attempt. {}", e.what());
        return false;
    }
}

void WavePlayer::feed_unbuffered(std::string_view data, OnDone onDone) {
    auto whdr = std::make_unique<WaveHeader>();
    // The caller's view may end with the call, so the header owns its bytes. It lives on the heap,
    // which keeps its address unchanged when it becomes the pending chunk.
    whdr->data.assign(data.begin(), data.end());
    std::lock_guard lock(lock_);
    bool written = false;
    {
        std::lock_guard device_lock(waveout_lock_);
        // The device may be closed here, after idling or after an error.
        if (!waveout_) open();
        if (!stopping_) {
            std::lock_guard global(global_waveout_lock());
            waveout_->write(*whdr);
            written = true;
        }
    }
    // Waits for the previous chunk, not the one just queued.
    sync();
    // A write skipped while stopping leaves nothing pending: sync would wait for it for ever.
    if (!written) return;
    prev_whdr_ = std::move(whdr);
    // Runs in the next sync, once this chunk has played. During a stop it is dropped.
    if (!stopping_) prevOnDone_ = std::move(onDone);
}

// Forgets the pending chunk without releasing it on a device and without running its action.
void WavePlayer::drop_pending() {
    prev_whdr_.reset();
    prevOnDone_ = nullptr;
}

// Waits until the pending chunk has played, releases it and runs its action. Returns at once when
// nothing is pending.
void WavePlayer::sync() {
    std::lock_guard lock(lock_);
    if (!prev_whdr_) return;
    // A device need not set the event, so the wait is capped at the backend's poll interval and
    // the chunk is checked again.
    const auto wait_ms = static_cast<std::uint32_t>(
        std::min<long long>(_waveout_event_wait_ms, backend_->poll_interval().count()));
    while (true) {
        {
            // Held for each check only and released before the wait; otherwise stop and pause
            // could not get in.
            std::lock_guard device_lock(waveout_lock_);
            if (!waveout_) return drop_pending();
            std::lock_guard global(global_waveout_lock());
            if (waveout_->is_done(*prev_whdr_)) break;
        }
        if (stopping_) break;
        win32::waitForSingleObject(waveout_event_, wait_ms);
    }
    {
        std::lock_guard device_lock(waveout_lock_);
        // The device may have been closed by another thread between the loop and this lock.
        if (!waveout_) return drop_pending();
        std::lock_guard global(global_waveout_lock());
        try {
            waveout_->unprepare(*prev_whdr_);
        } catch (const WaveOutError&) {
            handle_error("UnprepareHeader");
        }
    }
    prev_whdr_.reset();
    // Cleared before the call, so an action that feeds or syncs again does not run itself twice.
    // It runs on the syncing thread with lock_ still held.
    OnDone action = std::exchange(prevOnDone_, nullptr);
    if (action && !stopping_) {
        try {
            action();
        } catch (const std::exception& e) {
            log().error("Error calling onDone\n{}", traceback_of(e));
        }
    }
}

void WavePlayer::idle() {
    if (minBufferSize_) {
        std::string chunk;
        {
            std::lock_guard lock(buffer_mutex_);
            // Sends the remainder that never grew past the minimum; without this the end of the
            // sound would stay unheard.
            chunk = std::exchange(buffer_, {});
        }
        if (!chunk.empty()) feed_unbuffered_handle_errors(chunk, nullptr);
    }
    idle_unbuffered();
}

void WavePlayer::idle_unbuffered() {
    std::lock_guard lock(lock_);
    sync();
    std::lock_guard device_lock(waveout_lock_);
    if (!waveout_) return;
    // The next feed opens the device again.
    if (closeWhenIdle_) {
        log().debug("Closing due to idle.");
        close_device();
        return;
    }
    std::lock_guard global(global_waveout_lock());
    // Differs after a fallback. The switch back happens here because sync has just finished the
    // pending chunk, so closing cuts nothing off.
    const bool on_preferred = outputDeviceName_ == preferredDeviceName_;
    log().debug("Current device {}, preferred {}", outputDeviceName_, preferredDeviceName_);
    if (on_preferred) return;
    const auto names = getOutputDeviceNames();
    const bool available =
        std::find(names.begin(), names.end(), preferredDeviceName_) != names.end();
    log().debug(available ? "preferred Device is Available" : "preferred Device is not available");
    if (!available) return;
    log().debug("Attempt re-open of preferred device.");
    close_device();
    set_current_device(preferredDevice_);
    try {
        // Failure is not fatal: open has already tried the default output, and the next feed tries
        // again.
        open();
    } catch (const WaveOutError& e) {
        log().debug("The preferred device did not open: {}", e.what());
    }
}

void WavePlayer::pause(bool switch_) {
    std::lock_guard device_lock(waveout_lock_);
    if (!waveout_) return;
    std::lock_guard global(global_waveout_lock());
    if (switch_) {
        safe_call([this] { waveout_->pause(); }, "Pause");
    } else {
        safe_call([this] { waveout_->restart(); }, "Restart");
    }
}

// Silences the player from any thread. The buffer goes first, so that no stored data follows the
// chunks being dropped.
void WavePlayer::stop() {
    if (minBufferSize_) {
        std::lock_guard lock(buffer_mutex_);
        buffer_.clear();
    }
    {
        std::lock_guard device_lock(waveout_lock_);
        if (!waveout_) return;
        // Set before the reset, so a producer woken by it skips its action and writes nothing
        // more.
        stopping_ = true;
        std::lock_guard global(global_waveout_lock());
        const bool paused = safe_call([this] { waveout_->pause(); }, "Pause");
        const bool reset = safe_call([this] { waveout_->reset(); }, "Reset");
        // Wakes a waiting sync at once instead of at its next poll.
        waveout_event_.set();
        // A failed call has closed the device through handle_error, so nothing is left to wait
        // for.
        if (!paused || !reset) {
            stopping_ = false;
            return;
        }
    }
    // Waits for a sync on the producer's thread to return; it sees the mark and runs no action.
    idle_unbuffered();
    stopping_ = false;
}

void WavePlayer::close() {
    // Queued sound is dropped, not played out. Call idle first to hear the end.
    stop();
    std::lock_guard lock(lock_);
    std::lock_guard device_lock(waveout_lock_);
    if (waveout_) close_device();
}

void WavePlayer::close_device() {
    std::lock_guard device_lock(waveout_lock_);
    log().debug("Closing the output device");
    std::lock_guard global(global_waveout_lock());
    if (waveout_) {
        try {
            waveout_->close();
        } catch (const WaveOutError& e) {
            log().debug("Error closing the device, it may have been removed. {}", e.what());
        }
    }
    // Released even when close failed; later code takes a null pointer as closed.
    waveout_.reset();
}

// Marks the error and closes the device, so a waiting sync gives up and the next feed opens anew.
void WavePlayer::handle_error(std::string_view message) {
    log().debug("{} on the device {} (id {})\n{}", message, outputDeviceName_, outputDeviceID_,
                current_stack_trace(1));
    audioDeviceError_static = true;
    close_device();
}

// False means either a failure or no open device, which is the case when an earlier call in the
// same sequence failed.
template <class F>
bool WavePlayer::safe_call(F&& call, std::string_view message) {
    std::lock_guard device_lock(waveout_lock_);
    if (!waveout_) return false;
    try {
        call();
        return true;
    } catch (const WaveOutError&) {
        handle_error(message);
        return false;
    }
}

// ---- module functions ----

std::vector<std::string> getOutputDeviceNames() {
    const auto backend = wave_out_backend();
    std::vector<std::string> names;
    const int count = backend->num_devices();
    // Starts at -1, the default output: two devices give ids -1, 0 and 1. Devices without a name
    // are left out, so a position in the list is not an id.
    for (int id = WAVE_MAPPER; id < count; ++id) {
        if (auto name = backend->device_name(id)) names.push_back(std::move(*name));
    }
    return names;
}

std::string outputDeviceIDToName(int id) {
    if (auto name = wave_out_backend()->device_name(id)) return *name;
    throw LookupError("No such device ID");
}

int outputDeviceNameToID(const std::string& name, bool useDefaultIfInvalid) {
    const auto backend = wave_out_backend();
    const int count = backend->num_devices();
    for (int id = WAVE_MAPPER; id < count; ++id) {
        // Among equal names the lowest id wins; a device without a name matches nothing.
        if (backend->device_name(id) == name) return id;
    }
    if (useDefaultIfInvalid) return WAVE_MAPPER;
    throw LookupError("No such device name");
}

namespace {
struct FilePlayback {
    std::mutex mutex;
    std::shared_ptr<WavePlayer> player;
    std::thread thread;
    bool hooked = false;
};

FilePlayback& file_playback() {
    static auto* f = new FilePlayback;  // used from the shutdown hook, after static destruction
    return *f;
}

// Stops before joining, since the thread sits in idle until its sound ends. Both are taken out
// under the mutex and handled after its release, so nobody waits on it meanwhile.
void forget_file_playback() {
    auto& f = file_playback();
    std::thread thread;
    std::shared_ptr<WavePlayer> player;
    {
        std::lock_guard lock(f.mutex);
        player = std::move(f.player);
        thread = std::move(f.thread);
    }
    if (player) player->stop();
    if (thread.joinable()) thread.join();
}
}  // namespace

void playWaveFile(const std::filesystem::path& fileName, bool asynchronous,
                  bool /*isSpeechWaveFileCommand*/) {
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(fileName.c_str(), &spec, &buffer, &length) == nullptr) {
        throw OSError("Cannot read the wave file " + fileName.string() + ": " + SDL_GetError());
    }
    // Copied so that SDL's buffer can be freed right away, before later calls that may throw.
    const std::string frames(reinterpret_cast<const char*>(buffer), length);
    SDL_FreeWAV(buffer);
    auto& f = file_playback();
    std::shared_ptr<WavePlayer> previous;
    {
        std::lock_guard lock(f.mutex);
        previous = f.player;
        if (!f.hooked) {
            f.hooked = true;
            platforms::add_audio_shutdown_action(forget_file_playback);
        }
    }
    if (previous) previous->stop();
    auto player =
        std::make_shared<WavePlayer>(spec.channels, spec.freq, SDL_AUDIO_BITSIZE(spec.format));
    player->feed(frames);
    std::thread previous_thread;
    {
        std::lock_guard lock(f.mutex);
        f.player = player;
        // Moved out to be joined, because assigning to a std::thread that is still joinable ends
        // the program.
        previous_thread = std::move(f.thread);
    }
    if (previous_thread.joinable()) previous_thread.join();
    if (!asynchronous) {
        player->idle();
        return;
    }
    // The thread holds its own share of the player, which keeps it alive until the sound ends.
    // Exceptions are caught inside, as one leaving a thread terminates the process.
    std::thread thread([player, name = fileName.filename().string()] {
        set_current_thread_name("playWaveFile(" + name + ")");
        try {
            player->idle();
        } catch (const std::exception& e) {
            log().error("Error playing a wave file: {}", e.what());
        }
    });
    std::lock_guard lock(f.mutex);
    f.thread = std::move(thread);
}

bool isInError() { return WavePlayer::audioDeviceError_static; }

}  // namespace lexivore::speechdriver
