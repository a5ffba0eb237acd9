// The bridge to the synthesizer the OneCore engine drives: it owns the voice, plays the audio
// and reports states, bookmarks and log lines to a sink, from threads of its own. A Windows
// build implements IVoxbridge over OneCore; on Linux it sits on speech-dispatcher
// (speechd_voxbridge.h); FakeVoxbridge replays an utterance's marks and states for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lexivore::speechdriver::win32 {

enum class VoxbridgeState : int { Ready = 0, Paused = 1, Busy = 2 };

struct VoxbridgeVoice {
    std::string id;
    std::string name;
    std::string language;  // a language tag
};

// Called by the bridge from its own threads.
class IVoxbridgeSink {
  public:
    virtual ~IVoxbridgeSink() = default;
    virtual void on_state_changed(VoxbridgeState state) = 0;
    virtual void on_bookmark_reached(const std::string& name) = 0;
    virtual void log(const std::string& message, int level) = 0;
};

// A native utterance: the SSML document it holds.
class VoxbridgeUtterance {
  public:
    void add_ssml(std::string ssml) { ssml_ += ssml; }
    const std::string& ssml() const { return ssml_; }

  private:
    std::string ssml_;
};

class IVoxbridge {
  public:
    virtual ~IVoxbridge() = default;
    virtual std::vector<VoxbridgeVoice> get_voices() = 0;
    virtual VoxbridgeState get_state() = 0;
    virtual VoxbridgeVoice get_voice() = 0;
    virtual void set_voice_str(const std::string& voice_id) = 0;
    virtual double get_pitch() = 0;
    virtual void set_pitch(double pitch) = 0;
    // RuntimeError when the synthesizer cannot report its rate.
    virtual double get_rate() = 0;
    virtual void set_rate(double rate) = 0;
    virtual bool is_prosody_supported() = 0;
    virtual double get_volume() = 0;
    // An error for a value the synthesizer refuses.
    virtual void set_volume(double volume) = 0;
    // Returns at once; an utterance given while another is spoken follows it.
    virtual void speak(const VoxbridgeUtterance& utterance) = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// How the bridge is made: whether it can be (the engine's check) and with a sink. The sink is
// held weakly: the bridge never keeps it alive.
struct VoxbridgeProvider {
    std::string display_name;
    std::function<bool()> available;
    std::function<std::unique_ptr<IVoxbridge>(std::weak_ptr<IVoxbridgeSink>)> create;
};

// The provider in use: speech-dispatcher here, unless one was set (tests).
const VoxbridgeProvider& voxbridge_provider();
void set_voxbridge_provider(std::shared_ptr<const VoxbridgeProvider> provider);

}  // namespace lexivore::speechdriver::win32
