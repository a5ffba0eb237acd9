/*
 * Turns calls made while a text is read into a flat list of elements, and gives the SSML keyword
 * for each enumeration member. A style is split in two: its opening elements go into the utterance
 * at once, while the matching closing ones wait inside the style until the scope ends. The style
 * must therefore outlive its scope and not serve two open scopes together. Adding only appends, so
 * playback order is call order.
 */
#include "lexivore/speechdriver/utterance.h"

#include <filesystem>

#include "lexivore/errors.h"

namespace lexivore::speechdriver {

std::string_view SsmlStringMap::operator()(EmphSpec v) const {
    switch (v) {
        case EmphSpec::not_set:
            return "";
        case EmphSpec::strong:
            return "strong";
        case EmphSpec::moderate:
            return "moderate";
        case EmphSpec::null:
            return "none";
        case EmphSpec::reduced:
            return "reduced";
    }
    // Reached only by a number cast to the enumeration that matches no member; it then reads as
    // not set.
    return "";
}

std::string_view SsmlStringMap::operator()(VolumeSpec v) const {
    switch (v) {
        case VolumeSpec::not_set:
            return "";
        case VolumeSpec::silent:
            return "silent";
        case VolumeSpec::extra_soft:
            return "x-soft";
        case VolumeSpec::soft:
            return "soft";
        case VolumeSpec::medium:
            return "medium";
        case VolumeSpec::loud:
            return "loud";
        case VolumeSpec::extra_loud:
            return "x-loud";
        case VolumeSpec::default_:
            return "default";
    }
    return "";
}

std::string_view SsmlStringMap::operator()(RateSpec v) const {
    switch (v) {
        case RateSpec::not_set:
            return "";
        case RateSpec::extra_fast:
            return "x-fast";
        case RateSpec::fast:
            return "fast";
        case RateSpec::medium:
            return "medium";
        case RateSpec::slow:
            return "slow";
        case RateSpec::extra_slow:
            return "x-slow";
    }
    return "";
}

// Unlike the other enumerations there is no unset member here: zero is the real keyword "none".
std::string_view SsmlStringMap::operator()(PauseSpec v) const {
    switch (v) {
        case PauseSpec::null:
            return "none";
        case PauseSpec::extra_small:
            return "x-weak";
        case PauseSpec::small:
            return "weak";
        case PauseSpec::medium:
            return "medium";
        case PauseSpec::large:
            return "strong";
        case PauseSpec::extra_large:
            return "x-strong";
    }
    return "";
}

const std::string& SpeechElement::text() const {
    // The function returns a reference, so the fallback must outlive the call; a local string
    // would leave it dangling.
    static const std::string empty;
    const auto* s = std::get_if<std::string>(&content);
    return s ? *s : empty;
}

namespace {
// A keyword counts unless it is not_set, a value text unless it is empty. The variant has just
// these two alternatives, so the second get cannot throw.
bool is_set(const RateValue& v) {
    if (const auto* k = std::get_if<RateSpec>(&v)) return *k != RateSpec::not_set;
    return !std::get<std::string>(v).empty();
}
bool is_set(const VolumeValue& v) {
    if (const auto* k = std::get_if<VolumeSpec>(&v)) return *k != VolumeSpec::not_set;
    return !std::get<std::string>(v).empty();
}

// Percent-encodes all but unreserved characters and "/".
std::string file_uri(const std::string& absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : absolute_path) {
        // Bytes from 0x80 up may be negative as plain char and would index outside the table after
        // the shift. Unsigned, the UTF-8 bytes C3 A9 become "%C3%A9".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += c;
        } else {
            uri += '%';
            uri += hex[u >> 4];
            uri += hex[u & 0xF];
        }
    }
    return uri;
}
}  // namespace

// Closing elements are recorded in opening order and reversed later: voice then emphasis opens,
// emphasis then voice closes. Clearing first drops closers left from an earlier use of the style.
std::vector<SpeechElement> SpeechStyle::start_style_decompose() {
    std::vector<SpeechElement> opening;
    closing_.clear();
    if (voice) {
        opening.push_back({SpeechElementKind::start_voice, *voice});
        closing_.push_back({SpeechElementKind::end_voice, {}});
    }
    if (emph && *emph != EmphSpec::not_set) {
        opening.push_back({SpeechElementKind::start_emph, *emph});
        closing_.push_back({SpeechElementKind::end_emph, {}});
    }
    const bool has_pitch = pitch && *pitch != 0;
    const bool has_rate = rate && is_set(*rate);
    const bool has_volume = volume && is_set(*volume);
    if (has_pitch || has_rate || has_volume) {
        // One bracket carries all three values as they were given, so with a rate set, a pitch of
        // 0 still travels along as 0.
        const Prosody triple{pitch, rate, volume};
        opening.push_back({SpeechElementKind::start_prosody, triple});
        closing_.push_back({SpeechElementKind::end_prosody, triple});
    }
    return opening;
}

// Hands the closers over once; a second call without a new start returns an empty list.
std::vector<SpeechElement> SpeechStyle::end_style_decompose() {
    std::vector<SpeechElement> closing(closing_.rbegin(), closing_.rend());
    closing_.clear();
    return closing;
}

void SpeechUtterance::add_text(std::string text) {
    sequence_.push_back({SpeechElementKind::text, std::move(text)});
}

void SpeechUtterance::add_sentence(std::string text) {
    sequence_.push_back({SpeechElementKind::sentence, std::move(text)});
}

void SpeechUtterance::add_bookmark(std::string name) {
    sequence_.push_back({SpeechElementKind::bookmark, std::move(name)});
}

void SpeechUtterance::add_pause(PauseValue pause) {
    sequence_.push_back({SpeechElementKind::pause, pause});
}

void SpeechUtterance::add_audio(const std::string& file_or_uri) {
    if (file_or_uri.find("://") != std::string::npos) {
        sequence_.push_back({SpeechElementKind::audio, file_or_uri});
        return;
    }
    const std::filesystem::path path(file_or_uri);
    if (!path.is_absolute()) {
        throw ValueError("relative path '" + file_or_uri + "' can't be expressed as a file URI");
    }
    sequence_.push_back({SpeechElementKind::audio, file_uri(path.lexically_normal().string())});
}

void SpeechUtterance::add(const SpeechUtterance& other) {
    // Inserting a vector's own range into itself is undefined, since growing it invalidates the
    // iterators, so doubling goes through a copy.
    if (&other == this) {
        const auto copy = sequence_;
        sequence_.insert(sequence_.end(), copy.begin(), copy.end());
        return;
    }
    sequence_.insert(sequence_.end(), other.sequence_.begin(), other.sequence_.end());
}

}  // namespace lexivore::speechdriver
