// Ending the program's other running processes (before an update replaces its files): those of
// the same executable file and the same user, found in /proc. Worker children are left to end
// with their parents; other installations and other users' processes are never touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace lexivore::shell {

struct InstanceQuery {
    std::filesystem::path executable;  // compared with /proc/PID/exe, " (deleted)" stripped
    uid_t uid = 0;
    pid_t self = 0;
    std::filesystem::path proc_root = "/proc";
};

// The ids of the matching main processes, ascending.
std::vector<pid_t> find_other_instances(const InstanceQuery& query);

// SIGTERM to each, then SIGKILL to those still running after `grace`; the ids ended.
std::vector<pid_t> end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace);

// Every other instance of this executable run by this user.
void kill_other_running_instances();

}  // namespace lexivore::shell
