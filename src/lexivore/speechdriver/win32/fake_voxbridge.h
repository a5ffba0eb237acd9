// A bridge for tests: each utterance is reported, from the bridge's own thread, as busy, its
// marks in order and ready. Switches turn off prosody, make get_rate throw and refuse volumes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lexivore/speechdriver/win32/voxbridge.h"

namespace lexivore::speechdriver::win32 {

struct FakeVoxbridgeScript {
    bool prosody_supported = true;
    bool rate_throws = false;
    bool refuse_volume = false;
    // Nothing is replayed until the test lets it go (`release`).
    bool hold = false;
    std::vector<VoxbridgeVoice> voices{{"fake-oc-en", "Fake Jenny", "en-US"},
                                       {"fake-oc-de", "Fake Katja", "de-DE"}};
};

class FakeVoxbridge final : public IVoxbridge {
  public:
    FakeVoxbridge(std::weak_ptr<IVoxbridgeSink> sink, FakeVoxbridgeScript script);
    ~FakeVoxbridge() override;

    std::vector<VoxbridgeVoice> get_voices() override;
    VoxbridgeState get_state() override;
    VoxbridgeVoice get_voice() override;
    void set_voice_str(const std::string& voice_id) override;
    double get_pitch() override;
    void set_pitch(double pitch) override;
    double get_rate() override;
    void set_rate(double rate) override;
    bool is_prosody_supported() override;
    double get_volume() override;
    void set_volume(double volume) override;
    void speak(const VoxbridgeUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    // Reports `state` once more, as a bridge may repeat itself.
    void repeat_state(VoxbridgeState state);
    void release();
    std::vector<std::string> spoken() const;

  private:
    void run();
    void report(VoxbridgeState state);

    std::weak_ptr<IVoxbridgeSink> sink_;
    FakeVoxbridgeScript script_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::vector<std::string> spoken_;
    std::string voice_;
    double pitch_ = 50, rate_ = 50, volume_ = 100;
    VoxbridgeState state_ = VoxbridgeState::Ready;
    bool paused_ = false;
    bool ending_ = false;
    std::uint64_t generation_ = 0;  // bumped by stop
    std::thread thread_;
};

// A provider of fakes with this script, for set_voxbridge_provider.
std::shared_ptr<const VoxbridgeProvider> fake_voxbridge_provider(
    FakeVoxbridgeScript script, std::function<void(FakeVoxbridge*)> created = {});

}  // namespace lexivore::speechdriver::win32
