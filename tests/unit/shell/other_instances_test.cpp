// Finding and ending the program's other processes, against processes this test starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"
#include "lexivore/shell/other_instances.h"
#include "support/test_env.h"

namespace lexivore::shell {
namespace {
namespace fs = std::filesystem;

pid_t start(const fs::path& program, std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    return platforms::spawn({program.string(), args, {}, nullptr, false, false});
}

bool alive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(OtherInstances, OnlyMainProcessesOfTheSameExecutableAndUserAreEnded) {
    const fs::path root = testing::make_temp_dir("instances");
    const fs::path ours = root / "app" / "lexivore";
    fs::create_directories(ours.parent_path());
    fs::copy_file("/bin/sleep", ours);
    const fs::path other = root / "other" / "lexivore";  // the same name, another installation
    fs::create_directories(other.parent_path());
    fs::copy_file("/bin/sleep", other);

    const pid_t first = start(ours, {"60"});
    const pid_t second = start(ours, {"61"});
    const pid_t elsewhere = start(other, {"60"});
    const pid_t zombie = start(ours, {"0"});
    // A zombie (ended, not reaped yet) runs nothing any more.
    while (::kill(zombie, 0) == 0) {
        std::string stat = testing::read_file(fs::path("/proc") / std::to_string(zombie) / "stat");
        if (stat.find(") Z") != std::string::npos) break;
        ::usleep(10000);
    }
    // The file replaced under a running copy, as an update does: still our program.
    const pid_t replaced = start(ours, {"63"});
    ::usleep(100000);
    fs::remove(ours);
    fs::copy_file("/bin/sleep", ours);

    const InstanceQuery query{ours, ::getuid(), first};
    EXPECT_EQ(find_other_instances(query), (std::vector<pid_t>{second, replaced}));
    // Another user's process of the same executable is not ours to end.
    EXPECT_TRUE(find_other_instances({ours, ::getuid() + 1, first}).empty());

    const auto ended = end_processes(find_other_instances(query), std::chrono::milliseconds(2000));
    EXPECT_EQ(ended, (std::vector<pid_t>{second, replaced}));
    for (const pid_t pid : ended) platforms::wait_for_exit(pid);
    EXPECT_TRUE(alive(first));
    EXPECT_TRUE(alive(elsewhere));
    for (const pid_t pid : {first, elsewhere}) platforms::terminate_and_reap(pid, std::chrono::milliseconds(0));
    platforms::wait_for_exit(zombie);
}

// Worker children and other users' processes, in a /proc-like folder of our own.
TEST(OtherInstances, WorkerChildrenAndOtherUsersAreLeftAlone) {
    const fs::path proc = testing::make_temp_dir("proc");
    const fs::path exe = "/opt/lexivore/lexivore";
    const auto add = [&](int pid, const fs::path& target, int uid, const std::string& cmdline) {
        const fs::path dir = proc / std::to_string(pid);
        fs::create_directories(dir);
        if (!target.empty()) fs::create_symlink(target, dir / "exe");
        testing::write_file(dir / "status", "Name:\tlexivore\nUid:\t" + std::to_string(uid) + "\t" +
                                                std::to_string(uid) + "\t0\t0\n");
        testing::write_file(dir / "cmdline", cmdline);
    };
    using namespace std::string_literals;
    add(100, exe, 1000, "lexivore\0launcher\0"s);
    add(101, exe, 1000, "lexivore\0"s + std::string(kWorkerChildArgument) + "\0"s);
    add(102, exe, 1001, "lexivore\0"s);                          // another user, by the real id
    add(103, "/usr/lib/other/lexivore", 1000, "lexivore\0"s);    // another installation
    add(104, exe.string() + " (deleted)", 1000, "lexivore\0"s);  // the file replaced under it
    add(105, {}, 1000, ""s);                                      // a zombie: no executable link
    add(106, exe, 1000, "lexivore\0"s);                          // ourselves
    EXPECT_EQ(find_other_instances({exe, 1000, 106, proc}), (std::vector<pid_t>{100, 104}));
}

TEST(OtherInstances, ProcessesIgnoringTermAreKilled) {
    const fs::path root = testing::make_temp_dir("stubborn");
    const fs::path script = testing::write_file(root / "stubborn.sh", "trap '' TERM\nwhile :; do sleep 0.05; done\n");
    const pid_t pid = start("/bin/sh", {script.string()});
    ::usleep(200000);
    EXPECT_EQ(end_processes({pid}, std::chrono::milliseconds(200)), std::vector<pid_t>{pid});
    const auto status = platforms::wait_for_exit(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

}  // namespace
}  // namespace lexivore::shell
