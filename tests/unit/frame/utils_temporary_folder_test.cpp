/*
 * Checks that a temporary folder is created private to its owner and is deleted with its content
 * at scope exit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "lexivore/utils/temporary_folder.h"
#include "support/test_env.h"

namespace lexivore::utils {
namespace {

TEST(TemporaryFolder, PrivateFolderRemovedWithItsContentWhenDropped) {
    std::filesystem::path path;
    {
        TemporaryFolder folder("lexivore-t-");
        path = folder.path();
        EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
        // A search limited to position 0 tests for the prefix.
        EXPECT_EQ(path.filename().string().rfind("lexivore-t-", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask leaves out the file type bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        lexivore::testing::write_file(path / "sub" / "file.txt", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lexivore::utils
