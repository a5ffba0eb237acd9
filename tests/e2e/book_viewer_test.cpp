#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace lexivore::testing::e2e {
namespace {

TEST(BookViewer, LauncherShowsATextFileReadableOverTheAccessibilityBus) {
    const fs::path file = write_file(make_temp_dir("txt") / "notes.txt", "First line of the notes.\nSecond line.\n");
    ProgramRun run("viewer");
    run.start({"launcher", file.string()});
    ASSERT_TRUE(run.wait_for_signal("app/window_shown"));
    const auto seen = lx::run_process({"/usr/bin/python3", kAtspiHelper, "texts", "First line of the notes."},
                                      {}, std::chrono::milliseconds(60s))
                          .stdout_bytes;
    run.send(SIGTERM);
    ASSERT_EQ(run.wait(), 0);
    // The title names the document; the content view is named after its label and holds the
    // page between its two line breaks; the status line says how far the reader is.
    EXPECT_NE(seen.find("frame: notes"), std::string::npos) << seen;
    EXPECT_NE(seen.find("text: Document content = '\\nFirst line of the notes.\\nSecond line.\\n\\n' (focused)"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("text: Status = '0% completed"), std::string::npos) << seen;
    EXPECT_EQ(without_expected_errors(run.app_log()).find("ERROR"), std::string::npos) << run.app_log();
}

}  // namespace
}  // namespace lexivore::testing::e2e
