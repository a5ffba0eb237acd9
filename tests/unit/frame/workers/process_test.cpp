// Outside programs run to their end, and detached starts of this program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"
#include "support/test_env.h"

namespace lexivore::platforms {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RunProcess, CapturesOutputAndExitCode) {
    const std::string input(300000, 'x');  // more than a pipe holds, both ways
    // cat writes back while it is still being fed. A parent that sent all its input before reading
    // would block with both pipes full, and the call would run into its 10 s limit.
    auto cat = run_process({"cat"}, input, 10s);
    EXPECT_EQ(cat.returncode, 0);
    EXPECT_EQ(cat.stdout_bytes, input);

    auto ls = run_process({"ls", "/no/such/path"}, {}, 10s);
    EXPECT_NE(ls.returncode, 0);
    EXPECT_TRUE(ls.stdout_bytes.empty());
    EXPECT_NE(ls.stderr_bytes.find("/no/such/path"), std::string::npos);

    // A non-zero exit is a result for the caller to inspect, not an exception.
    EXPECT_EQ(run_process({"false"}).returncode, 1);
    // No shell: metacharacters are plain text.
    EXPECT_EQ(run_process({"echo", "$HOME; exit 3"}).stdout_bytes, "$HOME; exit 3\n");
}

TEST(RunProcess, UsesExactlyTheGivenEnvironment) {
    // The given variables replace the inherited ones instead of being added to them. They are
    // listed in alphabetical order, so the expected output holds whether or not Environment sorts
    // its entries.
    Environment env{{"LANG", "C.UTF-8"}, {"OMP_THREAD_LIMIT", "1"}};
    auto result = run_process({"/usr/bin/env"}, {}, 10s, env);
    EXPECT_EQ(result.stdout_bytes, "LANG=C.UTF-8\nOMP_THREAD_LIMIT=1\n");

    // With no environment given the child inherits this one, so the check needs HOME to be set
    // where the tests run.
    auto inherited = run_process({"/usr/bin/env"});
    EXPECT_NE(inherited.stdout_bytes.find("HOME="), std::string::npos);
}

TEST(RunProcess, KillsAndReapsOnTimeOut) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run_process({"sleep", "30"}, {}, 200ms), TimeoutError);
    // The bound is loose for slow machines but well under the 30 s sleep, so passing it means that
    // the program was killed and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A program that ignores its input still ends by the time-out.
    EXPECT_THROW(run_process({"sleep", "30"}, std::string(1 << 20, 'y'), 200ms), TimeoutError);
}

TEST(RunProcess, AMissingProgramIsAnOSError) {
    // A bare name is searched for on PATH and a path is used as it is. Both must throw, not return
    // an exit code as a shell would.
    EXPECT_THROW(run_process({"lexivore-no-such-program"}), OSError);
    EXPECT_THROW(run_process({"/no/such/program"}), OSError);
}

TEST(SpawnDetached, ArgumentsArriveUnchangedInANewSession) {
    const auto dir = lexivore::testing::make_temp_dir("detached");
    const auto out = dir / "args";
    // Spaces, quotes, UTF-8 bytes, an empty string, shell syntax and a bare "--" would each be
    // changed or dropped if the arguments passed through a shell or an option parser.
    const std::vector<std::string> args = {"with space", "\"double\" 'single'", "\xc3\xbcn\xc3\xaf\xe2\x82\xac",
                                           "", "$(echo no) `no` *", "--"};
    std::vector<std::string> argv = {executable_path().string(), "--echo-args-to", out.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn_detached(argv);
    // Polls for up to 5 s (500 times 10 ms). The echoing program renames its file into place when
    // it is complete, so a file that exists can be read at once.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(out));
    std::string expected;
    // Each argument ends in a NUL, so the empty one still shows, as a NUL of its own.
    for (const auto& a : args) expected += a + '\0';
    expected += "session_leader=1 stdout=/dev/null";
    EXPECT_EQ(lexivore::testing::read_file(out), expected);
    // The reaper collects it: no zombie stays behind.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 only probes for the process. The probe still succeeds on a zombie, so it fails
        // only once the child has been reaped.
        gone = ::kill(pid, 0) != 0;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

TEST(RunSubcommandInANewProcess, StartsTheProgramDetachedWithTheArguments) {
    const auto dir = lexivore::testing::make_temp_dir("subcommand");
    // By default the running program: this test program echoes the arguments after its file.
    const auto out = dir / "args";
    run_subcommand_in_a_new_process({"--echo-args-to", out.string(), "launcher", "a book.epub"});
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(lexivore::testing::read_file(out),
              std::string("launcher") + '\0' + "a book.epub" + '\0' + "session_leader=1 stdout=/dev/null");

    // Another executable, given: a script that lists its arguments.
    const auto listed = dir / "listed";
    // The script prints its own path first, then one argument per line. It writes to a ".tmp" file
    // and moves it, so the polling below never sees half a list.
    const auto script = lexivore::testing::write_file(
        dir / "list-args", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + listed.string() +
                               ".tmp\"\nmv \"" + listed.string() + ".tmp\" \"" + listed.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    run_subcommand_in_a_new_process({"--debug", "bookshelf", "$HOME"}, script);
    for (int i = 0; i < 500 && !fs::exists(listed); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(listed));
    EXPECT_EQ(lexivore::testing::read_file(listed), script.string() + "\n--debug\nbookshelf\n$HOME\n");

    // The failure to start has to reach the caller, even though the new process is otherwise cut
    // loose.
    EXPECT_THROW(run_subcommand_in_a_new_process({"launcher"}, dir / "no-such-program"), OSError);
}

TEST(WorkerChild, TheProgramDivertsBeforeParsingItsCommandLine) {
    // Without a request on fd 3 the child ends at once with 1; the parser would say 2.
    const auto result = run_process({LEXIVORE_EXECUTABLE, std::string(kWorkerChildArgument), "--no-such-option"}, {}, 10s);
    EXPECT_EQ(result.returncode, 1);
}

TEST(SpawnDetached, AMissingProgramIsAnOSError) {
    EXPECT_THROW(spawn_detached({"/no/such/program"}), OSError);
}

}  // namespace
}  // namespace lexivore::platforms
