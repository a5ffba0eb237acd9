/*
 * Turns a password-protected Office file held in memory into its plain package. decrypt_ooxml
 * takes two streams out of the compound file, reads the version pair at the start of the
 * information stream and picks the agile or the standard scheme. Both schemes hash salt and
 * password many times, derive keys from the result and test them against an encrypted verifier
 * before they touch the package. The first 8 bytes of the package stream are not encrypted and
 * give the plain length, to which the output is cut. A wrong password yields an empty optional,
 * while damaged or unsupported input ends in an exception.
 */
#include "lexivore/document/formats/ooxml_decrypt.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/formats/office_xml.h"
#include "lexivore/errors.h"
#include "lexivore/utils/base64.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

using Bytes = std::string;

constexpr unsigned char kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Step by which agile decryption moves through the package. It is a multiple of the 16-byte AES
// block, so a full segment never splits a block.
constexpr std::size_t kSegmentLength = 4096;
// Office never writes more; a larger count only makes a hostile file hang the reader.
constexpr std::uint64_t kMaxSpinCount = 10'000'000;
// The standard scheme reads no round count from the file, so this number has to agree with what
// the writing program used; another value would make every password look wrong.
constexpr int kStandardSpinCount = 50'000;

constexpr Namespace kEncryption = {"http://schemas.microsoft.com/office/2006/encryption"};
constexpr Namespace kPasswordEncryptor = {"http://schemas.microsoft.com/office/2006/keyEncryptor/password"};

// Each of these is hashed after the password hash, which gives a different AES key for each of
// three fields: the verifier input, the verifier hash and the package key.
const unsigned char kBlockVerifierInput[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
const unsigned char kBlockVerifierHash[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
const unsigned char kBlockKey[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

// --- compound file --------------------------------------------------------------------------

struct GObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

void ensure_gsf() {
    // Initialises the library once even when several threads open files together. open_streams
    // calls this before its first use of libgsf.
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// An absent member means the stream is missing, which differs from a stream that is present but
// empty. When only presence is probed, package holds an empty string as a mark and info stays
// unset.
struct Streams {
    std::optional<Bytes> info;
    std::optional<Bytes> package;
};

// A missing stream is a normal answer and gives nothing; a stream that exists but cannot be read
// throws.
std::optional<Bytes> read_stream(GsfInfile* container, const char* name) {
    GPtr<GsfInput> child(gsf_infile_child_by_name(container, name));
    if (!child) return std::nullopt;
    const gsf_off_t size = gsf_input_size(child.get());
    if (size < 0) return std::nullopt;
    Bytes out(static_cast<std::size_t>(size), '\0');
    if (size > 0 && gsf_input_read(child.get(), static_cast<std::size_t>(size), reinterpret_cast<guint8*>(out.data())) == nullptr) {
        throw OoxmlDecryptError(fmt::format("Cannot read the {} stream", name));
    }
    return out;
}

bool has_signature(std::string_view bytes) {
    return bytes.size() >= sizeof kCompoundFileSignature &&
           std::memcmp(bytes.data(), kCompoundFileSignature, sizeof kCompoundFileSignature) == 0;
}

// nothing when the bytes are no compound file at all.
std::optional<Streams> open_streams(std::string_view bytes, bool read_contents) {
    if (!has_signature(bytes)) return std::nullopt;
    ensure_gsf();
    // FALSE leaves the bytes with the caller: libgsf reads them in place, so they must outlive the
    // input and the container, both of which end with this function.
    GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!input) return std::nullopt;
    GError* error = nullptr;
    GPtr<GsfInfile> container(gsf_infile_msole_new(input.get(), &error));
    // The error is only released. A signature followed by an unreadable container gives the same
    // answer as a file that is no compound file.
    if (error != nullptr) g_error_free(error);
    if (!container) return std::nullopt;
    Streams streams;
    if (read_contents) {
        streams.info = read_stream(container.get(), "EncryptionInfo");
        streams.package = read_stream(container.get(), "EncryptedPackage");
    } else {
        // Asks only for the directory entry, so a check for encryption does not copy a large
        // package.
        GPtr<GsfInput> package(gsf_infile_child_by_name(container.get(), "EncryptedPackage"));
        if (package) streams.package = Bytes();
    }
    return streams;
}

// --- crypto primitives ----------------------------------------------------------------------

const EVP_MD* digest_by_name(std::string_view name) {
    // Accepts the names with and without the hyphen. An unknown name gives null, which
    // read_key_data turns into an error.
    if (name == "SHA1" || name == "SHA-1") return EVP_sha1();
    if (name == "SHA256" || name == "SHA-256") return EVP_sha256();
    if (name == "SHA384" || name == "SHA-384") return EVP_sha384();
    if (name == "SHA512" || name == "SHA-512") return EVP_sha512();
    if (name == "MD5") return EVP_md5();
    return nullptr;
}

// Owns one digest context and reuses it for each call, which saves an allocation in each of the
// many key derivation rounds. It cannot be copied, because two owners would free the same context.
struct Hasher {
    explicit Hasher(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
        if (ctx_ == nullptr) throw OoxmlDecryptError("Out of memory");
    }
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // H(a || b)
    Bytes operator()(std::string_view a, std::string_view b = {}) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Initialising again on each call drops the earlier state, so results do not depend on
        // previous calls. An empty b adds nothing and gives the plain hash of a.
        if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1 || EVP_DigestUpdate(ctx_, a.data(), a.size()) != 1 ||
            EVP_DigestUpdate(ctx_, b.data(), b.size()) != 1 || EVP_DigestFinal_ex(ctx_, out, &length) != 1) {
            throw OoxmlDecryptError("Hashing failed");
        }
        return Bytes(reinterpret_cast<const char*>(out), length);
    }

private:
    const EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

Bytes le32(std::uint32_t value) {
    Bytes out(4, '\0');
    // Lowest byte first: 4096 (0x1000) becomes 00 10 00 00.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::uint32_t read_le32(std::string_view bytes, std::size_t offset) {
    if (offset + 4 > bytes.size()) throw OoxmlDecryptError("The encryption information is truncated");
    std::uint32_t value = 0;
    // Starts at the highest byte and shifts down. The cast to unsigned char matters where char is
    // signed, since a byte of 0x80 or more would otherwise set all the higher bits.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

std::uint64_t read_le64(std::string_view bytes, std::size_t offset) {
    return static_cast<std::uint64_t>(read_le32(bytes, offset)) |
           (static_cast<std::uint64_t>(read_le32(bytes, offset + 4)) << 32);
}

// Truncated, or padded with 0x36, to the wanted length.
Bytes fit(Bytes value, std::size_t length) {
    // With a 32-byte key wanted, a 20-byte SHA-1 result gains 12 padding bytes, while a 64-byte
    // SHA-512 result loses its second half.
    value.resize(length, '\x36');
    return value;
}

// Null stands for an unsupported key size. Callers have to test for it before aes_decrypt, which
// asks the cipher for its key length.
const EVP_CIPHER* aes_cipher(std::size_t key_bits, bool cbc) {
    switch (key_bits) {
        case 128: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 192: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 256: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default: return nullptr;
    }
}

// Unpadded AES decryption; the input length must be a whole number of blocks.
Bytes aes_decrypt(const EVP_CIPHER* cipher, std::string_view key, std::string_view iv, std::string_view data) {
    if (data.size() % 16 != 0) throw OoxmlDecryptError("Encrypted data is not a whole number of blocks");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || static_cast<std::size_t>(EVP_CIPHER_key_length(cipher)) != key.size()) {
        throw OoxmlDecryptError("Unusable key");
    }
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    // ECB takes no IV, so the standard scheme passes an empty view and OpenSSL gets a null
    // pointer.
    const auto* v = iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
    // One spare block, because OpenSSL may ask for room beyond the input length while decrypting;
    // the real length is set at the end.
    Bytes out(data.size() + 16, '\0');
    int length = 0, final_length = 0;
    // Padding is switched off after the cipher is set. With it on, OpenSSL would check and strip
    // padding bytes from the last block, and this data has none: the true length is stored
    // separately.
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, k, v) != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &final_length) != 1) {
        throw OoxmlDecryptError("Decryption failed");
    }
    out.resize(static_cast<std::size_t>(length + final_length));
    return out;
}

Bytes base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        // Line breaks and blanks inside an attribute value are dropped before decoding.
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean.push_back(c);
    }
    try {
        return utils::base64_decode(clean);
    } catch (const ValueError&) {
        throw OoxmlDecryptError("Invalid Base64 in the encryption information");
    }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Sizes are compared first, since CRYPTO_memcmp takes a single length. Its running time does
    // not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// --- agile encryption -----------------------------------------------------------------------

struct AgileKeyData {
    Bytes salt;
    std::size_t block_size = 16;
    std::size_t key_bits = 0;
    const EVP_MD* hash = nullptr;
    std::size_t hash_size = 0;
};

// The password side of the descriptor. The three byte strings are still encrypted, each under its
// own key derived from the password hash.
struct AgilePasswordKey {
    AgileKeyData params;
    std::uint64_t spin_count = 0;
    Bytes verifier_input;
    Bytes verifier_hash;
    Bytes key_value;
};

AgileKeyData read_key_data(const xmlNode* node) {
    AgileKeyData data;
    const auto attr = [&](std::string_view name) {
        auto value = xml_attribute(node, {}, name);
        if (!value) throw OoxmlDecryptError(fmt::format("The encryption descriptor lacks {}", name));
        return *value;
    };
    const std::string cipher = attr("cipherAlgorithm");
    const std::string chaining = attr("cipherChaining");
    if (cipher != "AES" || chaining != "ChainingModeCBC") {
        throw OoxmlDecryptError(fmt::format("Unsupported cipher {} with {}", cipher, chaining));
    }
    data.salt = base64_decode(attr("saltValue"));
    // stoul throws a std::logic_error type on text that is no number or is out of range;
    // decrypt_ooxml converts that into OoxmlDecryptError.
    data.block_size = static_cast<std::size_t>(std::stoul(attr("blockSize")));
    data.key_bits = static_cast<std::size_t>(std::stoul(attr("keyBits")));
    data.hash = digest_by_name(attr("hashAlgorithm"));
    if (data.hash == nullptr) throw OoxmlDecryptError(fmt::format("Unsupported hash {}", attr("hashAlgorithm")));
    data.hash_size = static_cast<std::size_t>(EVP_MD_size(data.hash));
    // After this check the rest of the agile code can rely on 16-byte blocks and a key of 128, 192
    // or 256 bits, so its calls to aes_cipher do not return null.
    if (data.block_size != 16 || aes_cipher(data.key_bits, true) == nullptr) {
        throw OoxmlDecryptError("Unsupported key size");
    }
    return data;
}

Bytes agile_key(Hasher& hash, const Bytes& base, const unsigned char (&block)[8], std::size_t key_bytes) {
    return fit(hash(base, std::string_view(reinterpret_cast<const char*>(block), 8)), key_bytes);
}

std::optional<Bytes> agile_decrypt(std::string_view info_xml, std::string_view package, std::string_view password) {
    const XmlTree tree = parse_xml(info_xml, "the encryption descriptor");
    const xmlNode* root = xml_root(tree);
    const xmlNode* key_data_node = first_xml_child(root, kEncryption, "keyData");
    if (key_data_node == nullptr) throw OoxmlDecryptError("The encryption descriptor has no key data");
    const AgileKeyData key_data = read_key_data(key_data_node);

    const xmlNode* encrypted_key = nullptr;
    if (const xmlNode* encryptors = first_xml_child(root, kEncryption, "keyEncryptors")) {
        for (const xmlNode* encryptor : xml_children(encryptors, kEncryption, "keyEncryptor")) {
            // Other kinds of encryptor are passed over. If several carry the password uri, the
            // last one decides.
            if (xml_attribute(encryptor, {}, "uri").value_or("") == kPasswordEncryptor.first) {
                encrypted_key = first_xml_child(encryptor, kPasswordEncryptor, "encryptedKey");
            }
        }
    }
    if (encrypted_key == nullptr) throw OoxmlDecryptError("The file is not protected by a password");
    AgilePasswordKey key;
    key.params = read_key_data(encrypted_key);
    const auto spin = xml_attribute(encrypted_key, {}, "spinCount");
    // A missing count means no extra rounds: the first hash is then used as it is.
    key.spin_count = spin ? std::stoull(*spin) : 0;
    if (key.spin_count > kMaxSpinCount) throw OoxmlDecryptError("The spin count is out of range");
    const auto b64 = [&](std::string_view name) {
        const auto value = xml_attribute(encrypted_key, {}, name);
        if (!value) throw OoxmlDecryptError(fmt::format("The encryption descriptor lacks {}", name));
        return base64_decode(*value);
    };
    key.verifier_input = b64("encryptedVerifierHashInput");
    key.verifier_hash = b64("encryptedVerifierHashValue");
    key.key_value = b64("encryptedKeyValue");

    // The password hash: H(salt + password), then spin-count rounds of H(iterator + hash).
    const auto& p = key.params;
    Hasher hash(p.hash);
    Bytes h = hash(p.salt, password_utf16le(password));
    // The round number comes before the previous hash, as four little-endian bytes. The limit on
    // the spin count also keeps that number within 32 bits.
    for (std::uint64_t i = 0; i < key.spin_count; ++i) h = hash(le32(static_cast<std::uint32_t>(i)), h);

    const EVP_CIPHER* cipher = aes_cipher(p.key_bits, true);
    const std::size_t key_bytes = p.key_bits / 8;
    // The salt serves a second time, as the IV for the three small fields; the package segments
    // use IVs of their own.
    const Bytes iv = fit(p.salt, p.block_size);
    const Bytes verifier_input =
        aes_decrypt(cipher, agile_key(hash, h, kBlockVerifierInput, key_bytes), iv, key.verifier_input);
    const Bytes verifier_hash =
        aes_decrypt(cipher, agile_key(hash, h, kBlockVerifierHash, key_bytes), iv, key.verifier_hash);
    // The decrypted input fills whole blocks, so only as many bytes as the salt has are hashed.
    const Bytes expected = hash(std::string_view(verifier_input).substr(0, p.salt.size()));
    // The stored hash is padded to whole blocks too: a 20-byte SHA-1 value takes 32 bytes, of
    // which the first 20 are compared. A mismatch is how a wrong password shows.
    if (verifier_hash.size() < p.hash_size || !constant_time_equal(verifier_hash.substr(0, p.hash_size), expected)) {
        return std::nullopt;
    }
    Bytes secret = aes_decrypt(cipher, agile_key(hash, h, kBlockKey, key_bytes), iv, key.key_value);
    if (secret.size() < key_data.key_bits / 8) throw OoxmlDecryptError("The encrypted key is too short");
    // The decrypted value may be longer than the key because of block padding, and aes_decrypt
    // insists on the exact key length.
    secret.resize(key_data.key_bits / 8);

    // The package: its length, then segments each with an IV of H(key-data salt + index).
    if (package.size() < 8) throw OoxmlDecryptError("The encrypted package is truncated");
    const std::uint64_t length = read_le64(package, 0);
    const std::string_view data = package.substr(8);
    if (length > data.size()) throw OoxmlDecryptError("The encrypted package is truncated");
    Hasher data_hash(key_data.hash);
    const EVP_CIPHER* data_cipher = aes_cipher(key_data.key_bits, true);
    Bytes out;
    out.reserve(data.size());
    std::uint32_t index = 0;
    // For a length of 5000 and 5008 encrypted bytes, the loop runs at offsets 0 and 4096. The
    // second segment has 912 bytes, or 57 blocks, and the 5008 bytes of output are later cut to
    // 5000.
    for (std::size_t offset = 0; offset < data.size() && out.size() < length; offset += kSegmentLength, ++index) {
        std::string_view segment = data.substr(offset, kSegmentLength);
        // Leftover bytes that do not fill a block are dropped, since aes_decrypt would reject
        // them. If they were needed, the output falls short and the length check after the loop
        // throws.
        segment = segment.substr(0, segment.size() - segment.size() % key_data.block_size);
        // The IV depends on the segment index, so index and offset must advance together.
        const Bytes segment_iv = fit(data_hash(key_data.salt, le32(index)), key_data.block_size);
        out += aes_decrypt(data_cipher, secret, segment_iv, segment);
    }
    if (out.size() < length) throw OoxmlDecryptError("The encrypted package is truncated");
    out.resize(static_cast<std::size_t>(length));
    // Wipes the package key from memory; OPENSSL_cleanse is used because a compiler may remove an
    // ordinary clearing of memory that is not read again.
    OPENSSL_cleanse(secret.data(), secret.size());
    return out;
}

// --- standard encryption --------------------------------------------------------------------

std::optional<Bytes> standard_decrypt(std::string_view info, std::string_view package, std::string_view password) {
    // Version (4), flags (4), header size (4), then the header and the verifier.
    const std::uint32_t header_size = read_le32(info, 8);
    const std::size_t header = 12;
    // The minimum of 32 bytes covers the fields read below, the last of which ends at byte 20 of
    // the header.
    if (header_size < 32 || header + header_size > info.size()) throw OoxmlDecryptError("The encryption header is truncated");
    const std::uint32_t alg_id = read_le32(info, header + 8);
    const std::uint32_t alg_hash = read_le32(info, header + 12);
    const std::uint32_t key_bits = read_le32(info, header + 16);
    if ((alg_id != 0x660E && alg_id != 0x660F && alg_id != 0x6610) || (alg_hash != 0x8004 && alg_hash != 0)) {
        throw OoxmlDecryptError("Unsupported standard encryption algorithm");
    }
    // The key size comes from its own field, not from the algorithm id, so it needs its own check.
    const EVP_CIPHER* cipher = aes_cipher(key_bits, false);
    if (cipher == nullptr) throw OoxmlDecryptError("Unsupported key size");
    // The verifier follows the header: salt size at 0, salt at 4, encrypted verifier at 20, hash
    // size at 36 and encrypted hash at 40, 72 bytes in all. With a 32-byte header it starts at 44,
    // so the stream needs at least 116 bytes.
    std::size_t v = header + header_size;
    const std::uint32_t salt_size = read_le32(info, v);
    if (salt_size != 16 || v + 4 + 16 + 16 + 4 + 32 > info.size()) throw OoxmlDecryptError("The verifier is truncated");
    const std::string_view salt = info.substr(v + 4, 16);
    const std::string_view encrypted_verifier = info.substr(v + 20, 16);
    const std::uint32_t verifier_hash_size = read_le32(info, v + 36);
    const std::string_view encrypted_verifier_hash = info.substr(v + 40, 32);
    if (verifier_hash_size != 20) throw OoxmlDecryptError("Unsupported verifier");

    Hasher sha1(EVP_sha1());
    Bytes h = sha1(salt, password_utf16le(password));
    for (int i = 0; i < kStandardSpinCount; ++i) h = sha1(le32(static_cast<std::uint32_t>(i)), h);
    // Here the hash comes first and the number after it, the reverse of the rounds above; the
    // order changes the key.
    h = sha1(h, le32(0));
    // The 20 hash bytes are mixed into the start of each 64-byte buffer, and the other 44 bytes
    // keep their fill value.
    Bytes buffer1(64, '\x36'), buffer2(64, '\x5c');
    for (std::size_t i = 0; i < h.size(); ++i) {
        buffer1[i] = static_cast<char>(buffer1[i] ^ h[i]);
        buffer2[i] = static_cast<char>(buffer2[i] ^ h[i]);
    }
    // Two SHA-1 results give 40 bytes, enough for the longest key of 32 bytes; the resize cuts off
    // the rest.
    Bytes key = sha1(buffer1) + sha1(buffer2);
    key.resize(key_bits / 8);

    const Bytes verifier = aes_decrypt(cipher, key, {}, encrypted_verifier);
    const Bytes verifier_hash = aes_decrypt(cipher, key, {}, encrypted_verifier_hash);
    // The encrypted hash fills two blocks, 32 bytes, but a SHA-1 value has 20, so the tail is left
    // out of the comparison.
    if (!constant_time_equal(verifier_hash.substr(0, 20), sha1(verifier))) return std::nullopt;

    if (package.size() < 8) throw OoxmlDecryptError("The encrypted package is truncated");
    const std::uint64_t length = read_le64(package, 0);
    std::string_view data = package.substr(8);
    data = data.substr(0, data.size() - data.size() % 16);
    if (length > data.size()) throw OoxmlDecryptError("The encrypted package is truncated");
    // Without an IV there is nothing to restart per segment, so the whole package is decrypted in
    // one call.
    Bytes out = aes_decrypt(cipher, key, {}, data);
    out.resize(static_cast<std::size_t>(length));
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

}  // namespace

// Adds neither a byte order mark nor a terminator, as either would change the derived key.
std::string password_utf16le(std::string_view password) {
    std::string out;
    const auto put = [&](std::uint32_t unit) {
        out.push_back(static_cast<char>(unit & 0xff));
        out.push_back(static_cast<char>((unit >> 8) & 0xff));
    };
    for (const char32_t c : utils::utf8_to_utf32(password)) {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600
            // after the subtraction, giving 0xD83D and 0xDE00, stored as 3D D8 00 DE.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3ff));
        } else {
            put(cp);
        }
    }
    return out;
}

bool is_encrypted_ooxml(std::string_view bytes) {
    const auto streams = open_streams(bytes, false);
    // Only the package stream counts here. decrypt_ooxml also needs the information stream, so it
    // can still throw for a file that passes this test.
    return streams && streams->package.has_value();
}

std::optional<std::string> decrypt_ooxml(std::string_view bytes, std::string_view password) {
    const auto streams = open_streams(bytes, true);
    if (!streams) throw OoxmlDecryptError("Not a compound file");
    if (!streams->info || !streams->package) throw OoxmlDecryptError("The file holds no encrypted package");
    const std::string_view info = *streams->info;
    if (info.size() < 8) throw OoxmlDecryptError("The encryption information is truncated");
    // Two little-endian 16-bit numbers: 04 00 04 00 is version 4.4 and goes to the agile scheme,
    // 03 00 02 00 is 3.2 and goes to the standard one.
    const auto major = static_cast<unsigned char>(info[0]) | (static_cast<unsigned char>(info[1]) << 8);
    const auto minor = static_cast<unsigned char>(info[2]) | (static_cast<unsigned char>(info[3]) << 8);
    try {
        // The agile descriptor is XML that starts after the first 8 bytes, while standard_decrypt
        // gets the whole stream because its offsets count from the beginning.
        if (major == 4 && minor == 4) return agile_decrypt(info.substr(8), *streams->package, password);
        if ((major == 2 || major == 3 || major == 4) && minor == 2) return standard_decrypt(info, *streams->package, password);
    } catch (const std::logic_error&) {
        // A number in the descriptor that does not parse.
        throw OoxmlDecryptError("The encryption descriptor is damaged");
    }
    throw OoxmlDecryptError(fmt::format("Unsupported encryption version {}.{}", major, minor));
}

}  // namespace lexivore::document::formats
