// Decryption of password-protected OOXML containers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lexivore/document/formats/ooxml_decrypt.h"
#include "office_fixtures.h"
#include "ooxml_encrypt_fixture.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;

// A real ZIP of a few segments (an independent decryptor checks that it gets one back); its
// member does not compress, so the package spans several 4096-byte segments.
std::string sample_package() {
    static const std::string bytes = [] {
        std::string noise;
        std::uint32_t state = 12345;
        for (int i = 0; i < 3 * 4096 + 123; ++i) {
            state = state * 1103515245u + 12345u;
            noise.push_back(static_cast<char>(state >> 24));
        }
        return read_file(office::make_zip(make_temp_dir("zip") / "plain.zip", {{"noise.bin", noise}}));
    }();
    return bytes;
}

// An independent decryptor, when installed: it must accept what the test writer made.
void expect_independent_decryption(const std::filesystem::path& encrypted, const std::string& password,
                                   const std::string& plain) {
    if (!office::tool_exists("msoffcrypto-tool")) return;
    const auto out = encrypted.parent_path() / "independent.bin";
    ASSERT_EQ(office::run_tool({"msoffcrypto-tool", "-p", password, encrypted.string(), out.string()}), 0);
    EXPECT_EQ(read_file(out), plain);
}

struct Scheme {
    const char* name;
    bool standard;
    office::AgileOptions agile;
    const char* password;
};

void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }

class OoxmlDecryptSchemes : public ::testing::TestWithParam<Scheme> {};

TEST_P(OoxmlDecryptSchemes, RightPasswordGivesThePackageWrongOneNothing) {
    const Scheme& scheme = GetParam();
    const auto dir = make_temp_dir("crypt");
    const auto path = dir / "protected.docx";
    const std::string plain = sample_package();
    if (scheme.standard) office::write_standard_encrypted(path, plain, scheme.password);
    else office::write_agile_encrypted(path, plain, scheme.password, scheme.agile);
    // The independent decryptor reads AES-192 keys at their padded length, so it cannot check those.
    if (scheme.standard || scheme.agile.key_bits != 192) expect_independent_decryption(path, scheme.password, plain);

    const std::string bytes = read_file(path);
    EXPECT_TRUE(is_encrypted_ooxml(bytes));
    const auto decrypted = decrypt_ooxml(bytes, scheme.password);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(*decrypted, plain);
    EXPECT_FALSE(decrypt_ooxml(bytes, "wrong").has_value());
    EXPECT_FALSE(decrypt_ooxml(bytes, "").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, OoxmlDecryptSchemes,
    ::testing::Values(Scheme{"AgileSha512Aes256", false, {"SHA512", 256, 1000, 0}, "pass"},
                      Scheme{"AgileSha1Aes128", false, {"SHA1", 128, 1000, 0}, "pass"},
                      Scheme{"AgileSha256Aes128", false, {"SHA256", 128, 2000, 0}, "Secret 42"},
                      Scheme{"AgileSha384Aes256", false, {"SHA384", 256, 10, 0}, "pass"},
                      Scheme{"AgileSha512Aes192", false, {"SHA512", 192, 1000, 0}, "pass"},
                      // Two-byte, three-byte and four-byte (surrogate pair) characters.
                      Scheme{"AgileNonAscii", false, {"SHA512", 256, 1000, 0}, "p\xc3\xa4ss \xe2\x82\xac \xf0\x9f\x94\x91"},
                      Scheme{"Standard", true, {}, "pass"},
                      Scheme{"StandardNonAscii", true, {}, "\xc3\xbc\xc3\xb1\xc3\xaf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OoxmlDecrypt, FindsTheEncryptedPackageWhereverTheDirectoryLies) {
    const auto dir = make_temp_dir("crypt");
    const auto path = dir / "late.docx";
    office::AgileOptions options;
    options.padding_stream = 9000;
    office::write_agile_encrypted(path, sample_package(), "pass", options);
    const std::string bytes = read_file(path);
    // The stream's UTF-16 name is nowhere near the start of this container.
    const std::string name16 = std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e", 31);
    ASSERT_GT(bytes.find(name16), 2000u);
    EXPECT_TRUE(is_encrypted_ooxml(bytes));
    EXPECT_EQ(decrypt_ooxml(bytes, "pass"), sample_package());
}

TEST(OoxmlDecrypt, OtherFilesAreNotEncrypted) {
    EXPECT_FALSE(is_encrypted_ooxml(""));
    EXPECT_FALSE(is_encrypted_ooxml("PK\x03\x04 plain zip"));
    // The signature alone, without a readable container behind it.
    EXPECT_FALSE(is_encrypted_ooxml(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0')));
    // A ZIP that merely names the stream in UTF-16 near its start.
    EXPECT_FALSE(is_encrypted_ooxml(std::string("PK\x03\x04" "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 35)));
}

TEST(OoxmlDecrypt, DamagedContainersAreErrorsNotWrongPasswords) {
    const auto dir = make_temp_dir("crypt");
    const auto path = dir / "damaged.docx";
    office::write_agile_encrypted(path, sample_package(), "pass");
    const std::string bytes = read_file(path);
    EXPECT_THROW(decrypt_ooxml(bytes.substr(0, 700), "pass"), OoxmlDecryptError);
    EXPECT_THROW(decrypt_ooxml("PK\x03\x04", "pass"), OoxmlDecryptError);

    // A spin count no writer uses would keep the reader busy for hours; a number that does not
    // parse is damage too.
    for (const std::string written : {"9999999999", "many"}) {
        office::AgileOptions options;
        options.written_spin_count = written;
        office::write_agile_encrypted(path, sample_package(), "pass", options);
        EXPECT_THROW(decrypt_ooxml(read_file(path), "pass"), OoxmlDecryptError) << written;
    }
}

}  // namespace
}  // namespace lexivore::document::formats
