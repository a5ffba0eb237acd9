// The voice automation object and its audio stream, as the SAPI 5 engine uses them. A Windows
// build implements ISapiVoice over COM; here FakeSapiVoice reads the XML it is given and replays
// the stream start, the bookmarks and the stream end on the GUI loop.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::speechdriver::win32 {

// A failing COM call.
LEXIVORE_DEFINE_ERROR(COMError, RuntimeError);

enum class SPAudioState : int { Closed = 0, Stopped = 1, Paused = 2, Running = 3 };

struct SpeechVoiceSpeakFlags {
    static constexpr int Async = 1;
    static constexpr int PurgeBeforeSpeak = 2;
    static constexpr int IsXML = 8;
};

struct SpeechVoiceEvents {
    static constexpr int StartInputStream = 2;
    static constexpr int EndInputStream = 4;
    static constexpr int Bookmark = 16;
};

// A voice token; each accessor may fail with COMError.
class ISpObjectToken {
  public:
    virtual ~ISpObjectToken() = default;
    virtual std::string Id() const = 0;
    virtual std::string GetDescription() const = 0;
    virtual std::string GetAttribute(const std::string& name) const = 0;
};

class ISpAudio {
  public:
    virtual ~ISpAudio() = default;
    virtual SPAudioState GetStatus() const = 0;
    virtual void SetState(SPAudioState state, int reserved) = 0;
};

// The voice's events, as the connection point delivers them.
class ISapiVoiceEvents {
  public:
    virtual ~ISapiVoiceEvents() = default;
    virtual void StartStream(long stream_number, long position) = 0;
    virtual void Bookmark(long stream_number, long position, const std::string& bookmark,
                          long bookmark_id) = 0;
    virtual void EndStream(long stream_number, long position) = 0;
};

class ISapiVoice {
  public:
    virtual ~ISapiVoice() = default;
    virtual std::vector<std::shared_ptr<ISpObjectToken>> GetVoices() = 0;
    virtual std::shared_ptr<ISpObjectToken> Voice() const = 0;
    virtual void SetVoice(std::shared_ptr<ISpObjectToken> token) = 0;
    virtual int Rate() const = 0;  // -10..10
    virtual void SetRate(int rate) = 0;
    virtual int Volume() const = 0;  // 0..100
    virtual void SetVolume(int volume) = 0;
    virtual void SetEventInterests(int interests) = 0;
    // The sink is held weakly: the connection never keeps it alive.
    virtual void Connect(std::weak_ptr<ISapiVoiceEvents> sink) = 0;
    virtual void Disconnect() = 0;
    // The audio output stream's ISpAudio; COMError when the stream has none.
    virtual std::shared_ptr<ISpAudio> AudioOutputStreamAudio() = 0;
    virtual void Speak(const std::string& text, int flags) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

// Creates the object registered as `prog_id`; COMError when it cannot.
using SapiVoiceFactory = std::function<std::shared_ptr<ISapiVoice>(const std::string& prog_id)>;
void set_sapi_voice_factory(SapiVoiceFactory factory);
std::shared_ptr<ISapiVoice> create_sapi_voice(const std::string& prog_id);

// What every fake voice of the process shares, as tests inspect and script it.
struct FakeSapiWorld {
    struct Token {
        std::string id;
        std::string description;
        std::string language;  // the "language" attribute
        bool unreadable = false;
    };
    std::vector<Token> tokens{
        {R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Speech\Voices\Tokens\FAKE_EN-US)",
         "Fake Ada - English (United States)", "409;9"},
        {R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Speech\Voices\Tokens\FAKE_FR-FR)",
         "Fake Brice - French (France)", "40C"},
    };
    bool audio_interface = true;  // false: the "none" switch, the stream has no ISpAudio
    std::vector<std::string> spoken;  // every Speak text, in order
    int pause_calls = 0;
    int resume_calls = 0;
};
FakeSapiWorld& fake_sapi_world();

class FakeSapiVoice final : public ISapiVoice, public std::enable_shared_from_this<FakeSapiVoice> {
  public:
    FakeSapiVoice();
    std::vector<std::shared_ptr<ISpObjectToken>> GetVoices() override;
    std::shared_ptr<ISpObjectToken> Voice() const override;
    void SetVoice(std::shared_ptr<ISpObjectToken> token) override;
    int Rate() const override;
    void SetRate(int rate) override;
    int Volume() const override;
    void SetVolume(int volume) override;
    void SetEventInterests(int interests) override;
    void Connect(std::weak_ptr<ISapiVoiceEvents> sink) override;
    void Disconnect() override;
    std::shared_ptr<ISpAudio> AudioOutputStreamAudio() override;
    // XML that libxml2 cannot read produces no events (SAPI would speak it as text).
    void Speak(const std::string& text, int flags) override;
    void Pause() override;
    void Resume() override;

    // Delivers the queued events, unless the audio is paused; on the GUI loop when there is one,
    // by tests otherwise. Answers how many were delivered.
    std::size_t run_pending(std::size_t max = SIZE_MAX);
    std::size_t pending() const;
    SPAudioState audio_state() const;

  private:
    struct Event {
        enum Kind { start, bookmark, end } kind = start;
        long stream = 0;
        std::string name;
    };
    class Audio;
    bool paused() const;

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<ISpObjectToken> voice_;
    int rate_ = 0;
    int volume_ = 100;
    int interests_ = 0;
    long stream_ = 0;
    bool voice_paused_ = false;
    std::weak_ptr<ISapiVoiceEvents> sink_;
    std::shared_ptr<Audio> audio_;
    std::deque<Event> events_;
};

}  // namespace lexivore::speechdriver::win32
