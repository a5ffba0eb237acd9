/*
 * Splits a text into non-blank lines, treats each as a paragraph, and reports paragraphs and
 * sentences shifted by the text's offset in its page. Paragraphs are found on first request and
 * cached, and the marker list and both neighbour lookups read that cache. Sentence work goes to
 * the segmenter with the stored language.
 */
#include "lexivore/structured_text/text_info.h"

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/structured_text/sentcut.h"
#include "lexivore/structured_text/string_builder.h"

namespace lexivore::structured_text {

TextInfo::TextInfo(std::u32string text, std::size_t start_pos, std::string lang)
    : text_(std::move(text)), start_pos_(start_pos), lang_(std::move(lang)) {
    if (text_.empty() || text_.back() != U'\n') text_.push_back(U'\n');
}

// The first call fills the cache although the method is const; later calls return a reference to
// the same vector, which lives as long as this object.
const std::vector<std::pair<std::u32string, TextRange>>& TextInfo::paragraphs() const {
    if (paragraphs_) return *paragraphs_;
    std::vector<std::pair<std::u32string, TextRange>> result;
    std::size_t line_start = 0;
    while (line_start < text_.size()) {
        const std::size_t newline = text_.find(U'\n', line_start);
        // The constructor guarantees a final newline.
        const std::u32string_view line(text_.data() + line_start, newline - line_start + 1);
        if (!strip(line).empty()) {
            // The stored text includes the newline, while the range stops on the newline's own
            // position. With offset 10, "ab\n\ncd" gives 10-12 and 14-16, and the blank line
            // between them is dropped.
            result.emplace_back(std::u32string(line), TextRange(start_pos_ + line_start, start_pos_ + newline));
        }
        line_start = newline + 1;
    }
    paragraphs_ = std::move(result);
    return *paragraphs_;
}

std::vector<TextRange> TextInfo::paragraph_markers() const {
    std::vector<TextRange> markers;
    for (const auto& [text, range] : paragraphs()) markers.push_back(range);
    return markers;
}

std::vector<std::u32string> TextInfo::split_sentences(std::u32string_view paragraph) const {
    return sentcut::segment(lang_, paragraph);
}

std::vector<TextRange> TextInfo::sentence_ranges(const TextRange& paragraph) const {
    std::vector<TextRange> ranges;
    // A paragraph starting before this text would make the unsigned subtraction below wrap around.
    if (paragraph.start < start_pos_) return ranges;
    // The stop of a paragraph is its newline, so one is added to bring that newline into the
    // slice. With offset 100 and "Hi. Yo.\n", paragraph 100-107 becomes the local range 0-8 and
    // yields sentences 100-104 and 104-108.
    const TextRange local(paragraph.start - start_pos_, paragraph.stop + 1 - start_pos_);
    const std::u32string_view slice = local.as_slice(text_);
    for (const auto& span : sentcut::sentence_spans(lang_, slice)) {
        ranges.emplace_back(paragraph.start + span.start, paragraph.start + span.stop);
    }
    return ranges;
}

TextRange TextInfo::get_paragraph_to_the_right_of(std::size_t position) const {
    const auto& paras = paragraphs();
    if (paras.empty()) {
        throw LookupError(fmt::format("Could not find a paragraph located at the right of position {}", position));
    }
    for (const auto& [text, range] : paras) {
        // Paragraphs are stored in text order, so the first match is the nearest one. A position
        // inside the last paragraph matches nothing and gets that same paragraph back.
        if (range.start > position) return range;
    }
    return paras.back().second;
}

TextRange TextInfo::get_paragraph_to_the_left_of(std::size_t position) const {
    const auto& paras = paragraphs();
    if (paras.empty()) {
        throw LookupError(fmt::format("Could not find a paragraph located at the left of position {}", position));
    }
    for (auto it = paras.rbegin(); it != paras.rend(); ++it) {
        if (it->second.start < position) return it->second;
    }
    return paras.front().second;
}

}  // namespace lexivore::structured_text
