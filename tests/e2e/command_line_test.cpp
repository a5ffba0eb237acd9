// The real program from a terminal: what it prints there, its shared logs and restarts.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::testing::e2e {
namespace {

// A pseudo-terminal: the program's side is `terminal`, what it wrote is read from the other.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    ~Terminal() {
        if (terminal >= 0) ::close(terminal);
        if (master_ >= 0) ::close(master_);
    }
    // Everything written so far, once the program has ended.
    std::string output() {
        ::close(terminal);
        terminal = -1;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int terminal = -1;

private:
    int master_ = -1;
};

TEST(CommandLine, AnInstalledCopyWritesHelpAndUsageErrorsToItsTerminal) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> printed;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, {"Usage: lexivore", "launcher                    Sub command.",
                         "lexivore launcher filename [--restarted]", "lexivore benchmark filename"}},
        {{"launcher"}, 2, {"filename is required"}},
        {{"no-such-subcommand"}, 2, {"no-such-subcommand"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Terminal terminal;
        ASSERT_GE(terminal.terminal, 0);
        ProgramRun run("terminal");
        run.installed().unset("DISPLAY").streams_on(terminal.terminal);
        ASSERT_EQ(run.run(c.args), c.code);
        const std::string output = terminal.output();
        for (const auto& text : c.printed) EXPECT_NE(output.find(text), std::string::npos) << output;
    }
}

TEST(CommandLine, ASecondInstanceKeepsTheToolkitLogOfTheFirst) {
    ProgramRun run("wxlog");
    fs::create_directories(run.logs());
    const fs::path wx_log = run.logs() / "wx.log";
    write_file(wx_log, "written by the first instance\n");
    {
        // The first instance, still running, holds the log.
        const int held = ::open(wx_log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_SH), 0);
        run.set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
        ASSERT_EQ(run.run({}), 0) << run.stderr_text();
        EXPECT_EQ(read_text(wx_log).rfind("written by the first instance\n", 0), 0u);
        ::close(held);
    }
    // Alone, a new run starts it afresh.
    ASSERT_EQ(run.run({}), 0) << run.stderr_text();
    EXPECT_EQ(read_text(wx_log).find("written by the first instance"), std::string::npos);
}

TEST(CommandLine, ARestartStartsTheNewProcessWithTheOpenDocumentThenEnds) {
    const fs::path file = write_file(make_temp_dir("doc") / "book.txt", "Some text.\n");
    const auto uri = document::DocumentUri("txt", file.string());
    ProgramRun run("restart");
    run.set("LEXIVORE_TEST_RESTART_WHEN_LOADED", "1");
    ASSERT_EQ(run.run({"launcher", file.string()}), 0) << run.stderr_text();
    // The restarted process, detached, opens the book again and closes its window.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (count_of(read_text(run.signals_file()), "app/shuttingdown") < 2 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    const auto seen = run.signals();
    ASSERT_EQ(std::count(seen.begin(), seen.end(), "app/window_shown"), 2) << read_text(run.signals_file());
    ASSERT_EQ(std::count(seen.begin(), seen.end(), "app/shuttingdown"), 2);
    // The new process closes only once it has loaded a document: it was given the open one.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "app/booting"), 2);
    EXPECT_NE(run.app_log().find("Opening document: " + uri.to_uri_string()), std::string::npos);
}

}  // namespace
}  // namespace lexivore::testing::e2e
