// Text encodings at the program's boundaries. Page text is UTF-32 (one code point per index, so
// every stored position is a code-point offset); everything else is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace lexivore::utils {

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::u32string utf8_to_utf32(std::string_view text);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string utf32_to_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view text);

// Replaces, one for one, code points a GTK text control cannot hold (NUL, surrogates, values
// above U+10FFFF) with U+FFFD, so that positions never shift.
std::u32string sanitize_for_display(std::u32string_view text);

// ASCII-only case folding, for names that formats define as ASCII (tags, attribute names, ZIP
// member names, URL schemes).
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// "%XX" escapes decoded to their bytes; a malformed escape is kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace lexivore::utils
