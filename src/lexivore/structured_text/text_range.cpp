/*
 * Cuts a range out of a text, shortening ranges that run past its end.
 */
#include "lexivore/structured_text/text_range.h"

#include <algorithm>

namespace lexivore::structured_text {

std::u32string_view TextRange::as_slice(std::u32string_view text) const {
    const std::size_t from = std::min(start, text.size());
    // A stop below the start yields an empty view.
    const std::size_t to = std::clamp(stop, from, text.size());
    return text.substr(from, to - from);
}

}  // namespace lexivore::structured_text
