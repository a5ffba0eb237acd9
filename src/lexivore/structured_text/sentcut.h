// Sentence segmentation on ICU's sentence rules, with the locale's abbreviation exceptions
// ("Mr.", "e.g.") so that they do not end a sentence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lexivore/structured_text/text_range.h"

namespace lexivore::structured_text::sentcut {

// Consecutive sentence spans covering the whole text, in code points; stop is exclusive
// (use TextRange::as_slice). Trailing white space belongs to the sentence before it.
std::vector<TextRange> sentence_spans(std::string_view lang, std::u32string_view text);

// The sentences of the text in order, stripped of surrounding white space; blank ones left out.
std::vector<std::u32string> segment(std::string_view lang, std::u32string_view text);

}  // namespace lexivore::structured_text::sentcut
