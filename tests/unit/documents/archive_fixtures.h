// RAR archives written by hand at test time (no Debian tool writes RAR): stored members only,
// in the RAR 4 and RAR 5 block layouts, optionally flagged as encrypted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace lexivore::testing::rar {

struct Member {
    std::string name;
    std::string bytes;
    bool encrypted = false;
};

inline std::uint32_t crc32(const std::string& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline std::string le(std::uint64_t value, int size) {
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

inline std::string vint(std::uint64_t value) {
    std::string out;
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
    return out;
}

// RAR 5: each block is CRC32, then the header size and the header, then the data.
inline std::string rar5_block(const std::string& header, const std::string& data = {}) {
    const std::string sized = vint(header.size()) + header;
    return le(crc32(sized), 4) + sized + data;
}

inline std::string rar5(const std::vector<Member>& members, bool encrypted_headers = false) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    if (encrypted_headers) {
        // Archive encryption header: AES-256, no check value; what follows is unreadable.
        out += rar5_block(vint(4) + vint(0) + vint(0) + vint(0) + std::string(1, '\x0F') + std::string(16, 's'));
        return out + std::string(64, '\x5A');
    }
    out += rar5_block(vint(1) + vint(0) + vint(0));
    for (const auto& m : members) {
        std::string extra;
        if (m.encrypted) {
            const std::string record = vint(1) + vint(0) + vint(0) + std::string(1, '\x0F') + std::string(16, 's') +
                                       std::string(16, 'i');
            extra = vint(record.size()) + record;
        }
        std::string header = vint(2) + vint(extra.empty() ? 0x02 : 0x03);
        if (!extra.empty()) header += vint(extra.size());
        header += vint(m.bytes.size());
        // CRC present; size; archive attribute; CRC; stored; Windows; name.
        header += vint(0x04) + vint(m.bytes.size()) + vint(0x20) + le(crc32(m.bytes), 4) + vint(0) + vint(0) +
                  vint(m.name.size()) + m.name + extra;
        out += rar5_block(header, m.bytes);
    }
    return out + rar5_block(vint(5) + vint(0) + vint(0));
}

// RAR 4: each block is the low half of the CRC32 of the header after it, then the header.
inline std::string rar4_block(std::uint8_t type, std::uint16_t flags, const std::string& rest) {
    const std::string header = std::string(1, static_cast<char>(type)) + le(flags, 2) + le(7 + rest.size(), 2) + rest;
    return le(crc32(header) & 0xFFFF, 2) + header;
}

inline std::string rar4(const std::vector<Member>& members, bool encrypted_headers = false) {
    std::string out("Rar!\x1A\x07\x00", 7);
    out += rar4_block(0x73, encrypted_headers ? 0x0080 : 0, le(0, 2) + le(0, 4));
    for (const auto& m : members) {
        const std::uint16_t flags = 0x8000 | (m.encrypted ? 0x04 : 0);
        // Packed and unpacked sizes, MS-DOS host, CRC, time, version 2.0, stored, name, attributes.
        const std::string rest = le(m.bytes.size(), 4) + le(m.bytes.size(), 4) + std::string(1, '\0') +
                                 le(crc32(m.bytes), 4) + le(0x5A210000, 4) + std::string(1, '\x14') +
                                 std::string(1, '\x30') + le(m.name.size(), 2) + le(0x20, 4) + m.name;
        out += rar4_block(0x74, flags, rest) + m.bytes;
    }
    return out + rar4_block(0x7B, 0x4000, "");
}

}  // namespace lexivore::testing::rar
