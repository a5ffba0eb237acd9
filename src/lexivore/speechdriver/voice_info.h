// A voice of a speech engine, as the engines and the voice settings share it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::speechdriver {

struct VoiceInfo {
    std::string id;
    std::string name;
    std::string desc;
    i18n::LocaleInfo language;
    int sort_key = 0;
    std::optional<int> gender;
    std::optional<int> age;
    std::map<std::string, std::string> data;  // the engine's own

    std::string display_name() const { return desc.empty() ? name : desc; }
    bool speaks_language(const i18n::LocaleInfo& other, bool strict = false) const {
        return language.should_be_considered_equal_to(other, strict);
    }
    // Voices compare by sort_key alone, so a stable sort keeps the engine's order among equals.
    bool operator==(const VoiceInfo& other) const { return sort_key == other.sort_key; }
    bool operator<(const VoiceInfo& other) const { return sort_key < other.sort_key; }
};

}  // namespace lexivore::speechdriver
