/*
 * Repairs decoded text in up to three optional steps: undoing a wrong single-byte decoding,
 * composing to NFC, and turning Unicode line separators into newlines. The normalising step works
 * piece by piece and appends to one output string, so the result may differ in length from the
 * input and positions measured before the repair may no longer fit.
 */
#include "lexivore/structured_text/text_repair.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "lexivore/errors.h"
#include "lexivore/utils/text.h"

namespace lexivore::structured_text {

namespace {

char32_t valid_or_replacement(char32_t c) {
    return (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? 0xFFFD : c;
}

void append_nfc(const icu::Normalizer2& nfc, std::u32string_view piece, std::u32string& out) {
    // This constructor only reserves capacity; the count of zero means no characters are put in.
    icu::UnicodeString source(static_cast<int32_t>(piece.size()), 0, 0);
    for (char32_t c : piece) source.append(static_cast<UChar32>(valid_or_replacement(c)));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalised = nfc.normalize(source, status);
    if (U_FAILURE(status)) throw RuntimeError(std::string("Unicode normalisation failed: ") + u_errorName(status));
    const int32_t length = normalised.length();
    for (int32_t i = 0; i < length;) {
        const UChar32 c = normalised.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // A character outside the basic plane occupies two units, so the index advances by its
        // real UTF-16 length to avoid reading its second half separately.
        i += U16_LENGTH(c);
    }
}

// Windows-1252 at 0x80-0x9F; the five bytes it leaves undefined read as the C1 controls.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte a Windows-1252 (else Latin-1) decoder turned into c; -1 when none did.
int windows_1252_byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i) {
        // The position in the table gives the byte: U+201A sits at index 2 and so maps to 0x82.
        if (kWindows1252High[i] == c) return 0x80 + i;
    }
    // C1 controls that Windows-1252 maps elsewhere still come from Latin-1 decoders.
    if (c >= 0x80 && c < 0xA0) return static_cast<int>(c);
    return -1;
}

}  // namespace

const icu::Normalizer2* nfc_normalizer() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        return U_FAILURE(status) ? nullptr : nfc;
    }();
    return instance;
}

// Rebuilds the original bytes and decodes them as UTF-8. The three characters U+00E2, U+201A,
// U+00AC become the bytes E2 82 AC, which decode to the single character U+20AC.
std::u32string fix_mojibake(std::u32string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    bool high = false;
    for (char32_t c : text) {
        const int byte = windows_1252_byte(c);
        // One character without a byte rules out the whole text, as a partial repair could mix two
        // encodings.
        if (byte < 0) return std::u32string(text);
        high = high || byte >= 0x80;
        bytes.push_back(static_cast<char>(byte));
    }
    // Pure ASCII reads the same in both encodings, so it is returned without validation.
    if (!high || !utils::is_valid_utf8(bytes)) return std::u32string(text);
    return utils::utf8_to_utf32(bytes);
}

void fix_line_breaks(std::u32string& text) {
    for (char32_t& c : text) {
        if (c == 0x2028 || c == 0x2029 || c == 0x0085) c = U'\n';
    }
}

std::u32string repair_text(std::u32string_view text, const TextRepairOptions& options) {
    std::u32string repaired;
    if (options.fix_mojibake) {
        repaired = fix_mojibake(text);
        // From here the view points into the repaired string, which is declared outside this block
        // so that it outlives the steps below.
        text = repaired;
    }
    std::u32string out;
    if (!options.normalize_nfc) {
        out.assign(text);
    } else {
        const icu::Normalizer2* nfc = nfc_normalizer();
        if (nfc == nullptr) throw RuntimeError("Unicode NFC data is not available");
        out.reserve(text.size());
        // A limit of zero would make each piece empty and the loop endless, so at least one
        // character is taken per round.
        const std::size_t limit = std::max<std::size_t>(options.max_segment_length, 1);
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t to = std::min(text.size(), from + limit);
            // Cut only before a character that no composition can reach back across; a run
            // without such a point (pathological) is cut at the limit.
            if (to < text.size()) {
                std::size_t cut = to;
                // Walks back from the limit to a character that starts a new composition. With a
                // limit of 4 and "abc", "e", U+0301, the accent at index 4 is no boundary but the
                // "e" at 3 is, so the pieces are "abc" and "e" with its accent, which can still
                // compose.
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
