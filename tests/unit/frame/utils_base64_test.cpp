/*
 * Checks Base64 encoding and decoding in the standard and URL alphabets. Correct output is judged
 * against the coreutils programs, which run as child processes and must be installed. Tables then
 * cover the padding modes and the wording of errors for malformed text.
 */
#include "lexivore/utils/base64.h"

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "lexivore/platforms/process.h"

namespace lexivore::utils {
namespace {

// What coreutils writes for `bytes`, on one line.
std::string coreutils_encoding(const std::vector<std::string>& argv, const std::string& bytes) {
    // The bytes go to the program's standard input. A failed run is reported with EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const auto result = platforms::run_process(argv, bytes);
    EXPECT_EQ(result.returncode, 0) << argv[0] << ": " << result.stderr_bytes;
    return result.stdout_bytes;
}

TEST(Base64, BothAlphabetsMatchCoreutilsBothWays) {
    std::string every_byte;
    // 256 bytes are 85 groups of three and one byte over, so this input also ends in padding.
    for (int b = 255; b >= 0; --b) every_byte.push_back(static_cast<char>(b));
    // 0xFB 0xFF puts both of the alphabet's last two digits in one encoding.
    const std::string inputs[] = {
        "", "f", "fo", "foo", "foob", std::string("\xFB\xFF", 2), std::string(1, '\0'),
        std::string("\0\0", 2), every_byte,
    };
    for (const auto& bytes : inputs) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        // -w0 turns off line wrapping; otherwise the 344 digits for the 256-byte input would
        // contain newlines.
        const std::string standard = coreutils_encoding({"base64", "-w0"}, bytes);
        const std::string url_safe = coreutils_encoding({"basenc", "--base64url", "-w0"}, bytes);
        EXPECT_EQ(base64_encode(bytes), standard);
        EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe), url_safe);
        EXPECT_EQ(base64_decode(standard), bytes);
        EXPECT_EQ(base64_decode(url_safe, Base64Alphabet::UrlSafe), bytes);
    }
}

TEST(Base64, StrippedPaddingDecodesOnlyWhenOptional) {
    struct Case {
        const char* text;
        const char* optional;  // the bytes, or null for a ValueError
        const char* required;
    };
    // "Zg" carries 12 bits, enough for one byte, and "Zm8" carries 18, enough for two. The fifth
    // digit of "Zm9vY" adds 6 bits, too few for a byte. Padding may be left off whole but not in
    // part, so "Zg=" fails in both modes.
    const Case cases[] = {
        {"Zg", "f", nullptr},   {"Zm8", "fo", nullptr}, {"Zm9v", "foo", "foo"},
        {"Zg==", "f", "f"},     {"Zm8=", "fo", "fo"},   {"Zg=", nullptr, nullptr},
        {"Zm9vY", nullptr, nullptr},  // one character over a whole group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (const auto& [padding, bytes] : {std::pair{Base64Padding::Optional, c.optional},
                                             std::pair{Base64Padding::Required, c.required}}) {
            if (bytes == nullptr) {
                EXPECT_THROW(base64_decode(c.text, Base64Alphabet::Standard, padding), ValueError);
            } else {
                EXPECT_EQ(base64_decode(c.text, Base64Alphabet::Standard, padding), bytes);
            }
        }
    }
}

TEST(Base64, BadTextIsAValueErrorSayingWhy) {
    struct Case {
        std::string text;
        Base64Alphabet alphabet;
        const char* why;
    };
    // The rows that expect a byte or "=" message have a length divisible by 4, so the length error
    // cannot hide it. "Zm9v\nYmF", for example, is 8 characters with the newline at offset 4.
    const Case cases[] = {
        {"Z", Base64Alphabet::Standard, "length 1 is not a multiple of 4"},
        {"Zm9vYg", Base64Alphabet::Standard, "length 6"},
        {"Zm9vY", Base64Alphabet::Standard, "length 5"},
        {"Zg===", Base64Alphabet::Standard, "length 5"},
        {"Zm9vYg==Zg==", Base64Alphabet::Standard, "\"=\" at offset 6"},
        {"Zm9v\nYmF", Base64Alphabet::Standard, "byte 0x0A at offset 4"},
        {"Zm 9", Base64Alphabet::Standard, "byte 0x20"},
        {"-_==", Base64Alphabet::Standard, "byte 0x2D at offset 0"},
        {"+/==", Base64Alphabet::UrlSafe, "byte 0x2B at offset 0"},
        {std::string("Zm\xC3\xA9", 4), Base64Alphabet::Standard, "byte 0xC3 at offset 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            base64_decode(c.text, c.alphabet);
            // Without this, text that decodes without an error would pass the test unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lexivore::utils
