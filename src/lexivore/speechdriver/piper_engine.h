// The Piper engine ("piper"): neural voices installed as folders under the data folder, spoken by
// the runtime of win32/piper_runtime.h. Each utterance becomes jobs for the engine's own worker,
// which synthesises piece by piece and plays through one buffered WavePlayer per sample rate;
// a synthesis job waits until its audio has played, so bookmarks come when they are heard.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <variant>

#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/wave_player.h"
#include "lexivore/speechdriver/win32/piper_runtime.h"

namespace lexivore::speechdriver::piper {

LEXIVORE_DEFINE_ERROR(VoiceNotFoundError, LookupError);
LEXIVORE_DEFINE_ERROR(SpeakerNotFoundError, LookupError);

extern const int BATCH_SIZE;
inline constexpr std::string_view FALLBACK_SPEAKER_NAME = "default";
inline constexpr int DEFAULT_RATE = 50;
inline constexpr int DEFAULT_PITCH = 50;
inline constexpr int DEFAULT_VOLUME = 100;

// Language, name and quality are groups 2, 5 and 7; matched from the start of the name.
extern const std::regex VOICE_NAME_REGEX;
extern const std::map<PauseSpec, int> PAUSE_VALUE_MAP;
extern const std::map<RateSpec, std::optional<int>> RATE_VALUE_MAP;
extern const std::map<VolumeSpec, std::optional<int>> VOLUME_VALUE_MAP;

// "_" as "-", the region in upper case, parts past the second dropped: en_us gives en-US.
std::string normalize_language(const std::string& tag);

struct PiperVoice {
    std::string key;
    std::string name;
    std::string language;
    std::string description;
    std::filesystem::path location;
    std::map<std::string, std::string> properties;
    std::filesystem::path model_path;
    std::filesystem::path config_path;
    std::shared_ptr<win32::IVitsModel> model;
    int sample_rate = 22050;
    std::vector<std::string> speakers;
    std::optional<std::string> default_speaker;

    bool is_multi_speaker() const { return !speakers.empty(); }
    std::unique_ptr<win32::IPiperAudioStream> synthesize(
        const std::string& text, const std::optional<std::string>& speaker,
        std::optional<int> rate, std::optional<int> volume, std::optional<int> pitch,
        std::optional<int> appended_silence) const;
};

struct SpeechOptions {
    std::shared_ptr<const PiperVoice> voice;
    std::optional<std::string> speaker;
    std::optional<int> rate;
    std::optional<int> volume;
    std::optional<int> pitch;
    std::optional<int> appended_silence;

    void set_voice(std::shared_ptr<const PiperVoice> v);
    SpeechOptions copy() const { return *this; }
    std::unique_ptr<win32::IPiperAudioStream> speak_text(const std::string& text) const;
};

class AudioTask {
  public:
    virtual ~AudioTask() = default;
    virtual std::unique_ptr<win32::IPiperAudioStream> generate_audio() const = 0;
};

class PiperSpeechSynthesisTask final : public AudioTask {
  public:
    PiperSpeechSynthesisTask(std::string text, SpeechOptions options)
        : text(std::move(text)), options(std::move(options)) {}
    std::unique_ptr<win32::IPiperAudioStream> generate_audio() const override {
        return options.speak_text(text);
    }
    std::string text;
    SpeechOptions options;
};

class SilenceTask final : public AudioTask {
  public:
    SilenceTask(std::int64_t time_ms, int sample_rate) : time_ms(time_ms), sample_rate(sample_rate) {}
    // (length / 1000 x sample rate) samples, truncated.
    std::string bytes() const;
    std::unique_ptr<win32::IPiperAudioStream> generate_audio() const override;
    std::int64_t time_ms;
    int sample_rate;
};

class PiperBookmarkTask final : public AudioTask {
  public:
    explicit PiperBookmarkTask(std::string name) : name(std::move(name)) {}
    std::unique_ptr<win32::IPiperAudioStream> generate_audio() const override { return nullptr; }
    std::string name;
};

struct SentenceWithPause {
    std::string text;
    std::int64_t pause = 0;
};

using FoldedItem = std::variant<SpeechElement, SentenceWithPause>;
// A paragraph's sentences become one sentence with the pause that followed them at its end.
std::vector<FoldedItem> combine_sentences_and_pauses(const std::vector<SpeechElement>& elements);

class PiperTextToSpeechSystem {
  public:
    // VoiceNotFoundError "No Piper voices found" without voices (and options).
    explicit PiperTextToSpeechSystem(std::vector<std::shared_ptr<const PiperVoice>> voices,
                                     std::optional<SpeechOptions> options = std::nullopt);
    void shutdown() {}

    std::string voice() const;
    void set_voice(const std::string& key);
    std::string speaker() const;
    void set_speaker(const std::string& speaker);
    std::string language() const;
    void set_language(const std::string& language);
    int rate() const;
    void set_rate(int v) { options_.rate = v; }
    int pitch() const;
    void set_pitch(int v) { options_.pitch = v; }
    int volume() const;
    void set_volume(int v) { options_.volume = v; }

    const std::vector<std::shared_ptr<const PiperVoice>>& get_voices() const { return voices_; }
    std::vector<std::string> get_speakers() const;
    const SpeechOptions& options() const { return options_; }
    void set_options(SpeechOptions options) { options_ = std::move(options); }

    std::unique_ptr<AudioTask> create_speech_task(const std::string& text) const;
    std::unique_ptr<AudioTask> create_speech_task_with_pause(const std::string& text,
                                                             std::int64_t ms) const;
    std::unique_ptr<AudioTask> create_bookmark_task(const std::string& name) const;
    std::unique_ptr<AudioTask> create_break_task(std::int64_t ms) const;

    static std::filesystem::path piper_voices_path();
    // Every voice folder that loads, sorted by (language, name); a folder that does not is
    // logged and left out, so one broken voice does not hide the others.
    static std::vector<std::shared_ptr<const PiperVoice>> load_voices_from_directory(
        const std::filesystem::path& folder, win32::IPiperRuntime& runtime);
    // One folder: RuntimeError "Could not load voice from `<folder>`" without its files, or the
    // runtime's error.
    static std::shared_ptr<const PiperVoice> load_voice(const std::filesystem::path& folder,
                                                        win32::IPiperRuntime& runtime);
    // Installs a voice archive (.tar.gz) under `destination`; answers the new folder's name.
    // ValueError "Invalid voice archive: `<archive>`" for a wrong name, missing members, or
    // members that are not regular files or whose names lead elsewhere.
    static std::string install_voice(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination);

  private:
    std::shared_ptr<const PiperVoice> find(const std::string& key) const;
    std::vector<std::shared_ptr<const PiperVoice>> voices_;
    SpeechOptions options_;
};

// The voices folder, created with its parents when missing.
std::filesystem::path get_piper_voices_directory();
// Where the runtime's helpers are, for this installation.
win32::PiperRuntimePaths piper_runtime_paths();

class PiperSpeechEngine;

class EventSink {
  public:
    explicit EventSink(PiperSpeechEngine* engine) : engine_(engine) {}
    void on_state_changed(SynthState state);
    void on_bookmark_reached(const std::string& name);
    void detach();
    SynthState state() const { return _state.load(); }
    std::atomic<bool> _silence_event{true};

  private:
    std::recursive_mutex mutex_;
    PiperSpeechEngine* engine_;
    std::atomic<SynthState> _state{SynthState::ready};
};

class PiperSpeechEngine final : public BaseSpeechEngine {
  public:
    PiperSpeechEngine();
    ~PiperSpeechEngine() override;
    static const EngineClass& engine_class_info();
    static bool check();

    void close() override;
    std::vector<VoiceInfo> get_voices() override;
    SynthState state() const override;
    std::optional<VoiceInfo> voice() const override;
    void set_voice(const VoiceInfo& voice) override;
    int pitch() const override { return tts_->pitch(); }
    void set_pitch(int value) override { tts_->set_pitch(value); }
    int rate() const override { return tts_->rate(); }
    void set_rate(int value) override { tts_->set_rate(value); }
    int volume() const override { return tts_->volume(); }
    void set_volume(int value) override { tts_->set_volume(value); }
    void speak_utterance(const SpeechUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    PiperTextToSpeechSystem& tts() { return *tts_; }
    std::shared_ptr<WavePlayer> _get_or_create_player(int sample_rate);
    std::size_t queued_jobs() const;

  private:
    friend class EventSink;
    using Job = std::function<void()>;
    void queue(std::optional<Job> job);
    void run_worker();
    void report_state(SynthState s) { emit(EngineEvent::state_changed, s, this); }
    void report_bookmark(const std::string& n) { emit(EngineEvent::bookmark_reached, n, this); }

    std::shared_ptr<EventSink> event_sink;
    std::unique_ptr<PiperTextToSpeechSystem> tts_;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::optional<Job>> _bgQueue;
    std::size_t unfinished_ = 0;
    std::thread _bgThread;
    std::mutex players_mutex_;
    std::map<int, std::shared_ptr<WavePlayer>> _players;
    std::shared_ptr<WavePlayer> _player;
};

}  // namespace lexivore::speechdriver::piper

namespace lexivore::speechdriver {
using piper::PiperSpeechEngine;
}
