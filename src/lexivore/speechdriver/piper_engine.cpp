/*
 * Speaks utterances with Piper voices by turning each one into a row of jobs for a single worker
 * thread. Folding joins neighbouring sentences, each piece becomes a task holding its own copy of
 * the current options, and the worker synthesizes and feeds a wave player in queue order. States
 * and bookmarks go back through a sink that the jobs share and that can be cut off from the engine
 * before it goes away. Voices are loaded from folders whose names carry language, name and
 * quality, and installing an archive produces such a folder. Closing queues the end mark last,
 * then joins the worker.
 */
#include "lexivore/speechdriver/piper_engine.h"

#include <algorithm>
#include <random>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/speechdriver/audio_bookmarks.h"
#include "lexivore/utils/safe_extract.h"

namespace lexivore::speechdriver::piper {

namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() {
    static const auto l = get_logger("speechdriver.piper");
    return *l;
}

// Tells whether there is nothing to pronounce: "..." and the empty string give true. Bytes from
// 0x80 up, as in UTF-8 letters, give false, so text with any non-ASCII character is still spoken.
// The unsigned char parameter keeps the value in the range that std::ispunct accepts.
bool only_punctuation_or_space(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c < 0x80 && (std::ispunct(c) || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                            c == '\v' || c == '\f');
    });
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// A named pause becomes its milliseconds, a number is taken as milliseconds already. The lookup
// uses at(), so a PauseSpec without a table entry throws std::out_of_range.
std::int64_t pause_ms(const PauseValue& p) {
    if (const auto* spec = std::get_if<PauseSpec>(&p)) return PAUSE_VALUE_MAP.at(*spec);
    return std::get<std::int64_t>(p);
}

// Turns a prosody value into a number, where nullopt means "leave the current setting alone". That
// covers an absent value, a spec missing from the table or mapped to nullopt, and text that
// std::stoi refuses or that overflows int. Text needs only to start with a number: "60%" gives 60.
template <class Spec>
std::optional<int> mapped(const std::optional<std::variant<Spec, std::string>>& value,
                          const std::map<Spec, std::optional<int>>& table) {
    if (!value) return std::nullopt;
    if (const auto* spec = std::get_if<Spec>(&*value)) {
        const auto it = table.find(*spec);
        return it == table.end() ? std::nullopt : it->second;
    }
    try {
        return std::stoi(std::get<std::string>(*value));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Matches from the start of the name but not to its end, so text after the quality is accepted.
// The result holds iterators into name, so the caller's string must outlive it and stay unchanged
// while the groups are read.
std::optional<std::smatch> match_voice_name(const std::string& name) {
    std::smatch m;
    if (!std::regex_search(name, m, VOICE_NAME_REGEX, std::regex_constants::match_continuous)) {
        return std::nullopt;
    }
    return m;
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the lower bound then gives 2. With
// 8 threads the result is 4.
const int BATCH_SIZE = std::max(2, static_cast<int>(std::thread::hardware_concurrency() / 2));

// Group 2 is the language, 5 the voice name and 7 the quality; load_voice and install_voice rely
// on these numbers. "voice-en-us-amy-low" gives "en-us", "amy" and "low". Only lower case letters
// match, so an upper case region such as "en-US" is refused.
const std::regex VOICE_NAME_REGEX(
    "voice(-|_)([a-z]+[-]?([a-z]+)?)(-|_)([a-z]+)(-|_)((high|medium|low|x-low))");

// Milliseconds. Even the null pause has a length, so a named pause never comes out as 0.
const std::map<PauseSpec, int> PAUSE_VALUE_MAP{
    {PauseSpec::null, 10},  {PauseSpec::extra_small, 100}, {PauseSpec::small, 250},
    {PauseSpec::medium, 500}, {PauseSpec::large, 750},      {PauseSpec::extra_large, 1000},
};

const std::map<RateSpec, std::optional<int>> RATE_VALUE_MAP{
    {RateSpec::not_set, std::nullopt}, {RateSpec::extra_slow, 5}, {RateSpec::slow, 10},
    {RateSpec::medium, 20},            {RateSpec::fast, 60},      {RateSpec::extra_fast, 80},
};

// Silent is 1 and not 0 here: volume() reads a stored 0 back as DEFAULT_VOLUME.
const std::map<VolumeSpec, std::optional<int>> VOLUME_VALUE_MAP{
    {VolumeSpec::not_set, std::nullopt}, {VolumeSpec::silent, 1},   {VolumeSpec::extra_soft, 10},
    {VolumeSpec::soft, 25},              {VolumeSpec::medium, 50},  {VolumeSpec::loud, 75},
    {VolumeSpec::extra_loud, 100},       {VolumeSpec::default_, DEFAULT_VOLUME},
};

// Brings a tag to the form that voices are compared in: "en_us" becomes "en-US". Anything after
// the second part is dropped, so "zh-hans-cn" becomes "zh-HANS". A tag without a separator, such
// as "en", is returned as it is, and the case of the first part is not touched.
std::string normalize_language(const std::string& tag) {
    std::string t = tag;
    std::replace(t.begin(), t.end(), '_', '-');
    const auto dash = t.find('-');
    if (dash == std::string::npos) return t;
    std::string second = t.substr(dash + 1);
    second = second.substr(0, second.find('-'));
    for (auto& c : second) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t.substr(0, dash) + "-" + second;
}

// ---- voices ----

std::unique_ptr<win32::IPiperAudioStream> PiperVoice::synthesize(
    const std::string& text, const std::optional<std::string>& speaker, std::optional<int> rate,
    std::optional<int> volume, std::optional<int> pitch,
    std::optional<int> appended_silence) const {
    // The speaker is state of the model, which all tasks of this voice share, so it is compared
    // and set before each synthesis. Single-speaker voices skip this.
    if (speaker && is_multi_speaker() && model->speaker() != speaker) model->set_speaker(*speaker);
    // Options that are not set leave the defaults of the config in place.
    win32::PiperAudioOutputConfig config;
    if (rate) config.rate = *rate;
    if (volume) config.volume = *volume;
    if (pitch) config.pitch = *pitch;
    config.appended_silence_ms = appended_silence;
    return model->synthesize_batched(trimmed(text), config, BATCH_SIZE);
}

// Speakers belong to a voice, so the old speaker cannot be carried over and the new voice's
// default takes its place. Rate, pitch and volume stay as they were.
void SpeechOptions::set_voice(std::shared_ptr<const PiperVoice> v) {
    voice = std::move(v);
    speaker = voice ? voice->default_speaker : std::nullopt;
}

std::unique_ptr<win32::IPiperAudioStream> SpeechOptions::speak_text(const std::string& text) const {
    return voice->synthesize(text, speaker, rate, volume, pitch, appended_silence);
}

// Zeroed 16-bit mono samples. The sample count is cut to a whole number before it is doubled, so
// the data never ends inside a sample: 250 ms at 22050 Hz is 5512.5, cut to 5512 samples, or 11024
// bytes.
std::string SilenceTask::bytes() const {
    const auto samples = static_cast<std::size_t>(static_cast<double>(time_ms) / 1000.0 *
                                                  static_cast<double>(sample_rate));
    return std::string(samples * 2, '\0');
}

namespace {
// Presents a finished buffer as a stream. The first next() moves the buffer out, and the flag
// makes later calls report the end instead of handing out the emptied string.
class OnePiece final : public win32::IPiperAudioStream {
  public:
    explicit OnePiece(std::string bytes) : bytes_(std::move(bytes)) {}
    std::optional<std::string> next() override {
        if (done_) return std::nullopt;
        done_ = true;
        return std::move(bytes_);
    }

  private:
    std::string bytes_;
    bool done_ = false;
};
}  // namespace

std::unique_ptr<win32::IPiperAudioStream> SilenceTask::generate_audio() const {
    return std::make_unique<OnePiece>(bytes());
}

// Folds a run of sentences and a following pause into one item, so that they are synthesized
// together. "A", "B" and a small pause become "A B" with 250 ms; a sentence "C" after that joins
// the text, giving "A B C" with the same 250 ms. Elements of other kinds, plain text included,
// pass through unchanged and end the run, and a pause after one of them stays an element of its
// own.
std::vector<FoldedItem> combine_sentences_and_pauses(const std::vector<SpeechElement>& elements) {
    std::vector<FoldedItem> out;
    for (const auto& e : elements) {
        if (out.empty()) {
            out.emplace_back(e);
            continue;
        }
        auto& last = out.back();
        const auto* last_sentence = std::get_if<SpeechElement>(&last);
        const bool last_is_sentence =
            std::holds_alternative<SentenceWithPause>(last) ||
            (last_sentence && last_sentence->kind == SpeechElementKind::sentence);
        if (last_is_sentence && e.kind == SpeechElementKind::pause) {
            if (auto* with_pause = std::get_if<SentenceWithPause>(&last)) {
                (void)with_pause;  // keeps the pause it already has
            } else {
                // The right side is built in full before the assignment, which matters because
                // last_sentence points into the item being replaced.
                last = SentenceWithPause{last_sentence->text(),
                                         pause_ms(std::get<PauseValue>(e.content))};
            }
        } else if (last_is_sentence && e.kind == SpeechElementKind::sentence) {
            if (auto* with_pause = std::get_if<SentenceWithPause>(&last)) {
                with_pause->text += " " + e.text();
            } else {
                last = SpeechElement{SpeechElementKind::sentence,
                                     std::string(last_sentence->text() + " " + e.text())};
            }
        } else {
            out.emplace_back(e);
        }
    }
    return out;
}

// Without given options the first voice becomes the current one, so the order of the list decides
// the default. Given options are taken as they are, even when the list is empty.
PiperTextToSpeechSystem::PiperTextToSpeechSystem(
    std::vector<std::shared_ptr<const PiperVoice>> voices, std::optional<SpeechOptions> options)
    : voices_(std::move(voices)) {
    if (options) {
        options_ = std::move(*options);
    } else {
        if (voices_.empty()) throw VoiceNotFoundError("No Piper voices found");
        options_.set_voice(voices_.front());
    }
}

std::shared_ptr<const PiperVoice> PiperTextToSpeechSystem::find(const std::string& key) const {
    for (const auto& v : voices_) {
        if (v->key == key) return v;
    }
    return nullptr;
}

std::string PiperTextToSpeechSystem::voice() const {
    return options_.voice ? options_.voice->key : std::string();
}

// An unknown key throws before the options are touched, so the previous voice stays in use.
void PiperTextToSpeechSystem::set_voice(const std::string& key) {
    auto v = find(key);
    if (!v) throw VoiceNotFoundError("A voice with the given key `" + key + "` was not found");
    options_.set_voice(std::move(v));
}

std::string PiperTextToSpeechSystem::speaker() const {
    return options_.speaker.value_or(std::string(FALLBACK_SPEAKER_NAME));
}

// The fallback name is what speaker() reports when no speaker is set. Accepting it without a
// change lets a caller write back a value that it has read.
void PiperTextToSpeechSystem::set_speaker(const std::string& speaker) {
    if (speaker == FALLBACK_SPEAKER_NAME) return;
    const auto& speakers = options_.voice->speakers;
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
        throw SpeakerNotFoundError("Speaker `" + speaker + "` was not found");
    }
    options_.speaker = speaker;
}

std::string PiperTextToSpeechSystem::language() const {
    return options_.voice->language;
}

// An exact match wins over the order of the list. Otherwise the first voice with the same primary
// language is taken, so a request for "en-GB" can end at an "en-US" voice. The dash in the prefix
// keeps a short code from matching a longer one that begins with the same letters.
void PiperTextToSpeechSystem::set_language(const std::string& language) {
    const std::string tag = normalize_language(language);
    for (const auto& v : voices_) {
        if (v->language == tag) return options_.set_voice(v);
    }
    const std::string primary = tag.substr(0, tag.find('-')) + "-";
    for (const auto& v : voices_) {
        if (v->language.starts_with(primary)) return options_.set_voice(v);
    }
    throw VoiceNotFoundError("A voice with the given language `" + language + "` was not found");
}

// Unset and a stored 0 both read as the default here; pitch() and volume() work the same way.
int PiperTextToSpeechSystem::rate() const {
    return options_.rate.value_or(0) != 0 ? *options_.rate : DEFAULT_RATE;
}

int PiperTextToSpeechSystem::pitch() const {
    return options_.pitch.value_or(0) != 0 ? *options_.pitch : DEFAULT_PITCH;
}

int PiperTextToSpeechSystem::volume() const {
    return options_.volume.value_or(0) != 0 ? *options_.volume : DEFAULT_VOLUME;
}

std::vector<std::string> PiperTextToSpeechSystem::get_speakers() const {
    if (options_.voice && options_.voice->is_multi_speaker()) return options_.voice->speakers;
    return {std::string(FALLBACK_SPEAKER_NAME)};
}

// The task gets a copy of the options because it runs later on the worker, when the current
// options may already have changed.
std::unique_ptr<AudioTask> PiperTextToSpeechSystem::create_speech_task(
    const std::string& text) const {
    return std::make_unique<PiperSpeechSynthesisTask>(text, options_.copy());
}

// The pause travels as silence appended by the synthesis, so no separate break task is needed. It
// is set on the copy only, and later tasks do not inherit it.
std::unique_ptr<AudioTask> PiperTextToSpeechSystem::create_speech_task_with_pause(
    const std::string& text, std::int64_t ms) const {
    auto options = options_.copy();
    options.appended_silence = static_cast<int>(ms);
    return std::make_unique<PiperSpeechSynthesisTask>(text, std::move(options));
}

std::unique_ptr<AudioTask> PiperTextToSpeechSystem::create_bookmark_task(
    const std::string& name) const {
    return std::make_unique<PiperBookmarkTask>(name);
}

// Takes the sample rate of the voice current at this moment, so the silence plays on the same
// player as the speech around it. Needs a voice to be set.
std::unique_ptr<AudioTask> PiperTextToSpeechSystem::create_break_task(std::int64_t ms) const {
    return std::make_unique<SilenceTask>(ms, options_.voice->sample_rate);
}

fs::path PiperTextToSpeechSystem::piper_voices_path() {
    return lexivore::data_path() / "piper" / "voices";
}

// The name supplies key, language and quality, the model supplies sample rate and speakers.
// "voice-en-us-amy-low" gets the key "en-US-amy-low" and the name "Amy". Throws ValueError for a
// name that does not match and RuntimeError when the model or its config is absent.
std::shared_ptr<const PiperVoice> PiperTextToSpeechSystem::load_voice(const fs::path& folder,
                                                                      win32::IPiperRuntime& runtime) {
    const std::string name = folder.filename().string();
    const auto m = match_voice_name(name);
    if (!m) throw ValueError("Not a voice folder: " + name);
    auto voice = std::make_shared<PiperVoice>();
    voice->language = normalize_language((*m)[2].str());
    const std::string voice_name = (*m)[5].str();
    const std::string quality = (*m)[7].str();
    voice->key = voice->language + "-" + voice_name + "-" + quality;
    voice->name = voice_name;
    if (!voice->name.empty()) {
        voice->name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(voice->name[0])));
    }
    voice->location = fs::absolute(folder);
    voice->properties = {{"quality", quality}};
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the same file win each time when several have
    // the ending.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string fname = f.filename().string();
        // The two endings cannot be confused: a name ending in ".onnx.json" does not end in
        // ".onnx".
        if (voice->model_path.empty() && fname.ends_with(".onnx")) voice->model_path = f;
        if (voice->config_path.empty() && fname.ends_with(".onnx.json")) voice->config_path = f;
    }
    if (voice->model_path.empty() || voice->config_path.empty()) {
        throw RuntimeError("Could not load voice from `" + voice->location.string() + "`");
    }
    voice->model = runtime.load_model(voice->config_path, voice->model_path);
    voice->sample_rate = voice->model->sample_rate();
    voice->speakers = voice->model->speakers();
    if (!voice->speakers.empty()) voice->default_speaker = voice->speakers.front();
    return voice;
}

// A missing folder gives an empty list, and a voice that fails to load is logged and left out so
// that the others remain usable. Every model is loaded here, which makes the call costly.
std::vector<std::shared_ptr<const PiperVoice>> PiperTextToSpeechSystem::load_voices_from_directory(
    const fs::path& folder, win32::IPiperRuntime& runtime) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_directory(ec) && match_voice_name(entry.path().filename().string())) {
            folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    std::vector<std::shared_ptr<const PiperVoice>> voices;
    for (const auto& f : folders) {
        try {
            voices.push_back(load_voice(f, runtime));
        } catch (const std::exception& e) {
            logger().warn("Skipping the Piper voice in {}: {}", f.string(), e.what());
        }
    }
    // The sort is stable, so voices equal in language and name keep their folder order: "amy-high"
    // stays before "amy-low". The first voice of the result becomes the default of a new
    // PiperTextToSpeechSystem.
    std::stable_sort(voices.begin(), voices.end(), [](const auto& a, const auto& b) {
        return std::tie(a->language, a->name) < std::tie(b->language, b->name);
    });
    return voices;
}

// Installs the model, its config and, if present, the model card, and returns the folder name. All
// checks on the name and entries come before the first directory is created, so a refused archive
// leaves nothing on disk. The folder name is rebuilt with dashes from the archive's name:
// "voice_en-us_amy_low.tar.gz" gives "voice-en-us-amy-low", which load_voice can parse.
std::string PiperTextToSpeechSystem::install_voice(const fs::path& archive,
                                                   const fs::path& destination) {
    const auto invalid = [&] {
        return ValueError("Invalid voice archive: `" + archive.string() + "`");
    };
    std::string stem = archive.filename().string();
    stem = stem.substr(0, stem.find('.'));
    const auto m = match_voice_name(stem);
    if (!m) throw invalid();
    const std::string folder_name =
        "voice-" + (*m)[2].str() + "-" + (*m)[5].str() + "-" + (*m)[7].str();

    std::vector<utils::ArchiveEntry> entries;
    try {
        entries = utils::list_archive(archive, 10'000);
    } catch (const utils::ArchiveError&) {
        throw invalid();
    }
    // Returns pointers into entries, so that vector must not change for the rest of the function.
    const auto first_ending = [&](std::string_view suffix) -> const utils::ArchiveEntry* {
        for (const auto& e : entries) {
            if (std::string_view(e.name).ends_with(suffix)) return &e;
        }
        return nullptr;
    };
    const auto* model = first_ending(".onnx");
    const auto* config = first_ending(".onnx.json");
    const auto* card = first_ending("MODEL_CARD");
    if (model == nullptr || config == nullptr) throw invalid();
    std::vector<const utils::ArchiveEntry*> wanted{model, config};
    if (card) wanted.push_back(card);
    for (const auto* e : wanted) {
        // Only regular files, named inside the archive.
        const fs::path name(e->name);
        const bool escapes = name.is_absolute() ||
                             std::any_of(name.begin(), name.end(),
                                         [](const fs::path& p) { return p == ".."; });
        if (e->kind != utils::ArchiveEntryKind::file || escapes ||
            utils::confined_member_path(e->name).empty()) {
            throw invalid();
        }
    }

    fs::create_directories(destination);
    const fs::path target = destination / folder_name;
    fs::create_directories(target);
    std::mt19937_64 rng(std::random_device{}());
    // Staging lies inside the destination so that the renames below stay on one file system. The
    // random number keeps two installs apart, and the leading dot means a leftover folder does not
    // match the voice name pattern and is not loaded as a voice.
    const fs::path staging = destination / (".voice-install-" + std::to_string(rng()));
    utils::ExtractOptions options;
    options.filter = [&](std::string_view n) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const auto* e) { return e->name == n; });
    };
    try {
        utils::safe_extract(archive, staging, {}, options);
        for (const auto* e : wanted) {
            const fs::path from = staging / utils::confined_member_path(e->name);
            // Only the last part of the path is kept, so folders inside the archive vanish and the
            // files lie directly in the voice folder, where load_voice looks. A file of the same
            // name from an earlier install is replaced.
            fs::rename(from, target / from.filename());
        }
    } catch (...) {
        // The error code form does not throw, so a failed cleanup cannot hide the exception being
        // passed on.
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
    return folder_name;
}

fs::path get_piper_voices_directory() {
    const fs::path folder = PiperTextToSpeechSystem::piper_voices_path();
    fs::create_directories(folder);
    return folder;
}

win32::PiperRuntimePaths piper_runtime_paths() {
    const fs::path app = lexivore::app_path();
    return {app, app / "onnxruntime" / "libonnxruntime.so"};
}

// ---- sink ----

void EventSink::detach() {
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
}

// Called from the worker as well as from the threads that pause or resume. Each speech job
// announces busy, and the comparison turns those repeats into one report. The new state is stored
// before the report, so a handler that asks for the state already sees it.
void EventSink::on_state_changed(SynthState state) {
    std::lock_guard lock(mutex_);
    if (_state == state) return;
    if (engine_ == nullptr) {
        logger().warn("A state reached a closed Piper engine");
        _state = SynthState::ready;
        return;
    }
    _state = state;
    engine_->report_state(state);
}

void EventSink::on_bookmark_reached(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        logger().warn("A bookmark reached a closed Piper engine");
        return;
    }
    engine_->report_bookmark(name);
}

// ---- engine ----

bool PiperSpeechEngine::check() {
    try {
        const auto runtime = win32::piper_runtime(piper_runtime_paths());
        if (!runtime) return false;
        return !PiperTextToSpeechSystem::load_voices_from_directory(get_piper_voices_directory(),
                                                                    *runtime)
                    .empty();
    } catch (const std::exception& e) {
        logger().warn("Piper check failed: {}", e.what());
        return false;
    }
}

const EngineClass& PiperSpeechEngine::engine_class_info() {
    // wxTRANSLATE only marks the text for extraction; the string stored here is untranslated.
    static const EngineClass info{
        .name = "piper",
        .display_name = wxTRANSLATE("Piper Neural TTS"),
        .default_rate = 50,
        .check = [] { return PiperSpeechEngine::check(); },
        .create = [] { return std::make_unique<PiperSpeechEngine>(); },
    };
    return info;
}

// Without a runtime or a voice this throws before the worker is started, so there is nothing to
// wind down in those cases.
PiperSpeechEngine::PiperSpeechEngine() : BaseSpeechEngine(engine_class_info()) {
    event_sink = std::make_shared<EventSink>(this);
    const auto runtime = win32::piper_runtime(piper_runtime_paths());
    if (!runtime) throw RuntimeError("The Piper runtime is not available");
    tts_ = std::make_unique<PiperTextToSpeechSystem>(
        PiperTextToSpeechSystem::load_voices_from_directory(get_piper_voices_directory(),
                                                            *runtime));
    _bgThread = std::thread([this] { run_worker(); });
    try {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread terminates the program. The worker is therefore ended and joined here before
        // the exception goes on.
        _player = _get_or_create_player(tts_->options().voice->sample_rate);
    } catch (...) {
        queue(std::nullopt);
        _bgThread.join();
        throw;
    }
}

PiperSpeechEngine::~PiperSpeechEngine() {
    try {
        close();
    } catch (const std::exception&) {
    }
}

// Keeps one player per sample rate for reuse until close. The lock is needed because close empties
// the map on the worker. If creating a player throws, the empty entry stays and the next call
// tries again.
std::shared_ptr<WavePlayer> PiperSpeechEngine::_get_or_create_player(int sample_rate) {
    std::lock_guard lock(players_mutex_);
    auto& p = _players[sample_rate];
    if (!p) {
        p = std::make_shared<WavePlayer>(1, sample_rate, 16, WAVE_MAPPER, false, true);
    }
    return p;
}

// An empty job is the end mark for the worker. unfinished_ counts waiting jobs plus the running
// one, which queue size alone cannot show; stop depends on it. Worker and stop wait on the same
// condition variable, hence notify_all.
void PiperSpeechEngine::queue(std::optional<Job> job) {
    {
        std::lock_guard lock(queue_mutex_);
        _bgQueue.push_back(std::move(job));
        ++unfinished_;
    }
    queue_cv_.notify_all();
}

std::size_t PiperSpeechEngine::queued_jobs() const {
    std::lock_guard lock(queue_mutex_);
    return _bgQueue.size();
}

// Runs jobs one at a time in queue order. The lock is released while a job runs, so others can
// queue or drop jobs meanwhile. A job that throws is logged and the loop goes on; the count goes
// down afterwards in either case, otherwise stop would wait forever.
void PiperSpeechEngine::run_worker() {
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(queue_mutex_);
            queue_cv_.wait(lock, [&] { return !_bgQueue.empty(); });
            job = std::move(_bgQueue.front());
            _bgQueue.pop_front();
        }
        const bool end = !job.has_value();
        if (job) {
            try {
                (*job)();
            } catch (const std::exception& e) {
                logger().error("Error running task from queue\n{}", traceback_of(e));
            }
        }
        {
            std::lock_guard lock(queue_mutex_);
            --unfinished_;
        }
        queue_cv_.notify_all();
        if (end) return;
    }
}

std::vector<VoiceInfo> PiperSpeechEngine::get_voices() {
    std::vector<VoiceInfo> out;
    for (const auto& v : tts_->get_voices()) {
        try {
            const i18n::LocaleInfo locale(v->language);
            out.push_back(VoiceInfo{
                .id = v->key,
                .name = v->name,
                .desc = v->name + ", " + locale.english_name() + " (" +
                        v->properties.at("quality") + ")",
                .language = locale});
        } catch (const std::exception& e) {
            // One odd language tag must not hide every voice.
            logger().warn("Skipping the Piper voice {}: {}", v->key, e.what());
        }
    }
    return out;
}

SynthState PiperSpeechEngine::state() const {
    return event_sink ? event_sink->state() : SynthState::ready;
}

// Looks the key up in get_voices, so a voice left out there for its language tag gives nullopt.
// The cast is needed because get_voices is not const, though its body only reads.
std::optional<VoiceInfo> PiperSpeechEngine::voice() const {
    const std::string key = tts_->voice();
    for (auto& v : const_cast<PiperSpeechEngine*>(this)->get_voices()) {
        if (v.id == key) return v;
    }
    return std::nullopt;
}

void PiperSpeechEngine::set_voice(const VoiceInfo& voice) {
    tts_->set_voice(voice.id);
    _player = _get_or_create_player(tts_->options().voice->sample_rate);
}

// Only builds and queues jobs, then returns; synthesis and playback follow on the worker. Voice
// and prosody elements change the current options as the sequence is walked, and each task copies
// the options in force at its place. That is why the old options can be put back on return, before
// the jobs have run.
void PiperSpeechEngine::speak_utterance(const SpeechUtterance& utterance) {
    const auto sink = event_sink;
    if (!sink) return;
    // Lifts the silence left by an earlier stop; the jobs queued below would otherwise do nothing.
    sink->_silence_event = false;
    const SpeechOptions kept = tts_->options().copy();
    std::optional<std::string> remembered_voice;
    std::optional<int> old_pitch, old_rate, old_volume;
    bool prosody_remembered = false;

    // Puts the kept options back however the utterance ends.
    struct Restore {
        PiperTextToSpeechSystem& tts;
        const SpeechOptions& kept;
        ~Restore() { tts.set_options(kept); }
    } restore{*tts_, kept};

    const auto process = [&](std::unique_ptr<AudioTask> task) {
        // Each task plays at its own voice's rate.
        std::shared_ptr<WavePlayer> player = _player;
        if (const auto* synth = dynamic_cast<PiperSpeechSynthesisTask*>(task.get())) {
            player = _get_or_create_player(synth->options.voice->sample_rate);
        } else if (const auto* silence = dynamic_cast<SilenceTask*>(task.get())) {
            player = _get_or_create_player(silence->sample_rate);
        }
        std::shared_ptr<AudioTask> shared(std::move(task));
        // The job holds shared pointers to task, player and sink and does not touch the engine
        // directly, so it stays valid after close has dropped the engine's own sink.
        queue(Job([shared, player, sink] {
            if (sink->_silence_event) return;
            sink->on_state_changed(SynthState::busy);
            if (!shared) return;
            if (const auto* b = dynamic_cast<const PiperBookmarkTask*>(shared.get())) {
                sink->on_bookmark_reached(b->name);
            } else if (const auto* s = dynamic_cast<const SilenceTask*>(shared.get())) {
                player->feed(s->bytes());
            } else {
                auto stream = shared->generate_audio();
                while (auto piece = stream->next()) {
                    // Synthesis in next() can take a while, so the flag is tested again before
                    // feeding and once more before waiting in idle().
                    if (sink->_silence_event) break;
                    player->feed(*piece);
                    if (sink->_silence_event) break;
                    player->idle();
                }
            }
        }));
    };

    for (const auto& item : combine_sentences_and_pauses(utterance.speech_sequence())) {
        if (const auto* sp = std::get_if<SentenceWithPause>(&item)) {
            if (only_punctuation_or_space(sp->text)) continue;
            process(tts_->create_speech_task_with_pause(sp->text, sp->pause));
            continue;
        }
        const auto& e = std::get<SpeechElement>(item);
        switch (e.kind) {
            case SpeechElementKind::text:
            case SpeechElementKind::sentence:
                if (only_punctuation_or_space(e.text())) break;
                process(tts_->create_speech_task(e.text()));
                break;
            case SpeechElementKind::bookmark:
                process(tts_->create_bookmark_task(e.text()));
                break;
            case SpeechElementKind::pause: {
                const auto ms = pause_ms(std::get<PauseValue>(e.content));
                // Only a numeric pause can be 0; it makes no task.
                if (ms != 0) process(tts_->create_break_task(ms));
                break;
            }
            case SpeechElementKind::start_voice:
                remembered_voice = tts_->voice();
                tts_->set_voice(std::get<VoiceInfo>(e.content).id);
                break;
            case SpeechElementKind::end_voice:
                if (remembered_voice) tts_->set_voice(*remembered_voice);
                break;
            case SpeechElementKind::start_prosody: {
                const auto& p = std::get<Prosody>(e.content);
                // These getters return the default for an unset option, so the end of the prosody
                // writes explicit values. The Restore object brings back the unset state when the
                // utterance is done.
                old_pitch = tts_->pitch();
                old_rate = tts_->rate();
                old_volume = tts_->volume();
                prosody_remembered = true;
                if (p.pitch) tts_->set_pitch(*p.pitch);
                if (const auto r = mapped(p.rate, RATE_VALUE_MAP)) tts_->set_rate(*r);
                if (const auto v = mapped(p.volume, VOLUME_VALUE_MAP)) tts_->set_volume(*v);
                break;
            }
            case SpeechElementKind::end_prosody:
                if (prosody_remembered) {
                    if (old_pitch) tts_->set_pitch(*old_pitch);
                    if (old_rate) tts_->set_rate(*old_rate);
                    if (old_volume) tts_->set_volume(*old_volume);
                }
                break;
            case SpeechElementKind::audio: {
                const auto path = _audio_uri_to_filepath(e.text());
                queue(Job([path, sink] {
                    if (sink->_silence_event) return;
                    playWaveFile(path, false);
                }));
                break;
            }
            default:
                break;
        }
    }
    const auto player = _player;
    // Queued last, even if the utterance had nothing to speak, so that ready follows all of its
    // jobs.
    queue(Job([player, sink] {
        if (sink->_silence_event) {
            player->stop();
            player->close();
        }
        player->idle();
        sink->on_state_changed(SynthState::ready);
    }));
}

// Silences the running job, drops the waiting ones and returns when the worker is idle. With one
// job running and five waiting, the count goes from 6 to 1, then to 2 with the closing job, and
// the wait ends at 0. Must not be called from the worker itself, whose current job stays counted
// until it returns.
void PiperSpeechEngine::stop() {
    const auto sink = event_sink;
    if (!sink || !_bgThread.joinable()) return;
    // Set before the player is stopped, so that a job released by the stop sees the flag and does
    // not feed the next piece.
    sink->_silence_event = true;
    const auto player = _player;
    player->stop();
    std::size_t dropped = 0;
    {
        std::lock_guard lock(queue_mutex_);
        // The end mark is kept: only close queues it.
        for (auto it = _bgQueue.begin(); it != _bgQueue.end();) {
            if (it->has_value()) {
                it = _bgQueue.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        unfinished_ -= dropped;
    }
    queue_cv_.notify_all();
    // The dropped jobs included the one that reports ready, so this one takes over that report. It
    // does not test the silence flag.
    queue(Job([player, sink] {
        player->stop();
        player->close();
        player->idle();
        sink->on_state_changed(SynthState::ready);
    }));
    // A feed that began just after the player was stopped would wait for its playback: stop
    // the player again until the worker is idle.
    std::unique_lock lock(queue_mutex_);
    while (!queue_cv_.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return unfinished_ == 0; })) {
        lock.unlock();
        player->stop();
        lock.lock();
    }
}

void PiperSpeechEngine::pause() {
    if (_player) _player->pause(true);
    if (event_sink) event_sink->on_state_changed(SynthState::paused);
}

void PiperSpeechEngine::resume() {
    if (_player) _player->pause(false);
    if (event_sink) event_sink->on_state_changed(SynthState::busy);
}

// A second call finds no joinable thread and does nothing. The sink is detached first, so the
// worker can no longer report to the engine. Players are closed and released by jobs placed behind
// all earlier ones, and the end mark comes last, so the join returns only after the whole queue
// has run. Call it from another thread than the worker, which cannot join itself.
void PiperSpeechEngine::close() {
    if (!_bgThread.joinable()) return;
    if (event_sink) event_sink->detach();
    event_sink.reset();
    tts_->shutdown();
    queue(Job([this] {
        std::lock_guard lock(players_mutex_);
        for (auto& [rate, player] : _players) player->close();
    }));
    queue(Job([this] {
        std::lock_guard lock(players_mutex_);
        _players.clear();
    }));
    queue(std::nullopt);
    _bgThread.join();
    _player.reset();
}

}  // namespace lexivore::speechdriver::piper
