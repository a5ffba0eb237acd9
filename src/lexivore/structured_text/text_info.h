// Paragraphs and sentences of a stretch of page text, reported as page positions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/structured_text/text_range.h"

namespace lexivore::structured_text {

class TextInfo {
public:
    // A newline is appended when the text does not end with one. start_pos is the offset of the
    // text inside its page and is added to every reported range.
    explicit TextInfo(std::u32string text, std::size_t start_pos = 0, std::string lang = "en");

    const std::u32string& text() const { return text_; }
    std::size_t start_pos() const { return start_pos_; }
    const std::string& lang() const { return lang_; }

    // Every non-blank line with its newline, and its range from the line start to the newline.
    const std::vector<std::pair<std::u32string, TextRange>>& paragraphs() const;
    std::vector<TextRange> paragraph_markers() const;

    // The sentences of a paragraph, through the segmenter bound to lang.
    std::vector<std::u32string> split_sentences(std::u32string_view paragraph) const;
    // The same as page ranges (stop exclusive) of sentences inside this text, keyed by the
    // paragraph's range.
    std::vector<TextRange> sentence_ranges(const TextRange& paragraph) const;

    // The paragraph with the smallest start after the position, else the last; LookupError
    // when there are no paragraphs.
    TextRange get_paragraph_to_the_right_of(std::size_t position) const;
    // The paragraph with the greatest start before the position, else the first.
    TextRange get_paragraph_to_the_left_of(std::size_t position) const;

private:
    std::u32string text_;
    std::size_t start_pos_;
    std::string lang_;
    mutable std::optional<std::vector<std::pair<std::u32string, TextRange>>> paragraphs_;
};

}  // namespace lexivore::structured_text
