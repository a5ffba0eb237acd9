// The OneCore bridge on speech-dispatcher, so the engine speaks with the screen reader's voices.
// One threaded connection per bridge, SSML mode. The server cancels a message when another
// arrives at the same priority, so utterances wait here and go out one at a time. A pause takes
// effect at the next index mark: a mark of our own follows every sentence and is never reported.
// libspeechd's callbacks only queue what they saw; the bridge's own thread calls the sink and
// the library, and notices a server that went away.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lexivore/speechdriver/win32/voxbridge.h"

namespace lexivore::speechdriver::win32 {

// The prefix of the marks the bridge adds.
inline constexpr std::string_view SPEECHD_INTERNAL_MARK = "lexivore-sentence-";

class SpeechDispatcherVoxbridge final : public IVoxbridge {
  public:
    // ConnectionError when no connection opens.
    explicit SpeechDispatcherVoxbridge(std::weak_ptr<IVoxbridgeSink> sink);
    ~SpeechDispatcherVoxbridge() override;

    // A connection opens and offers at least one voice.
    static bool available();
    static std::shared_ptr<const VoxbridgeProvider> provider();

    std::vector<VoxbridgeVoice> get_voices() override;
    VoxbridgeState get_state() override;
    VoxbridgeVoice get_voice() override;
    void set_voice_str(const std::string& voice_id) override;
    double get_pitch() override;
    void set_pitch(double pitch) override;
    double get_rate() override;
    void set_rate(double rate) override;
    bool is_prosody_supported() override { return true; }
    double get_volume() override;
    void set_volume(double volume) override;
    void speak(const VoxbridgeUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    // The SSML with a mark of ours after every sentence (the text as it is when it cannot be read).
    static std::string with_sentence_marks(const std::string& ssml);
    // A 0..100 percent onto the server's -100..100, with `centre` at 0.
    static int to_server_scale(double percent, double centre);

    struct Notice {
        int type;
        std::size_t msg_id;
        std::string mark;
    };
    void notice(Notice n);  // from libspeechd's thread

  private:
    void run();
    void handle(const Notice& n);
    // Sends the next waiting utterance; false when none could be sent. Under mutex_.
    bool send_next_locked();
    void report(VoxbridgeState state);
    void log(const std::string& message, int level);

    std::weak_ptr<IVoxbridgeSink> sink_;
    void* connection_ = nullptr;  // the SPDConnection (an unnamed struct: not declarable)
    std::size_t client_id_ = 0;

    std::mutex mutex_;  // the fields below; never taken by libspeechd's thread
    std::deque<std::string> waiting_;
    std::size_t current_msg_ = 0;
    VoxbridgeState state_ = VoxbridgeState::Ready;
    bool dead_ = false;
    std::string voice_;
    double rate_ = 20, pitch_ = 50, volume_ = 100;

    std::mutex notices_mutex_;  // the notices and the end flag
    std::condition_variable notices_cv_;
    std::deque<Notice> notices_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace lexivore::speechdriver::win32
