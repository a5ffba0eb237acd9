// `lexivore bookshelf`: the bookshelf window in a process of its own, without a reader window;
// the session's end closes it with code 0.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace lexivore::testing::e2e {
namespace {

TEST(BookshelfProcess, ShowsOnlyTheBookshelfAndExitsZero) {
    ProgramRun run("bookshelf");
    run.start({"bookshelf"});
    const auto log_file = run.logs() / "lexivore.bookshelf.log";
    bool shown = false;
    for (int i = 0; i < 300 && !shown; ++i) {
        std::this_thread::sleep_for(100ms);
        shown = read_text(log_file).find("Setting up application subsystems.") != std::string::npos &&
                fs::exists(run.data() / "database" / "bookshelf.sqlite");
    }
    ASSERT_TRUE(shown) << run.stderr_text();
    std::this_thread::sleep_for(1s);
    run.send(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.stderr_text();
    const std::string log = read_text(log_file);
    EXPECT_NE(log.find("Lexivore Version:"), std::string::npos);
    EXPECT_EQ(log.find("Registering services."), std::string::npos);
}

}  // namespace
}  // namespace lexivore::testing::e2e
