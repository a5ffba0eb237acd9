// Builds page text piece by piece and tells where the next character will land.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lexivore::structured_text {

class StringBuilder {
public:
    explicit StringBuilder(std::u32string initial = {}, std::u32string newline = U"\n");

    void write(std::u32string_view text);
    // Appends the text (stripped of white space at both ends unless strip is false) and a newline.
    void writeline(std::u32string_view text, bool strip = true);
    // Writes a bare newline unless the last piece already ends with one.
    void ensure_newline();

    std::u32string getvalue() const;
    std::size_t tell() const { return length_; }
    // The index of the last character written (0 when nothing was).
    std::size_t get_last_position() const { return length_ == 0 ? 0 : length_ - 1; }

private:
    std::vector<std::u32string> pieces_;
    std::u32string newline_;
    std::size_t length_ = 0;
};

// Python-style white space (Unicode White_Space plus the information separators U+001C..U+001F).
bool is_space(char32_t c);
std::u32string_view strip(std::u32string_view text);

}  // namespace lexivore::structured_text
