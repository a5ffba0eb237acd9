// Language detection on CLD2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexivore::structured_text::idiomtell {

struct LanguageDetection {
    std::string language;  // "en", "he", "zh_Hant", ...
    int confidence = 0;    // percent of the text in that language
    bool reliable = false;
};

// Absent when the detector cannot tell (no text, unknown language, too little evidence).
std::optional<LanguageDetection> detect_lang(std::string_view utf8_text, bool is_plain_text = true);

}  // namespace lexivore::structured_text::idiomtell
