#include "lexivore/paths.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

TEST(Paths, FoldersOfEachPackagingMode) {
    const auto root = testing::make_temp_dir("folders");
    FolderInputs in;
    in.home = root / "home";
    in.exe_folder = root / "opt" / "lexivore";
    in.source_root = root / "src";
    in.stage = root / "build" / "stage";
    const struct {
        PackagingMode mode;
        fs::path xdg_data_home;
        Folders expected;
    } cases[] = {
        {PackagingMode::Installed, {},
         {in.exe_folder, in.home / ".local" / "share" / "lexivore", in.home / ".lexivore"}},
        {PackagingMode::Installed, root / "xdg",
         {in.exe_folder, root / "xdg" / "lexivore", in.home / ".lexivore"}},
        {PackagingMode::Portable, root / "xdg",
         {in.exe_folder, in.exe_folder / "user-config", in.exe_folder / "user-config" / ".saved_data"}},
        {PackagingMode::Source, root / "xdg",
         {in.stage, in.source_root / ".appdata", in.source_root / ".appdata" / "home_data"}},
    };
    for (const auto& c : cases) {
        in.mode = c.mode;
        in.xdg_data_home = c.xdg_data_home;
        const auto got = resolve_folders(in);
        EXPECT_EQ(got.app, c.expected.app);
        EXPECT_EQ(got.data, c.expected.data);
        EXPECT_EQ(got.home_data, c.expected.home_data);
    }
    in.mode = PackagingMode::Installed;
    in.home.clear();
    EXPECT_THROW(resolve_folders(in), OSError);
}

TEST(Paths, EnsureFolderCreatesParentsOrNamesTheFailure) {
    const auto root = testing::make_temp_dir("ensure");
    EXPECT_EQ(ensure_folder(root / "a" / "b"), root / "a" / "b");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));

    // Below a regular file: fails even for root, whom permissions would not stop.
    const auto file = testing::write_file(root / "plain", "x");
    for (const auto& target : {file / "sub", file}) {
        try {
            ensure_folder(target);
            FAIL() << target;
        } catch (const OSError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot create the folder " + target.string()),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(Paths, TestBuildsKeepDataInTheTestFolder) {
    const fs::path data = std::getenv("LEXIVORE_TEST_DATA_DIR");
    EXPECT_EQ(data_path(), data);
    EXPECT_EQ(logs_path("lexivore.log"), data / "logs" / "lexivore.log");
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_EQ(home_data_path(".parsed_epub_cache"), data / "home_data" / ".parsed_epub_cache");
    EXPECT_EQ(config_path(), data / "config");
    EXPECT_EQ(db_path(), data / "database");
    // From the build tree the program's folder is the staging folder.
    EXPECT_EQ(app_path(), stage_path());
    EXPECT_EQ(locale_path(), stage_path() / "resources" / "locale");
    EXPECT_EQ(images_path("a.png"), stage_path() / "resources" / "images" / "a.png");
}

}  // namespace
}  // namespace lexivore
