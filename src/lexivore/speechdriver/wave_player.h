// Plays a stream of PCM audio. `feed` writes a chunk and then waits until the chunk written
// before it has played: the producer is paced to real time while the device always holds the
// next chunk, so there are no gaps. A chunk may carry an action that runs once it has been heard
// (on the producer's thread). A buffered player gathers small chunks into writes of more than
// MIN_BUFFER_MS of audio.
//
// Threads: one producer feeds, syncs and idles; stop, pause and close come from another thread
// (the GUI's). Three re-entrant locks, always in this order: `lock_` (the producer's writing,
// syncing and idling), `waveout_lock_` (the device), the process-wide lock over every device
// call. `stop` starts with the device lock only, marks the player STOPPING, resets the device
// and wakes the producer, which drops its pending action and lets go of `lock_`.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lexivore/speechdriver/wave_out_device.h"
#include "lexivore/speechdriver/win32/win_kernel.h"

namespace lexivore::speechdriver {

class WavePlayer {
  public:
    using OnDone = std::function<void()>;
    // A device id (WAVE_MAPPER for the default) or a device name ("default" for the default).
    using Device = std::variant<int, std::string>;

    static constexpr int MIN_BUFFER_MS = 300;
    static constexpr std::string_view DEFAULT_DEVICE_KEY = "default";
    static constexpr int _waveout_event_wait_ms = 100;
    // Set when a device operation fails, cleared by a successful open; shared by all players.
    static std::atomic<bool> audioDeviceError_static;

    // WaveOutError when no device can be opened (audioDeviceError_static is then set).
    WavePlayer(int channels, int samplesPerSec, int bitsPerSample,
               Device outputDevice = WAVE_MAPPER, bool closeWhenIdle = false, bool buffered = false,
               std::shared_ptr<WaveOutBackend> backend = nullptr);
    ~WavePlayer();
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;

    void open();
    // False when the chunk was lost after the retry on a freshly opened device.
    bool feed(std::string_view data, OnDone onDone = {});
    void sync();
    void idle();
    void pause(bool switch_);
    void stop();
    void close();

    const std::string& output_device_name() const { return outputDeviceName_; }
    int output_device_id() const { return outputDeviceID_; }
    std::optional<std::size_t> min_buffer_size() const { return minBufferSize_; }

  private:
    void set_current_device(const Device& preferred);
    bool feed_unbuffered_handle_errors(std::string_view data, OnDone onDone);
    void feed_unbuffered(std::string_view data, OnDone onDone);
    void idle_unbuffered();
    void close_device();
    void handle_error(std::string_view message);
    template <class F>
    bool safe_call(F&& call, std::string_view message);
    bool device_open();
    void drop_pending();

    const PcmFormat format_;
    const bool closeWhenIdle_;
    const std::optional<std::size_t> minBufferSize_;
    const std::shared_ptr<WaveOutBackend> backend_;
    int outputDeviceID_ = WAVE_MAPPER;
    std::string outputDeviceName_;
    std::string preferredDeviceName_;
    Device preferredDevice_;

    std::mutex buffer_mutex_;
    std::string buffer_;

    std::recursive_mutex lock_;
    std::recursive_mutex waveout_lock_;
    std::unique_ptr<WaveOutDevice> waveout_;  // under waveout_lock_
    std::unique_ptr<WaveHeader> prev_whdr_;   // under lock_
    OnDone prevOnDone_;                       // under lock_
    std::atomic<bool> stopping_{false};       // the STOPPING mark of the completion slot
    win32::AutoResetEvent waveout_event_;
};

std::vector<std::string> getOutputDeviceNames();
// LookupError "No such device ID".
std::string outputDeviceIDToName(int id);
// LookupError "No such device name" unless `useDefaultIfInvalid` (then WAVE_MAPPER).
int outputDeviceNameToID(const std::string& name, bool useDefaultIfInvalid = false);
// Plays a wave file on the default output through one module-wide player; a new file stops the
// one playing. `isSpeechWaveFileCommand` has no effect.
void playWaveFile(const std::filesystem::path& fileName, bool asynchronous = true,
                  bool isSpeechWaveFileCommand = false);
bool isInError();

}  // namespace lexivore::speechdriver
