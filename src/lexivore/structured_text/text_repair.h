// The text repair every format runs over decoded text before it becomes page text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/normalizer2.h>

namespace lexivore::structured_text {

struct TextRepairOptions {
    // Unicode NFC (composes "e" + U+0301 into U+00E9; may shorten the text).
    bool normalize_nfc = true;
    // U+2028, U+2029 and U+0085 become "\n", one for one.
    bool fix_line_breaks = true;
    // Text that is UTF-8 mis-decoded as Windows-1252 or Latin-1 is decoded again (see
    // fix_mojibake). Off by default: only short texts of uncertain origin (metadata) need it.
    bool fix_mojibake = false;
    // The text is processed in pieces of at most this many code points (cut where no
    // composition can cross), so that huge inputs never go to the normaliser in one piece.
    std::size_t max_segment_length = 2'000'000;
};

// ICU's NFC normaliser, fetched once; null when ICU lacks its data. Its lazy set-up inside
// ICU happens behind a C++ static, so every thread sees it finished.
const icu::Normalizer2* nfc_normalizer();

std::u32string repair_text(std::u32string_view text, const TextRepairOptions& options = {});

// Undoes UTF-8 read as Windows-1252 (bytes it leaves undefined read as Latin-1): "Ã©" becomes
// "é". Only when every character maps back to one byte, the bytes hold a multi-byte sequence
// and they are valid UTF-8 as a whole; any other text comes back unchanged, so correct text
// (a lone "é", "5 €", CJK) is never touched.
std::u32string fix_mojibake(std::u32string_view text);

// The one-for-one line-break repair alone; the length never changes.
void fix_line_breaks(std::u32string& text);

}  // namespace lexivore::structured_text
