/*
 * Walks the block headers of a file that starts with the RAR 5 signature and collects what they
 * declare about encryption, without unpacking anything. A block is a four-byte checksum, a
 * variable-length size, that many header bytes and optional data, which is skipped by seeking. The
 * scan loop decodes numbers from the header held in memory and hands member headers to helpers for
 * the name and the extra records. A malformed or cut-off block ends the walk quietly, and what was
 * found until then is returned.
 */
#include "lexivore/utils/rar5_encryption.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace lexivore::utils {

namespace {

class Rar5Scanner {
  public:
    explicit Rar5Scanner(const std::filesystem::path& path) : in_(path, std::ios::binary) {}

    Rar5Encryption scan(std::size_t max_blocks) {
        Rar5Encryption found;
        char signature[8];
        if (!in_.read(signature, sizeof signature) ||
            std::string_view(signature, 8) != std::string_view("Rar!\x1A\x07\x01\x00", 8)) {
            return found;
        }
        for (std::size_t block = 0; block < max_blocks; ++block) {
            if (!in_.seekg(4, std::ios::cur)) break;  // header CRC
            const auto size = stream_vint();
            // The upper bound of 2,097,152 bytes is checked before the header buffer is allocated,
            // so a bogus size cannot ask for more.
            if (!size || *size == 0 || *size > (1u << 21)) break;
            std::string header(static_cast<std::size_t>(*size), '\0');
            if (!in_.read(header.data(), static_cast<std::streamsize>(header.size()))) break;
            std::size_t at = 0;
            const auto type = vint(header, at);
            const auto flags = vint(header, at);
            if (!type || !flags) break;
            std::uint64_t extra_size = 0, data_size = 0;
            if (*flags & 0x01) extra_size = vint(header, at).value_or(0);
            if (*flags & 0x02) data_size = vint(header, at).value_or(0);
            // What follows this block is encrypted, so no later header could be parsed.
            if (*type == 4) {
                found.headers = true;
                break;
            }
            // The extra area is the tail of the header: with 60 header bytes and an extra size of
            // 20 it starts at offset 40.
            if (*type == 2 && extra_size > 0 && extra_size <= header.size()) {
                const std::string name = file_name(header, at);
                if (has_encryption_record(
                        header.substr(header.size() - static_cast<std::size_t>(extra_size)))) {
                    found.members.insert(name);
                }
            }
            if (*type == 5) break;
            if (!in_.seekg(static_cast<std::streamoff>(data_size), std::ios::cur)) break;
        }
        return found;
    }

  private:
    // Seven bits per byte, lowest group first, the high bit set while more follow: 0x96 0x01 gives
    // 22 + (1 << 7) = 150. Advances `at`; nullopt when the bytes run out before the last one.
    static std::optional<std::uint64_t> vint(const std::string& bytes, std::size_t& at) {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> stream_vint() {
        std::string bytes;
        char c;
        while (bytes.size() < 10 && in_.get(c)) {
            bytes.push_back(c);
            if ((static_cast<unsigned char>(c) & 0x80) == 0) break;
        }
        std::size_t at = 0;
        return vint(bytes, at);
    }

    // The name field of a file header, from just after its common fields.
    static std::string file_name(const std::string& header, std::size_t at) {
        const auto file_flags = vint(header, at).value_or(0);
        vint(header, at);                // unpacked size
        vint(header, at);                // attributes
        if (file_flags & 0x02) at += 4;  // modification time
        if (file_flags & 0x04) at += 4;  // data CRC32
        vint(header, at);                // compression
        vint(header, at);                // host system
        const auto length = vint(header, at).value_or(0);
        // `at` is compared first because the fixed four-byte steps can carry it past the end, and
        // the subtraction would then wrap.
        if (at > header.size() || length > header.size() - at) return {};
        return header.substr(at, static_cast<std::size_t>(length));
    }

    // A record is a size and then that many bytes, beginning with a type; type 1 is encryption.
    // The type is read through a second cursor so that `at` can jump by the full size.
    static bool has_encryption_record(const std::string& extra) {
        std::size_t at = 0;
        while (at < extra.size()) {
            const auto size = vint(extra, at);
            if (!size || *size == 0 || *size > extra.size() - at) return false;
            std::size_t record = at;
            if (vint(extra, record) == 1u) return true;
            at += static_cast<std::size_t>(*size);
        }
        return false;
    }

    std::ifstream in_;
};

}  // namespace

Rar5Encryption scan_rar5_encryption(const std::filesystem::path& path, std::size_t max_blocks) {
    return Rar5Scanner(path).scan(max_blocks);
}

}  // namespace lexivore::utils
