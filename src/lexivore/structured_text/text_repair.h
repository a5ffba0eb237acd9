// The text repair every format runs over decoded text before it becomes page text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lexivore::structured_text {

struct TextRepairOptions {
    // Unicode NFC (composes "e" + U+0301 into U+00E9; may shorten the text).
    bool normalize_nfc = true;
    // U+2028, U+2029 and U+0085 become "\n", one for one.
    bool fix_line_breaks = true;
    // The text is processed in pieces of at most this many code points (cut where no
    // composition can cross), so that huge inputs never go to the normaliser in one piece.
    std::size_t max_segment_length = 2'000'000;
};

std::u32string repair_text(std::u32string_view text, const TextRepairOptions& options = {});

// The one-for-one line-break repair alone; the length never changes.
void fix_line_breaks(std::u32string& text);

}  // namespace lexivore::structured_text
