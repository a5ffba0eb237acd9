/*
 * Converts between UTF-8 and UTF-32 and offers ASCII-only helpers for case, comparison and percent
 * escapes. One decoder, decode_one, serves both utf8_to_utf32 and is_valid_utf8, so text that
 * passes the check converts without a replacement. The functions keep no state and need no order
 * of calls.
 */
#include "lexivore/utils/text.h"

#include <algorithm>

namespace lexivore::utils {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The caller must already have replaced surrogates and values above U+10FFFF, since nothing is
// checked here. The lead byte carries the length and the top bits, each later byte six more:
// U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at text[i]; returns its length, or 0 for an invalid sequence (in which
// case `skip` is the length of the maximal invalid subpart).
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp, std::size_t& skip) {
    const auto c0 = static_cast<unsigned char>(text[i]);
    skip = 1;
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    std::size_t need;
    // Smallest value that really needs this many bytes; anything below it is an overlong form.
    char32_t lower;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        need = 1, cp = c0 & 0x1F, lower = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 2, cp = c0 & 0x0F, lower = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 3, cp = c0 & 0x07, lower = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size() || !is_continuation(static_cast<unsigned char>(text[i + k]))) {
            // The k bytes accepted so far form one invalid unit, and the byte that broke the
            // sequence is read again as a possible start. For E2 82 41, skip is 2 and the 41 still
            // decodes as "A".
            skip = k;
            return 0;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Reject overlongs, surrogates and out-of-range values as early as the second byte.
        if (k == 1) {
            // Lowest and highest values still reachable after two bytes. E0 80 reaches at most
            // 0x3F, below 0x800, so it is overlong; ED A0 starts at 0xD800, a surrogate; F4 90
            // starts at 0x110000, out of range.
            const char32_t partial = cp << (6 * (need - 1));
            const char32_t max_partial = partial | ((1u << (6 * (need - 1))) - 1);
            if (max_partial < lower || partial > 0x10FFFF ||
                (need == 2 && partial >= 0xD800 && partial <= 0xDFFF)) {
                skip = 1;
                return 0;
            }
        }
    }
    return need + 1;
}
}  // namespace

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the string
    // never regrows.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t skip;
        const std::size_t len = decode_one(text, i, cp, skip);
        if (len == 0) {
            out += kReplacement;
            i += skip;
        } else {
            out += cp;
            i += len;
        }
    }
    return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        append_utf8(out, cp);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        std::size_t skip;
        const std::size_t len = decode_one(text, i, cp, skip);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" among the last two characters is copied
        // as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Steps over the two digits, and the decoded byte is not examined again: "%2541"
                // gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::u32string sanitize_for_display(std::u32string_view text) {
    std::u32string out(text);
    for (char32_t& cp : out) {
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    }
    return out;
}

}  // namespace lexivore::utils
