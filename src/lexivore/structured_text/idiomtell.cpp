#include "lexivore/structured_text/idiomtell.h"

#include <cld2/public/compact_lang_det.h>

#include "lexivore/utils/text.h"

namespace lexivore::structured_text::idiomtell {

namespace {

// CLD2 still answers with some withdrawn ISO 639 codes.
std::string normalise_code(std::string code) {
    if (code == "iw") return "he";
    if (code == "jw") return "jv";
    for (char& c : code) {
        if (c == '-') c = '_';
    }
    return code;
}

}  // namespace

std::optional<LanguageDetection> detect_lang(std::string_view utf8_text, bool is_plain_text) {
    // CLD2 trusts its input to be valid UTF-8.
    std::string repaired;
    if (!utils::is_valid_utf8(utf8_text)) {
        repaired = utils::utf32_to_utf8(utils::utf8_to_utf32(utf8_text));
        utf8_text = repaired;
    }
    if (utf8_text.empty()) return std::nullopt;

    CLD2::Language language3[3];
    int percent3[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    // The extended call: the simple one answers English when it cannot tell.
    const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
        utf8_text.data(), static_cast<int>(utf8_text.size()), is_plain_text, language3, percent3, &text_bytes,
        &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(language);
    if (code == nullptr || std::string_view(code) == "un" || *code == '\0') return std::nullopt;
    return LanguageDetection{normalise_code(code), percent3[0], reliable};
}

}  // namespace lexivore::structured_text::idiomtell
