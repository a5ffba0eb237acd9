/*
 * Collects text as a list of pieces with a running length, so the write position is known without
 * joining anything; the pieces are joined only when the value is asked for.
 */
#include "lexivore/structured_text/string_builder.h"

#include <unicode/uchar.h>

namespace lexivore::structured_text {

bool is_space(char32_t c) {
    // The separators 0x1c to 0x1f lack the Unicode White_Space property, so they have to be
    // accepted here.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::u32string_view strip(std::u32string_view text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && is_space(text[from])) ++from;
    while (to > from && is_space(text[to - 1])) --to;
    // The result is a view into the caller's text and must not outlive it; wholly blank text gives
    // an empty view.
    return text.substr(from, to - from);
}

StringBuilder::StringBuilder(std::u32string initial, std::u32string newline) : newline_(std::move(newline)) {
    // The length is read before the move, which leaves the string's content unspecified.
    length_ = initial.size();
    pieces_.push_back(std::move(initial));
}

void StringBuilder::write(std::u32string_view text) {
    pieces_.emplace_back(text);
    length_ += text.size();
}

void StringBuilder::writeline(std::u32string_view text, bool strip_text) {
    write(strip_text ? strip(text) : text);
    write(newline_);
}

void StringBuilder::ensure_newline() {
    // The constructor stores a piece even when it is empty, so back() has something to return.
    const std::u32string& last = pieces_.back();
    const bool at_line_start = !newline_.empty() && last.size() >= newline_.size() &&
                               last.compare(last.size() - newline_.size(), newline_.size(), newline_) == 0;
    if (!at_line_start) write(newline_);
}

std::u32string StringBuilder::getvalue() const {
    std::u32string out;
    out.reserve(length_);
    for (const auto& piece : pieces_) out += piece;
    return out;
}

}  // namespace lexivore::structured_text
