// Running Debian's programs from tests (fixture makers such as pandoc, qpdf, mutool).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lexivore/utils/files.h"

extern char** environ;

namespace lexivore::testing {

// Runs a program found on PATH with its arguments (no shell), output discarded; its exit
// status, or -1 when it could not run or was killed.
inline int run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's path on PATH, or an empty path.
inline std::filesystem::path find_tool(const std::string& name) {
    return utils::find_on_path(name).value_or(std::filesystem::path());
}

inline bool tool_exists(const std::string& name) { return !find_tool(name).empty(); }

}  // namespace lexivore::testing
