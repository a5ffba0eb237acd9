#include "lexivore/structured_text/text_repair.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "lexivore/errors.h"

namespace lexivore::structured_text {

namespace {

char32_t valid_or_replacement(char32_t c) {
    return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? 0xFFFD : c;
}

void append_nfc(const icu::Normalizer2& nfc, std::u32string_view piece, std::u32string& out) {
    icu::UnicodeString source(static_cast<int32_t>(piece.size()), 0, 0);
    for (char32_t c : piece) source.append(static_cast<UChar32>(valid_or_replacement(c)));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalised = nfc.normalize(source, status);
    if (U_FAILURE(status)) throw RuntimeError(std::string("Unicode normalisation failed: ") + u_errorName(status));
    const int32_t length = normalised.length();
    for (int32_t i = 0; i < length;) {
        const UChar32 c = normalised.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
}

}  // namespace

void fix_line_breaks(std::u32string& text) {
    for (char32_t& c : text) {
        if (c == 0x2028 || c == 0x2029 || c == 0x0085) c = U'\n';
    }
}

std::u32string repair_text(std::u32string_view text, const TextRepairOptions& options) {
    std::u32string out;
    if (!options.normalize_nfc) {
        out.assign(text);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || nfc == nullptr) throw RuntimeError("Unicode NFC data is not available");
        out.reserve(text.size());
        const std::size_t limit = std::max<std::size_t>(options.max_segment_length, 1);
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t to = std::min(text.size(), from + limit);
            // Cut only before a character that no composition can reach back across; a run
            // without such a point (pathological) is cut at the limit.
            if (to < text.size()) {
                std::size_t cut = to;
                while (cut > from && !nfc->hasBoundaryBefore(static_cast<UChar32>(valid_or_replacement(text[cut])))) {
                    --cut;
                }
                if (cut > from) to = cut;
            }
            append_nfc(*nfc, text.substr(from, to - from), out);
            from = to;
        }
    }
    if (options.fix_line_breaks) fix_line_breaks(out);
    return out;
}

}  // namespace lexivore::structured_text
