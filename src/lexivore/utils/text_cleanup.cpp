#include "lexivore/utils/text_cleanup.h"

#include <algorithm>

namespace lexivore::utils {

namespace {
template <class Char>
void normalize_in_place(std::basic_string<Char>& text) {
    std::replace(text.begin(), text.end(), Char('\r'), Char(' '));
}

template <class Char>
void collapse_in_place(std::basic_string<Char>& text) {
    Char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const Char c = p[i];
        // Almost every character is above '\r': keep that test first and alone.
        if (c > Char('\r')) {
            ++i;
            continue;
        }
        if (c == Char('\r')) {
            p[i++] = Char(' ');
            continue;
        }
        if (c != Char('\n')) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && p[end] == Char('\n')) ++end;
        // A carriage return ends a run: it turns into a blank, never into a line feed.
        std::fill(p + i, p + end - 1, Char(' '));
        i = end;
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
