#include "lexivore/utils/text_cleanup.h"

#include <algorithm>
#include <type_traits>

namespace lexivore::utils {

namespace {
template <class Char>
void normalize_in_place(std::basic_string<Char>& text) {
    std::replace(text.begin(), text.end(), Char('\r'), Char(' '));
}

constexpr std::size_t kBlock = 32;

// Whether a block holds a character up to '\r'; written so that the compiler vectorises it.
template <class Char>
bool has_control(const Char* block) {
    using Unit = std::make_unsigned_t<Char>;
    Unit smallest = static_cast<Unit>(block[0]);
    for (std::size_t k = 1; k < kBlock; ++k) {
        smallest = std::min(smallest, static_cast<Unit>(block[k]));
    }
    return smallest <= Unit('\r');
}

template <class Char>
void collapse_in_place(std::basic_string<Char>& text) {
    Char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Most text has no line break for dozens of characters: skip it a block at a time.
        if (i + kBlock <= n && !has_control(p + i)) {
            i += kBlock;
            continue;
        }
        const std::size_t block_end = std::min(n, i + kBlock);
        while (i < block_end) {
            const Char c = p[i];
            if (c == Char('\r')) {
                p[i++] = Char(' ');
                continue;
            }
            if (c != Char('\n')) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            // A carriage return ends a run: it turns into a blank, never into a line feed.
            while (end < n && p[end] == Char('\n')) ++end;
            std::fill(p + i, p + end - 1, Char(' '));
            i = end;
        }
    }
}
}  // namespace

std::u32string normalize_line_breaks(std::u32string text) {
    normalize_in_place(text);
    return text;
}

std::string normalize_line_breaks(std::string text) {
    normalize_in_place(text);
    return text;
}

std::u32string remove_excess_blank_lines(std::u32string text) {
    collapse_in_place(text);
    return text;
}

std::string remove_excess_blank_lines(std::string text) {
    collapse_in_place(text);
    return text;
}

}  // namespace lexivore::utils
