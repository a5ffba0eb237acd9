/*
 * Checks the recursive file listing and the PATH search against real folders, links and permission
 * bits. The listing tests build small trees in temporary directories. The search test replaces the
 * process-wide PATH for each row and puts the saved text back at the end, so code running beside
 * it would see the changed value.
 */
#include "lexivore/utils/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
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
    // This link leads back to the root; following it without a check would list the same files
    // again and again.
    fs::create_symlink(root, root / "sub" / "loop");
    // A link to a folder elsewhere is followed, and its file is named through the link as
    // alias/e.txt.
    fs::create_symlink(outside, root / "alias");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    // The target does not exist, so this name is left out of the result.
    fs::create_symlink(root / "nowhere", root / "broken");

    const auto files = recursively_iterdir(root);
    // Directory order is not specified, so the paths are compared as a set. The size check
    // afterwards catches duplicates, which the set would swallow.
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
    // Three rising indexes whose ends are 2 apart are consecutive, for example 1, 2, 3.
    EXPECT_EQ(below_sub.back() - below_sub.front(), 2u);
}

TEST(RecursivelyIterdir, UnlistableFolderIsAnOsError) {
    const auto root = testing::make_temp_dir("tree");
    EXPECT_THROW(recursively_iterdir(root / "missing"), OSError);
    EXPECT_THROW(recursively_iterdir(testing::write_file(root / "file", "x")), OSError);
}

TEST(FindOnPath, FirstExecutableRegularFileInAnAbsoluteFolder) {
    const auto first = testing::make_temp_dir("bin");
    const auto second = testing::make_temp_dir("bin");
    const auto third = testing::make_temp_dir("bin");
    const auto place = [](const fs::path& file, mode_t mode) {
        testing::write_file(file, "#!/bin/sh\n");
        ::chmod(file.c_str(), mode);
    };
    place(first / "tool", 0644);
    // Folders normally carry execute bits too, so the permission test alone would accept this one.
    fs::create_directories(first / "folder");
    // The link is made before its target exists, which is allowed because a link stores just a
    // path. The search returns the link's own path.
    fs::create_symlink(second / "tool", first / "linked");
    place(second / "tool", 0755);
    place(second / "sub" / "tool", 0755);
    place(third / "tool", 0700);
    // This path leads to a folder with a runnable tool, so finding nothing there shows that
    // relative entries are skipped.
    const std::string relative_second = fs::relative(second).string();
    ASSERT_FALSE(relative_second.starts_with("/"));

    struct Case {
        std::string path;
        std::string name;
        std::optional<fs::path> found;
    };
    // The "::" and the closing ":" make empty entries, which are passed over. The name "sub/tool"
    // is refused although second/sub/tool can run, because a name with a slash is not searched
    // for.
    const Case cases[] = {
        {first.string() + ":" + second.string(), "tool", second / "tool"},  // 0644 cannot run
        {third.string() + ":" + second.string(), "tool", third / "tool"},
        {first.string(), "folder", std::nullopt},
        {first.string(), "linked", first / "linked"},
        {relative_second, "tool", std::nullopt},
        {relative_second + "::" + third.string() + ":", "tool", third / "tool"},
        {second.string(), "sub/tool", std::nullopt},
        {second.string(), "", std::nullopt},
        {"", "tool", std::nullopt},
    };
    const char* saved = std::getenv("PATH");
    // Copied before the first setenv, which may make the pointer stale.
    const std::string saved_path = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(find_on_path(c.name), c.found);
    }
    ::unsetenv("PATH");
    // An unset PATH finds nothing either; no default list of folders steps in.
    EXPECT_EQ(find_on_path("tool"), std::nullopt);
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace lexivore::utils
