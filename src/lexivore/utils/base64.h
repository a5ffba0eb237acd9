// Base64 in the standard and the URL-safe alphabet, padded with "=".
#pragma once

#include <string>
#include <string_view>

namespace lexivore::utils {

enum class Base64Alphabet {
    Standard,  // "+" and "/"
    UrlSafe,   // "-" and "_": safe in file names, URLs and command lines
};

enum class Base64Padding {
    Required,
    // Text whose trailing "=" was stripped (by a shell or a launcher) decodes too.
    Optional,
};

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard);

// ValueError naming the fault for a character outside the alphabet (whitespace included), a
// misplaced "=" or a length no encoding has. Bits after the last whole byte are not checked.
std::string base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required);

}  // namespace lexivore::utils
