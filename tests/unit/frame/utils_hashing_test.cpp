/*
 * Checks the MD5, SHA-1 and SHA-256 helpers for strings, files and streams. Expected digests come
 * from fixed values or from the coreutils programs, which are run as child processes and must be
 * installed. The inputs include sizes well beyond one read, so a digest that lost or repeated a
 * chunk would differ. Further tests cover the stream position and unreadable paths.
 */
#include "lexivore/utils/hashing.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "lexivore/platforms/process.h"
#include "support/test_env.h"

namespace lexivore::utils {
namespace {

TEST(Hashing, KnownDigests) {
    struct Case {
        std::string bytes;
        const char* md5;
        const char* sha1;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        // Many read chunks.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    const auto dir = testing::make_temp_dir("hashing");
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each input its own file name.
        const auto path = testing::write_file(dir / ("f" + std::to_string(n++)), c.bytes);
        EXPECT_EQ(generate_file_md5(path), c.md5);
        EXPECT_EQ(generate_sha1hash(path), c.sha1);
        // The stream overload has to agree with the one that takes a path.
        std::istringstream stream(c.bytes);
        EXPECT_EQ(generate_sha1hash(stream), c.sha1);
    }
}

// The digest coreutils' `<program>` prints for `bytes` given on its input.
std::string coreutils_digest(const std::string& program, const std::string& bytes) {
    const auto result = platforms::run_process({program}, bytes);
    EXPECT_EQ(result.returncode, 0) << program << ": " << result.stderr_bytes;
    // The programs print the digest, blanks and a name for the input, so the text before the first
    // blank is the digest.
    return result.stdout_bytes.substr(0, result.stdout_bytes.find(' '));
}

TEST(Hashing, Sha256AndMd5MatchCoreutils) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    // The length 10 is passed because a string built from the bare literal would end at the NUL.
    const std::string inputs[] = {"", "abc", std::string("nul\0inside", 10), every_byte,
                                  // Many read chunks, the last one partial.
                                  std::string(200000, 'x') + "tail"};
    const auto dir = testing::make_temp_dir("hashing");
    int n = 0;
    for (const auto& bytes : inputs) {
        // The trace shows the input's index, since the bytes may be long or unprintable.
        SCOPED_TRACE(n);
        const std::string sha256 = coreutils_digest("sha256sum", bytes);
        // SHA-256 has 32 bytes, hence 64 hex digits. Stopping here keeps a failed program from
        // causing a row of misleading mismatches.
        ASSERT_EQ(sha256.size(), 64u);
        EXPECT_EQ(sha256_hex(bytes), sha256);
        const auto file = testing::write_file(dir / ("f" + std::to_string(n++)), bytes);
        EXPECT_EQ(generate_file_sha256(file), sha256);
        EXPECT_EQ(md5_hex(bytes), coreutils_digest("md5sum", bytes));
    }
}

TEST(Hashing, StreamIsRewoundAndLeftOpen) {
    const auto dir = testing::make_temp_dir("hashing");
    const auto path = testing::write_file(dir / "fox.txt", "The quick brown fox jumps over the lazy dog");
    std::ifstream file(path, std::ios::binary);
    // Reading to the end sets both eofbit and failbit. The hash function has to clear them before
    // it seeks back, or it would read nothing and give the digest of empty input.
    for (char c; file.get(c);) {
    }
    ASSERT_TRUE(file.eof());
    EXPECT_EQ(generate_sha1hash(file), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    EXPECT_TRUE(file.is_open());
    // Still usable: it digests the same again.
    EXPECT_EQ(generate_sha1hash(file), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(Hashing, MissingFileIsAnOsError) {
    const auto dir = testing::make_temp_dir("hashing");
    EXPECT_THROW(generate_file_md5(dir / "missing"), OSError);
    EXPECT_THROW(generate_sha1hash(dir / "missing"), OSError);
    EXPECT_THROW(generate_file_sha256(dir / "missing"), OSError);
    // On Linux a folder can be opened for reading and fails at the read itself, so an error check
    // on opening alone would not be enough.
    EXPECT_THROW(generate_file_sha256(dir), OSError);
}

}  // namespace
}  // namespace lexivore::utils
