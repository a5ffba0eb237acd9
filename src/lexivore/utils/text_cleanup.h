// Line-break clean-up. Stored document positions are offsets into the cleaned text, so every
// function here keeps the text's length and the offset of every character it does not touch.
#pragma once

#include <string>
#include <string_view>

namespace lexivore::utils {

inline constexpr std::u32string_view NEWLINE = U"\n";
inline constexpr std::u32string_view UNIX_NEWLINE = NEWLINE;
inline constexpr std::u32string_view WINDOWS_NEWLINE = U"\r\n";
inline constexpr std::u32string_view MAC_NEWLINE = U"\r";
inline constexpr std::string_view FALLBACK_ENCODING = "latin1";

// Every carriage return becomes one blank.
std::u32string normalize_line_breaks(std::u32string text);
std::string normalize_line_breaks(std::string text);

// normalize_line_breaks, then every run of n >= 2 line feeds becomes n - 1 blanks and one line
// feed. Works in place on the (moved-in) buffer in a single pass. The UTF-8 form touches ASCII
// bytes only, so byte and code-point lengths are both kept.
std::u32string remove_excess_blank_lines(std::u32string text);
std::string remove_excess_blank_lines(std::string text);

}  // namespace lexivore::utils
