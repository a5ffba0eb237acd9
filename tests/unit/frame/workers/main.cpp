// The workers test program is also every child its tests start: worker children run the test
// tasks, and "--echo-args-to" serves the detached-start tests.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "test_tasks.h"

namespace {

// argv: --echo-args-to <file> <args...>. Writes each argument followed by NUL, then a line
// on the session and on where standard output goes; renamed into place when complete.
int echo_args(int argc, char** argv) {
    const std::string target = argv[2];
    std::ostringstream out;
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
    char link[256] = {};
    [[maybe_unused]] auto n = ::readlink("/proc/self/fd/1", link, sizeof link - 1);
    out << "session_leader=" << (::getsid(0) == ::getpid() ? 1 : 0) << " stdout=" << link;
    {
        std::ofstream file(target + ".tmp", std::ios::binary);
        file << out.str();
    }
    return std::rename((target + ".tmp").c_str(), target.c_str()) == 0 ? 0 : 1;
}

std::vector<std::string> own_children() {
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const std::string me = std::to_string(::getpid());
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me) found.push_back(line.substr(0, close + 1) + " " + state);
    }
    ::closedir(proc);
    return found;
}

// Every test of this program must leave no child behind, running or unreaped.
class NoChildLeftBehind : public ::testing::Environment {
public:
    void TearDown() override {
        // Detached children are reaped by a thread of their own: give it a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto children = own_children();
        while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            children = own_children();
        }
        std::string list;
        for (const auto& child : children) list += "\n  " + child;
        EXPECT_TRUE(children.empty()) << "child processes left behind:" << list;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(
            argc, argv, &lexivore::testing::register_test_worker_tasks)) {
        return *code;
    }
    if (argc >= 3 && std::string(argv[1]) == "--echo-args-to") return echo_args(argc, argv);
    lexivore::testing::register_test_error_types();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new NoChildLeftBehind);
    return RUN_ALL_TESTS();
}
