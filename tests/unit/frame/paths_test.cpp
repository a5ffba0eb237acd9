/*
 * Checks which folders the program uses and how it creates and guards them. The first case passes
 * made-up inputs straight to resolve_folders, while the cases on data and runtime paths compare
 * the path functions with environment variables that must be set before the process starts. The
 * cases on creating folders work on a real temporary tree and check the permission bits left
 * behind or the text of the OSError.
 */
#include "lexivore/paths.h"

#include <sys/stat.h>
#include <unistd.h>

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
    // Expected folders come in the order app, data, home_data. xdg_data_home moves data in
    // Installed mode only: with root/xdg set, data becomes root/xdg/lexivore there, while Portable
    // and Source keep it below the program or source folder.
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
    // xdg_data_home still holds root/xdg from the last row, so the data folder could be worked
    // out; it is home_data that has no base without a home.
    in.home.clear();
    EXPECT_THROW(resolve_folders(in), OSError);
}

TEST(Paths, EnsureFolderCreatesParentsOrNamesTheFailure) {
    const auto root = testing::make_temp_dir("ensure");
    EXPECT_EQ(ensure_folder(root / "a" / "b"), root / "a" / "b");
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));

    // Below a regular file: fails even for root, whom permissions would not stop.
    const auto file = testing::write_file(root / "plain", "x");
    // The two targets fail differently: the first has a regular file as its parent, the second is
    // itself an existing file.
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

// symlink_status reads the entry itself, so a link would not show the permissions of its target.
fs::perms permissions_of(const fs::path& dir) { return fs::symlink_status(dir).permissions(); }

TEST(Paths, RuntimeFolderIsPrivateAndMovedByTheTestVariable) {
    // The test program's XDG_RUNTIME_DIR is its own.
    const fs::path xdg = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_path(), xdg / "lexivore");
    EXPECT_EQ(permissions_of(xdg / "lexivore"), fs::perms::owner_all);

    const auto moved = testing::make_temp_dir("runtime") / "deeper" / "run";
    ::setenv("LEXIVORE_TEST_RUNTIME_DIR", moved.c_str(), 1);
    // Taken while the variable is set and compared after it is gone, so later tests see the usual
    // runtime folder again. The named folder is used as it is, with no lexivore level added, and
    // its missing parent is created too.
    const auto port_file = runtime_path("local_server.port");
    ::unsetenv("LEXIVORE_TEST_RUNTIME_DIR");
    EXPECT_EQ(port_file, moved / "local_server.port");
    EXPECT_EQ(permissions_of(moved), fs::perms::owner_all);
}

TEST(Paths, PrivateFolderRefusesWhatOthersControl) {
    const auto root = testing::make_temp_dir("private");
    const auto folder = [&](const std::string& name, mode_t mode) {
        // create_directory is subject to the umask and chmod is not: under 022 the folder starts
        // as 0755, and the group_writable row would lose its point without the second step.
        const auto dir = root / name;
        fs::create_directory(dir);
        ::chmod(dir.c_str(), mode);
        return dir;
    };
    const auto mine = folder("mine", 0700);
    fs::create_directory_symlink(mine, root / "link");
    const auto foreign = folder("foreign", 0700);
    const bool can_give_away = ::chown(foreign.c_str(), 65534, 65534) == 0;  // as root only
    // In 0703 the last digit is write plus execute, so write access leads to refusal even where
    // others cannot list the folder. The row below a missing parent shows that parents are not
    // created here, unlike in ensure_folder.
    const struct {
        fs::path dir;
        const char* why;
    } refused[] = {
        {root / "link", "it is a symbolic link"},
        {folder("group_writable", 0770), "other users may write to it"},
        {folder("world_writable", 0703), "other users may write to it"},
        {testing::write_file(root / "plain", "x"), "it is not a folder"},
        {root / "missing" / "below", "Cannot create the folder"},
        {foreign, "it belongs to another user"},
    };
    for (const auto& c : refused) {
        if (c.dir == foreign && !can_give_away) continue;
        try {
            ensure_private_folder(c.dir);
            ADD_FAILURE() << c.dir << " accepted";
        } catch (const OSError& e) {
            EXPECT_NE(std::string(e.what()).find(c.dir.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // The link's target is left as it was.
    EXPECT_EQ(permissions_of(mine), fs::perms::owner_all);

    // A folder of ours that others may read is closed to them; a new one is made private.
    const auto readable = folder("readable", 0755);
    EXPECT_EQ(ensure_private_folder(readable), readable);
    EXPECT_EQ(permissions_of(readable), fs::perms::owner_all);
    // With the umask at 0, a folder made with default permissions would stay open to everyone, so
    // the 0700 found below has to come from the function itself.
    const auto old_mask = ::umask(0);
    EXPECT_EQ(ensure_private_folder(root / "new"), root / "new");
    ::umask(old_mask);
    EXPECT_EQ(permissions_of(root / "new"), fs::perms::owner_all);
}

}  // namespace
}  // namespace lexivore
