// What is to be spoken, engine-neutrally: an ordered list of elements (text, sentences, bookmarks,
// pauses, audio files and the paragraph, voice, emphasis and prosody brackets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lexivore/speechdriver/voice_info.h"

namespace lexivore::speechdriver {

enum class SpeechElementKind : int {
    text = 1,
    ssml = 2,
    sentence = 3,
    bookmark = 4,
    pause = 5,
    audio = 6,
    start_paragraph = 7,
    end_paragraph = 8,
    start_voice = 9,
    end_voice = 10,
    start_emph = 11,
    end_emph = 12,
    start_prosody = 13,
    end_prosody = 14,
};

// The SSML keyword enumerations; `ssml_identifier` of a member is its keyword.
enum class EmphSpec : int { not_set = 0, strong = 1, moderate = 2, null = 3, reduced = 4 };
enum class VolumeSpec : int {
    not_set = 0,
    silent = 1,
    extra_soft = 2,
    soft = 3,
    medium = 4,
    loud = 5,
    extra_loud = 6,
    default_ = 7,  // "default"
};
enum class RateSpec : int {
    not_set = 0,
    extra_fast = 1,
    fast = 2,
    medium = 3,
    slow = 4,
    extra_slow = 5
};
enum class PauseSpec : int {
    null = 0,
    extra_small = 1,
    small = 2,
    medium = 3,
    large = 4,
    extra_large = 5,
};

// The keyword table.
struct SsmlStringMap {
    std::string_view operator()(EmphSpec v) const;
    std::string_view operator()(VolumeSpec v) const;
    std::string_view operator()(RateSpec v) const;
    std::string_view operator()(PauseSpec v) const;
};
inline constexpr SsmlStringMap ssml_string_map{};
template <class Spec>
std::string_view ssml_identifier(Spec member) {
    return ssml_string_map(member);
}

using RateValue = std::variant<RateSpec, std::string>;      // a keyword or a value text
using VolumeValue = std::variant<VolumeSpec, std::string>;  // a keyword or a value text
using PauseValue = std::variant<PauseSpec, std::int64_t>;   // a strength or milliseconds

struct Prosody {
    std::optional<int> pitch;
    std::optional<RateValue> rate;
    std::optional<VolumeValue> volume;
    bool operator==(const Prosody&) const = default;
};

using ElementContent =
    std::variant<std::monostate, std::string, PauseValue, VoiceInfo, EmphSpec, Prosody>;

struct SpeechElement {
    SpeechElementKind kind;
    ElementContent content;

    // The content as text (text, ssml, sentence, bookmark, audio); "" for other kinds.
    const std::string& text() const;
};

// Optional values; a value counts as set when present and not zero (so pitch 0 and every
// not_set member are unset). One style value serves one scope.
class SpeechStyle {
  public:
    std::optional<VoiceInfo> voice;
    std::optional<EmphSpec> emph;
    std::optional<int> pitch;
    std::optional<RateValue> rate;
    std::optional<VolumeValue> volume;

    std::vector<SpeechElement> start_style_decompose();
    std::vector<SpeechElement> end_style_decompose();

  private:
    std::vector<SpeechElement> closing_;
};

class SpeechUtterance {
  public:
    explicit SpeechUtterance(int priority = 0) : priority_(priority) {}

    int priority() const { return priority_; }
    const std::vector<SpeechElement>& speech_sequence() const { return sequence_; }
    auto begin() const { return sequence_.begin(); }
    auto end() const { return sequence_.end(); }
    std::size_t size() const { return sequence_.size(); }

    void add_text(std::string text);
    void add_sentence(std::string text);
    void add_bookmark(std::string name);
    void add_pause(PauseValue pause);
    // A text holding "://" is kept as it is; else an absolute file path made a "file:" URI.
    // ValueError for a relative path.
    void add_audio(const std::string& file_or_uri);
    void add(const SpeechUtterance& other);
    SpeechUtterance& operator+=(const SpeechUtterance& other) {
        add(other);
        return *this;
    }
    // Elements put in directly (an `ssml` element has no builder).
    void append(SpeechElement element) { sequence_.push_back(std::move(element)); }

    // Utterances compare by priority alone.
    bool operator==(const SpeechUtterance& other) const { return priority_ == other.priority_; }
    bool operator<(const SpeechUtterance& other) const { return priority_ < other.priority_; }

    // start_paragraph now, end_paragraph when the scope ends, also by an exception.
    class ParagraphScope {
      public:
        explicit ParagraphScope(SpeechUtterance& u) : u_(u) {
            u_.append({SpeechElementKind::start_paragraph, {}});
        }
        ~ParagraphScope() { u_.append({SpeechElementKind::end_paragraph, {}}); }
        ParagraphScope(const ParagraphScope&) = delete;
        ParagraphScope& operator=(const ParagraphScope&) = delete;

      private:
        SpeechUtterance& u_;
    };
    // The style's opening elements now, its closing ones (reversed) when the scope ends.
    class StyleScope {
      public:
        StyleScope(SpeechUtterance& u, SpeechStyle& style) : u_(u), style_(style) {
            for (auto& e : style_.start_style_decompose()) u_.append(std::move(e));
        }
        ~StyleScope() {
            for (auto& e : style_.end_style_decompose()) u_.append(std::move(e));
        }
        StyleScope(const StyleScope&) = delete;
        StyleScope& operator=(const StyleScope&) = delete;

      private:
        SpeechUtterance& u_;
        SpeechStyle& style_;
    };
    [[nodiscard]] ParagraphScope new_paragraph() { return ParagraphScope(*this); }
    [[nodiscard]] StyleScope set_style(SpeechStyle& style) { return StyleScope(*this, style); }

  private:
    int priority_;
    std::vector<SpeechElement> sequence_;
};

}  // namespace lexivore::speechdriver
