// Writes password-protected OOXML files for the tests: a compound file (libgsf) holding
// "EncryptionInfo" and "EncryptedPackage", encrypted with the agile or the standard scheme.
// The tests check these files with an independent decryptor (msoffcrypto-tool) when it is
// installed, so this writer is not merely the mirror of our reader.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>

#include "lexivore/document/formats/ooxml_decrypt.h"

namespace lexivore::testing::office {

// The hash name goes into the descriptor as given, and key_bits must be 128, 192 or 256 for the
// descriptor to match the cipher really used.
struct AgileOptions {
    std::string hash = "SHA512";
    int key_bits = 256;
    std::uint32_t spin_count = 1000;
    // Bytes of the package before the encrypted package stream, so that the container's
    // directory lies far from the start.
    std::size_t padding_stream = 0;
    // Written into the descriptor instead of the spin count used (hostile files).
    std::string written_spin_count;
};

namespace encrypt_detail {

// Any name other than the three listed selects SHA-512.
inline const EVP_MD* md(const std::string& name) {
    if (name == "SHA1") return EVP_sha1();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    return EVP_sha512();
}

// Digest of a followed by b; an empty b adds nothing. The result is raw bytes, 20 for SHA-1 and 64
// for SHA-512, and may contain zeros, so it is built with an explicit length.
inline std::string hash(const EVP_MD* m, const std::string& a, const std::string& b = {}) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, m, nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Least significant byte first, whatever the host order: 0x660E becomes 0E 66 00 00.
inline std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

inline std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }

inline std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

// Cuts or extends to n bytes. For a 32-byte key, a SHA-512 digest loses its last 32 bytes, while a
// SHA-1 digest of 20 gets 12 bytes of 0x36 added.
inline std::string fit(std::string v, std::size_t n) {
    v.resize(n, '\x36');
    return v;
}

// Any size other than 128 or 192 selects AES-256.
inline const EVP_CIPHER* aes(int bits, bool cbc) {
    if (bits == 128) return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (bits == 192) return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

// Zero-padded to whole blocks, then encrypted without further padding.
inline std::string encrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& iv, std::string data) {
    // Rounds up to a multiple of 16: 20 bytes become 32, while 16 stay 16 and an empty input stays
    // empty.
    data.resize((data.size() + 15) / 16 * 16, '\0');
    std::string out(data.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV and callers pass an empty string for it. For CBC the IV must have 16 bytes,
    // since OpenSSL reads a full block from the pointer.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()));
    // With padding left on, OpenSSL would append a whole extra block to data that is already
    // aligned, and the stored sizes would no longer fit the format.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

inline std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL that its return value leaves out, hence the
    // extra byte. 16 input bytes give 24 characters, and the resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

inline void write_compound_file(const std::filesystem::path& path, const std::string& info, const std::string& package,
                                std::size_t padding) {
    gsf_init();
    GError* error = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &error);
    if (sink == nullptr) throw std::runtime_error("cannot create the compound file");
    GsfOutfile* container = gsf_outfile_msole_new(sink);
    const auto add = [&](const char* name, const std::string& bytes) {
        GsfOutput* child = gsf_outfile_new_child(container, name, FALSE);
        gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        // Each stream is closed before the next one is opened, and all of them before the
        // container, which can write its directory only when their sizes are known.
        gsf_output_close(child);
        g_object_unref(child);
    };
    // Comes first so that its bytes lie ahead of the two real streams.
    if (padding > 0) add("Padding", std::string(padding, 'x'));
    add("EncryptionInfo", info);
    add("EncryptedPackage", package);
    gsf_output_close(GSF_OUTPUT(container));
    g_object_unref(container);
    g_object_unref(sink);
}

}  // namespace encrypt_detail

// Agile encryption of `plain` (a ZIP) with the password.
inline void write_agile_encrypted(const std::filesystem::path& path, const std::string& plain, const std::string& password,
                                  const AgileOptions& options = {}) {
    using namespace encrypt_detail;
    const EVP_MD* m = md(options.hash);
    const std::size_t hash_size = static_cast<std::size_t>(EVP_MD_size(m));
    const std::size_t key_bytes = static_cast<std::size_t>(options.key_bits) / 8;
    const EVP_CIPHER* cipher = aes(options.key_bits, true);
    // The package is encrypted with the random secret, not with a key made from the password. The
    // password only protects the stored copy of that secret.
    const std::string key_salt = random_bytes(16), password_salt = random_bytes(16), secret = random_bytes(key_bytes);

    std::string h = hash(m, password_salt, document::formats::password_utf16le(password));
    // The counter goes in front of the previous digest. Swapping the two, or starting at 1, would
    // give keys that no reader can reproduce.
    for (std::uint32_t i = 0; i < options.spin_count; ++i) h = hash(m, le32(i), h);
    // Each eight-byte constant turns the same password hash into a different key, so the verifier,
    // its hash and the secret are each encrypted under their own.
    const auto derived = [&](const char* block) { return fit(hash(m, h, std::string(block, 8)), key_bytes); };
    const std::string verifier = random_bytes(16);
    const std::string iv = fit(password_salt, 16);
    const std::string enc_verifier_input = encrypt(cipher, derived("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), iv, verifier);
    // A reader decrypts the verifier, hashes it and compares the result with this value to tell
    // whether the password is right. A 20-byte SHA-1 digest is zero-padded to 32 bytes here, so
    // the reader must use hashSize to ignore the rest.
    const std::string enc_verifier_hash = encrypt(cipher, derived("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), iv, hash(m, verifier));
    const std::string enc_key = encrypt(cipher, derived("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), iv, secret);

    // The true length stands unencrypted in front, because zero padding hides where the data ends.
    std::string package = le64(plain.size());
    // Each 4096-byte segment is encrypted on its own, with an IV from the key salt and the segment
    // index, so a reader can start at any segment. For 5000 bytes the segments take 4096 and 912
    // bytes (904 padded), and the stream has 8 + 4096 + 912 = 5016. An empty input leaves just the
    // length.
    for (std::size_t offset = 0, index = 0; offset < plain.size(); offset += 4096, ++index) {
        const std::string segment_iv = fit(hash(m, key_salt, le32(static_cast<std::uint32_t>(index))), 16);
        package += encrypt(cipher, secret, segment_iv, plain.substr(offset, 4096));
    }
    // The integrity block is written with a random HMAC: readers that check it are not ours.
    const std::string hmac_key = encrypt(cipher, secret, fit(hash(m, key_salt, std::string("\x5f\xb2\xad\x01\x0c\xb9\xe1\xf6", 8)), 16), random_bytes(hash_size));
    const std::string hmac_value = encrypt(cipher, secret, fit(hash(m, key_salt, std::string("\xa0\x67\x7f\x02\xb2\x2c\x84\x33", 8)), 16), random_bytes(hash_size));
    // Used for both keyData and encryptedKey, so the package and the password part declare the
    // same cipher and hash.
    const std::string common = "blockSize=\"16\" keyBits=\"" + std::to_string(options.key_bits) + "\" hashSize=\"" +
                               std::to_string(hash_size) + "\" cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"" +
                               options.hash + "\"";
    // The two salts must not be exchanged: keyData carries the one for the segment IVs,
    // encryptedKey the one for the password hash.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
        "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
        "<keyData saltSize=\"16\" " + common + " saltValue=\"" + base64(key_salt) + "\"/>"
        "<dataIntegrity encryptedHmacKey=\"" + base64(hmac_key) + "\" encryptedHmacValue=\"" + base64(hmac_value) + "\"/>"
        "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
        "<p:encryptedKey spinCount=\"" +
        (options.written_spin_count.empty() ? std::to_string(options.spin_count) : options.written_spin_count) + "\" saltSize=\"16\" " + common +
        " saltValue=\"" + base64(password_salt) + "\" encryptedVerifierHashInput=\"" + base64(enc_verifier_input) +
        "\" encryptedVerifierHashValue=\"" + base64(enc_verifier_hash) + "\" encryptedKeyValue=\"" + base64(enc_key) +
        "\"/></keyEncryptor></keyEncryptors></encryption>";
    // The length is given because the prefix contains zero bytes; without it the string would end
    // after the first byte.
    const std::string info = std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8) + xml;
    write_compound_file(path, info, package, options.padding_stream);
}

// Standard encryption (AES-128, SHA-1, 50000 rounds) of `plain` with the password.
inline void write_standard_encrypted(const std::filesystem::path& path, const std::string& plain, const std::string& password) {
    using namespace encrypt_detail;
    const EVP_MD* sha1 = EVP_sha1();
    const std::string salt = random_bytes(16);
    std::string h = hash(sha1, salt, document::formats::password_utf16le(password));
    // The round count is not stored anywhere in this format, so it must be the 50000 that readers
    // assume.
    for (std::uint32_t i = 0; i < 50000; ++i) h = hash(sha1, le32(i), h);
    h = hash(sha1, h, le32(0));
    std::string b1(64, '\x36'), b2(64, '\x5c');
    // Only as many bytes as the digest has are changed: the first 20 of each 64-byte buffer. The
    // other 44 keep their fill value.
    for (std::size_t i = 0; i < h.size(); ++i) {
        b1[i] = static_cast<char>(b1[i] ^ h[i]);
        b2[i] = static_cast<char>(b2[i] ^ h[i]);
    }
    // The two digests together have 40 bytes, and the first 16 become the AES-128 key.
    const std::string key = (hash(sha1, b1) + hash(sha1, b2)).substr(0, 16);
    const EVP_CIPHER* cipher = aes(128, false);
    const std::string verifier = random_bytes(16);
    std::string csp;
    // A zero byte after each ASCII character makes UTF-16LE, and the line below adds the two-byte
    // terminator.
    for (const char c : std::string("Microsoft Enhanced RSA and AES Cryptographic Provider")) csp += std::string{c, '\0'};
    csp += std::string(2, '\0');
    const std::string header = le32(0x24) + le32(0) + le32(0x660E) + le32(0x8004) + le32(128) + le32(0x18) + le32(0) +
                               le32(0) + csp;
    // The header size comes before the header so that a reader can find the salt behind the
    // variable-length provider name. The 20 is the real SHA-1 length, although the encrypted hash
    // after it takes 32 bytes.
    const std::string info = std::string("\x03\x00\x02\x00", 4) + le32(0x24) + le32(static_cast<std::uint32_t>(header.size())) +
                             header + le32(16) + salt + encrypt(cipher, key, {}, verifier) + le32(20) +
                             encrypt(cipher, key, {}, hash(sha1, verifier));
    // Unlike the agile scheme, the whole package is encrypted in one go, without segments or IVs.
    // The plain length in front again tells the reader where to cut off the padding.
    const std::string package = le64(plain.size()) + encrypt(cipher, key, {}, plain);
    write_compound_file(path, info, package, 0);
}

}  // namespace lexivore::testing::office
