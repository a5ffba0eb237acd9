// The `shell` subcommand of a packaged copy: the executable linked into a folder of its own,
// installed, or portable by its marker.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "lexivore/platforms/process.h"
#include "support/test_env.h"

namespace lexivore {
namespace {
namespace fs = std::filesystem;

// Puts the executable alone in a new folder, where only the portable marker tells the two kinds of
// copy apart.
fs::path packaged_copy(const std::string& name, bool portable) {
    const fs::path folder = testing::make_temp_dir(name);
    const fs::path exe = folder / "lexivore";
    std::error_code ec;
    // A hard link saves copying the binary, but fails across file systems; the error code keeps
    // that from throwing, and a real copy is made instead.
    fs::create_hard_link(LEXIVORE_EXECUTABLE, exe, ec);
    if (ec) fs::copy_file(LEXIVORE_EXECUTABLE, exe);
    if (portable) testing::write_file(folder / "portable", "");
    return exe;
}

int run(const fs::path& exe, const std::vector<std::string>& args) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platforms::run_process(argv, {}, std::chrono::seconds(120)).returncode;
}

TEST(ShellSubcommand, FlagsOfAnInstalledCopyOnlyAndTheyAssociate) {
    const fs::path portable = packaged_copy("portable", true);
    // A portable copy refuses the flag as a usage error, while plain shell still succeeds.
    EXPECT_EQ(run(portable, {"shell", "--shell-integrate"}), 2);
    EXPECT_EQ(run(portable, {"shell"}), 0);

    const fs::path installed = packaged_copy("installed", false);
    const fs::path data_home = std::getenv("XDG_DATA_HOME");
    // The entry is expected under XDG_DATA_HOME, so that variable has to be set before the test
    // runs.
    const fs::path desktop = data_home / "applications" / "lexivore.desktop";
    EXPECT_EQ(run(installed, {"shell", "--shell-integrate"}), 0);
    ASSERT_TRUE(fs::exists(desktop));
    const std::string entry = testing::read_file(desktop);
    // The path is quoted, as the Exec line splits at spaces, and %f is where the desktop puts the
    // chosen file.
    EXPECT_NE(entry.find("Exec=\"" + installed.string() + "\" launcher %f"), std::string::npos);
    EXPECT_NE(entry.find("application/epub+zip;"), std::string::npos);
    EXPECT_EQ(run(installed, {"shell", "--shell-disintegrate"}), 0);
    EXPECT_FALSE(fs::exists(desktop));
}

}  // namespace
}  // namespace lexivore
