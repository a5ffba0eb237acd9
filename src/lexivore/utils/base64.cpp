/*
 * Converts bytes to Base64 text and back, in two alphabets that differ only in their last two
 * digits. Encoding picks digits by index from an alphabet string, and decoding uses a 256-entry
 * table built from the same string at compile time, so both directions agree. The decoder strips
 * padding, checks the length, then shifts six bits per character through a small buffer. Faults in
 * the text are all raised as ValueError by one helper.
 */
#include "lexivore/utils/base64.h"

#include <array>

#include <fmt/format.h>

#include "lexivore/errors.h"

namespace lexivore::utils {

namespace {
constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view digits_of(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::UrlSafe ? kUrlSafe : kStandard;
}

using DecodeTable = std::array<signed char, 256>;

// Inverts an alphabet: the entry for a digit's byte is its index, 0 to 63, and other bytes keep
// -1, which the decoder reads as "not a digit".
constexpr DecodeTable decode_table(std::string_view digits) {
    DecodeTable table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        table[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlSafeTable = decode_table(kUrlSafe);

[[noreturn]] void invalid(const std::string& why) { throw ValueError("Invalid Base64: " + why); }
}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
    const std::string_view digits = digits_of(alphabet);
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    std::string out;
    // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as an addition because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(digits[(n >> 18) & 63]);
        out.push_back(digits[(n >> 12) & 63]);
        out.push_back(digits[(n >> 6) & 63]);
        out.push_back(digits[n & 63]);
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // One leftover byte gives two digits and "==", two give three digits and "=". The single
        // byte "M" (0x4D) yields indexes 19 and 16, so "TQ==".
        const unsigned n = (byte(i) << 16) | (two ? byte(i + 1) << 8 : 0);
        out.push_back(digits[(n >> 18) & 63]);
        out.push_back(digits[(n >> 12) & 63]);
        out.push_back(two ? digits[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
    const DecodeTable& values =
        alphabet == Base64Alphabet::UrlSafe ? kUrlSafeTable : kStandardTable;
    std::string_view body = text;
    std::size_t pads = 0;
    // Takes off two "=" at most. A third stays in the body and is refused by the length check or
    // by the loop below.
    while (!body.empty() && body.back() == '=' && pads < 2) {
        body.remove_suffix(1);
        ++pads;
    }
    // Padding that is present must be complete even when it is optional: "TQ" passes then, but
    // "TQ=" does not.
    if (pads > 0 || padding == Base64Padding::Required) {
        if ((body.size() + pads) % 4 != 0) {
            invalid(fmt::format("the length {} is not a multiple of 4", text.size()));
        }
    }
    // One character alone carries 6 bits: no byte.
    if (body.size() % 4 == 1) {
        invalid(fmt::format("the length {} has a character left over", text.size()));
    }

    std::string bytes;
    bytes.reserve(body.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const int v = values[static_cast<unsigned char>(body[i])];
        if (v < 0) {
            invalid(body[i] == '='
                        ? fmt::format("\"=\" at offset {} before the end", i)
                        : fmt::format("byte 0x{:02X} at offset {} is not in the alphabet",
                                      static_cast<unsigned char>(body[i]), i));
        }
        // The mask drops bits already written out. No more than 12 are pending here: 6 left over
        // plus 6 new.
        buffer = ((buffer << 6) | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace lexivore::utils
