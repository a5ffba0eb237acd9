/*
 * Computes MD5, SHA-1 and SHA-256 digests as hexadecimal text with OpenSSL. Files and streams
 * share one loop that reads in chunks, so memory use does not grow with their size, while bytes
 * already in memory are digested in a single call. The public functions mostly just choose the
 * algorithm.
 */
#include "lexivore/utils/hashing.h"

#include <array>
#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "lexivore/errors.h"

namespace lexivore::utils {

namespace {
constexpr std::size_t kChunkSize = 64 * 1024;

// Lets unique_ptr free the context on every way out, exceptions included.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Each byte gives exactly two digits, high half first, so 0x0A becomes "0a" and leading zeros are
// kept.
std::string to_hex(const unsigned char* bytes, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// Starts at the stream's current position; rewinding is up to the caller. `name` serves only the
// error messages.
std::string digest_stream(std::istream& stream, const EVP_MD* algorithm, const std::string& name) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        throw RuntimeError("Cannot start a digest of " + name);
    }
    std::array<char, kChunkSize> buffer;
    while (stream) {
        stream.read(buffer.data(), buffer.size());
        const auto count = stream.gcount();
        // The last read usually comes up short and marks the stream as failed, yet its bytes still
        // count. A file of 100,000 bytes arrives as 65,536 and then 34,464, so the count decides
        // here, not the stream's state.
        if (count > 0 &&
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) != 1) {
            throw RuntimeError("Cannot digest " + name);
        }
    }
    // The loop ends in the same way at the end of the data and on a read error. Without this check
    // a broken read would pass off the digest of a part as the whole.
    if (stream.bad()) throw OSError("Cannot read " + name);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
        throw RuntimeError("Cannot finish the digest of " + name);
    }
    return to_hex(digest.data(), size);
}

std::string digest_file(const std::filesystem::path& path, const EVP_MD* algorithm) {
    // Binary mode, so that the digest covers the exact bytes of the file.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw_os_error("Cannot open " + path.string());
    return digest_stream(file, algorithm, path.string());
}

std::string digest_bytes(std::string_view bytes, const EVP_MD* algorithm) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, algorithm, nullptr) != 1) {
        throw RuntimeError("Cannot digest the bytes");
    }
    return to_hex(digest.data(), size);
}
}  // namespace

std::string generate_file_md5(const std::filesystem::path& path) {
    return digest_file(path, EVP_md5());
}

std::string generate_sha1hash(const std::filesystem::path& path) {
    return digest_file(path, EVP_sha1());
}

std::string generate_file_sha256(const std::filesystem::path& path) {
    return digest_file(path, EVP_sha256());
}

std::string sha256_hex(std::string_view bytes) { return digest_bytes(bytes, EVP_sha256()); }

std::string md5_hex(std::string_view text) { return digest_bytes(text, EVP_md5()); }

std::string generate_sha1hash(std::istream& stream) {
    // A stream read to its end has eofbit set, which would make the seek fail.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    if (!stream) throw OSError("Cannot rewind the stream to digest it");
    // Reading to the end leaves the stream's end and fail flags set, hence the second clear after
    // this.
    auto digest = digest_stream(stream, EVP_sha1(), "a stream");
    stream.clear();  // left usable, at its end
    return digest;
}

}  // namespace lexivore::utils
