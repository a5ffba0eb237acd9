#include "lexivore/utils/files.h"

#include <set>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "support/test_env.h"

namespace lexivore::utils {
namespace {

namespace fs = std::filesystem;

TEST(RecursivelyIterdir, EveryFileDepthFirstWithoutLinkLoops) {
    const auto root = testing::make_temp_dir("tree");
    const auto outside = testing::make_temp_dir("outside");
    testing::write_file(root / "a.txt", "a");
    testing::write_file(root / "sub" / "b.txt", "b");
    testing::write_file(root / "sub" / "deeper" / "c.txt", "c");
    testing::write_file(root / "sub" / "d.txt", "d");
    testing::write_file(root / "z.txt", "z");
    testing::write_file(outside / "e.txt", "e");
    fs::create_directories(root / "empty");
    fs::create_symlink(root, root / "sub" / "loop");
    fs::create_symlink(outside, root / "alias");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    fs::create_symlink(root / "nowhere", root / "broken");

    const auto files = recursively_iterdir(root);
    EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()),
              (std::set<fs::path>{root / "a.txt", root / "sub" / "b.txt",
                                  root / "sub" / "deeper" / "c.txt", root / "sub" / "d.txt",
                                  root / "z.txt", root / "link.txt", root / "alias" / "e.txt"}));
    EXPECT_EQ(files.size(), 7u);
    // Depth first: the files below "sub" come one after the other.
    std::vector<std::size_t> below_sub;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (*files[i].lexically_relative(root).begin() == "sub") below_sub.push_back(i);
    }
    ASSERT_EQ(below_sub.size(), 3u);
    EXPECT_EQ(below_sub.back() - below_sub.front(), 2u);
}

TEST(RecursivelyIterdir, UnlistableFolderIsAnOsError) {
    const auto root = testing::make_temp_dir("tree");
    EXPECT_THROW(recursively_iterdir(root / "missing"), OSError);
    EXPECT_THROW(recursively_iterdir(testing::write_file(root / "file", "x")), OSError);
}

}  // namespace
}  // namespace lexivore::utils
