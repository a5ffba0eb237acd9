/*
 * Stands in for a neural synthesizer: load_model checks the two voice files and builds a model,
 * the model splits a text into sentences, and the stream it returns turns one sentence into PCM at
 * each pull. Streams own their pieces and settings, so they do not depend on the model afterwards.
 * The chosen speaker is the model's one changeable value, kept under a mutex, and neither it nor
 * the pitch alters the tone.
 */
#include "lexivore/speechdriver/win32/piper_runtime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>

#include "lexivore/errors.h"
#include "lexivore/test_hooks.h"

namespace lexivore::speechdriver::win32 {

namespace {

class FakeStream final : public IPiperAudioStream {
  public:
    FakeStream(std::vector<std::string> pieces, int sample_rate, PiperAudioOutputConfig config)
        : pieces_(std::move(pieces)), sample_rate_(sample_rate), config_(config) {}

    std::optional<std::string> next() override {
        if (index_ >= pieces_.size()) return std::nullopt;
        const std::string& text = pieces_[index_++];
        // A missing, zero or negative rate counts as 50, which keeps the division below valid.
        const double rate = config_.rate.value_or(50) > 0 ? config_.rate.value_or(50) : 50;
        const double volume = std::clamp(config_.volume.value_or(100), 0.0, 100.0);
        // At 22050 Hz and rate 50 a character lasts 441 samples, so "Hi." gives 1323 samples or
        // 2646 bytes; at rate 100 it gives 661, the half sample being cut off. Length is counted
        // in bytes, so a non-ASCII UTF-8 letter counts more than once.
        const auto per_char = static_cast<double>(FakePiperRuntime::SAMPLES_PER_CHAR_22K) *
                              sample_rate_ / 22050.0 * 50.0 / rate;
        const auto samples = static_cast<std::size_t>(per_char * static_cast<double>(text.size()));
        // Volume 100 gives 8000 and volume 50 gives 4000; the clamp above keeps the value within
        // 16 bits.
        const auto amplitude = static_cast<std::int16_t>(std::lround(8000.0 * volume / 100.0));
        std::string pcm;
        pcm.reserve(samples * 2);
        // A square wave of 1/40 of the sample rate: deterministic and easy to recognise.
        const std::size_t half_period = std::max(1, sample_rate_ / 80);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::int16_t v = (i / half_period) % 2 ? amplitude : static_cast<std::int16_t>(-amplitude);
            // Low byte first, whatever the host's byte order: 8000 is written as 0x40, 0x1f.
            pcm.push_back(static_cast<char>(v & 0xff));
            pcm.push_back(static_cast<char>((v >> 8) & 0xff));
        }
        // index_ has already moved past this piece, so equality means it was the last. 200 ms at
        // 22050 Hz add 4410 samples, or 8820 zero bytes. A text without pieces gets no silence
        // either.
        if (index_ == pieces_.size() && config_.appended_silence_ms.value_or(0) > 0) {
            const auto silence = static_cast<std::size_t>(
                static_cast<std::int64_t>(*config_.appended_silence_ms) * sample_rate_ / 1000);
            pcm.append(silence * 2, '\0');
        }
        return pcm;
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t index_ = 0;
    int sample_rate_;
    PiperAudioOutputConfig config_;
};

class FakeModel final : public IVitsModel {
  public:
    FakeModel(int sample_rate, std::vector<std::string> speakers)
        : sample_rate_(sample_rate), speakers_(std::move(speakers)) {
        // Without speakers the optional stays empty, which tells a single-voice model apart.
        if (!speakers_.empty()) speaker_ = speakers_.front();
    }
    int sample_rate() const override { return sample_rate_; }
    std::vector<std::string> speakers() const override { return speakers_; }
    std::optional<std::string> speaker() const override {
        std::lock_guard lock(mutex_);
        return speaker_;
    }
    void set_speaker(const std::string& name) override {
        std::lock_guard lock(mutex_);
        speaker_ = name;
    }
    std::unique_ptr<IPiperAudioStream> synthesize_batched(const std::string& text,
                                                          const PiperAudioOutputConfig& config,
                                                          int) override {
        // The text is split here, but no audio is made until the stream is pulled; the batch size
        // has no effect.
        return std::make_unique<FakeStream>(FakePiperRuntime::split_pieces(text), sample_rate_,
                                            config);
    }

  private:
    int sample_rate_;
    std::vector<std::string> speakers_;
    mutable std::mutex mutex_;
    std::optional<std::string> speaker_;
};

}  // namespace

std::shared_ptr<IPiperRuntime> piper_runtime(const PiperRuntimePaths&) {
    if constexpr (test_hooks::enabled) {
        // Created once, on the first call, and shared by later callers; the paths are not used.
        static const auto fake = std::make_shared<FakePiperRuntime>();
        return fake;
    }
    return nullptr;
}

std::shared_ptr<IVitsModel> FakePiperRuntime::load_model(const std::filesystem::path& config_path,
                                                         const std::filesystem::path& model_path) {
    std::ifstream model(model_path, std::ios::binary);
    if (!model) throw RuntimeError("Cannot open the model " + model_path.string());
    std::string head(REFUSED_MODEL.size(), '\0');
    model.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The byte count matters for files shorter than the marker: they cannot match and are
    // accepted, even when empty.
    if (model.gcount() == static_cast<std::streamsize>(head.size()) && head == REFUSED_MODEL) {
        throw RuntimeError("The model " + model_path.string() + " cannot be loaded");
    }
    std::ifstream in(config_path);
    if (!in) throw RuntimeError("Cannot open the configuration " + config_path.string());
    // With exceptions turned off, bad JSON comes back as a discarded value, so the caller sees a
    // RuntimeError and not the library's own exception.
    const auto config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        throw RuntimeError("The configuration " + config_path.string() + " is not valid JSON");
    }
    const auto audio = config.find("audio");
    // The order of the tests matters: on a const object, operator[] requires the key to exist.
    if (audio == config.end() || !audio->is_object() || !audio->contains("sample_rate") ||
        !(*audio)["sample_rate"].is_number_integer() || (*audio)["sample_rate"].get<int>() <= 0) {
        throw RuntimeError("The configuration " + config_path.string() + " has no sample rate");
    }
    std::vector<std::pair<int, std::string>> by_id;
    if (const auto map = config.find("speaker_id_map"); map != config.end() && map->is_object()) {
        for (const auto& [name, id] : map->items()) {
            by_id.emplace_back(id.is_number_integer() ? id.get<int>() : 0, name);
        }
    }
    // The JSON object iterates by name, but speakers are listed by id: {"anna": 1, "ben": 0} gives
    // ben, anna, and ben becomes the initial speaker. Ids that are not integers count as 0, and
    // equal ids keep their name order.
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> speakers;
    for (auto& [id, name] : by_id) speakers.push_back(std::move(name));
    return std::make_shared<FakeModel>((*audio)["sample_rate"].get<int>(), std::move(speakers));
}

// The end mark stays with its piece and following blanks open the next one: "Hi. Yes? " gives
// "Hi." and " Yes?". Only a blank remainder is dropped, so "3.5" becomes two pieces and "..."
// three.
std::vector<std::string> FakePiperRuntime::split_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        current += c;
        if (c == '.' || c == '!' || c == '?') {
            pieces.push_back(std::move(current));
            current.clear();
        }
    }
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) pieces.push_back(current);
    return pieces;
}

}  // namespace lexivore::speechdriver::win32
