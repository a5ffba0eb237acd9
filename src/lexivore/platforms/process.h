// Starting other processes: programs we wait for (run_process), programs we start and forget
// (spawn_detached), and the plain spawn under both. Always an argument vector, never a shell;
// never fork() without an immediate exec. The Linux backend is linux/process.cpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::platforms {

LEXIVORE_DEFINE_ERROR(TimeoutError, OSError);

using Environment = std::map<std::string, std::string>;

// A copy of this process's environment, to extend for a child program. Once a language is
// chosen (set_child_process_lang) it is LANG, and LC_ALL, LC_MESSAGES and LANGUAGE are left out.
Environment current_environment();

// The LANG of every child from now on; the interface language sets it when it changes, since
// this process's own environment is never written.
void set_child_process_lang(std::string lang);

struct SpawnOptions {
    // The program: a path, or a bare name looked up in PATH.
    std::string executable;
    // The whole argument vector, argv[0] included.
    std::vector<std::string> argv;
    // Descriptors of this process given to the child under another number (parent, child).
    // Child numbers must be below 64; 0, 1 and 2 not listed here become /dev/null. Every other
    // descriptor is closed in the child.
    std::vector<std::pair<int, int>> fds;
    // Nothing: current_environment().
    const Environment* env = nullptr;
    bool new_session = false;
    bool new_process_group = false;
};

// posix_spawn with a clean signal state; raises OSError when the program cannot be started.
pid_t spawn(const SpawnOptions& options);

// Waits for a child of ours to end and reaps it. Returns its wait status, or nothing when the
// time-out passed first (the child is then left running). A child already reaped elsewhere
// counts as ended with status 0.
std::optional<int> wait_for_exit(pid_t pid,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Kills and reaps a child of ours (SIGKILL after `grace` unless it ends first).
int terminate_and_reap(pid_t pid, std::chrono::milliseconds grace);

// "exit code 3", "killed by signal 9 (Killed)".
std::string describe_wait_status(int status);
// The exit code, or minus the signal number for a child killed by a signal.
int returncode_of(int status);

// write() that reports a closed reader as EPIPE instead of killing the process with SIGPIPE.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

struct ProcessResult {
    int returncode = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs a program to its end with `stdin_bytes` as its input and captures its output. After
// `timeout` the program (and its process group) is killed and reaped, and TimeoutError raised.
// `env` nothing: current_environment().
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_bytes = {},
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                          const std::optional<Environment>& env = std::nullopt);

// Starts a program in a new session with its standard streams on /dev/null and returns at once;
// a reaper thread collects it when it ends (it waits for no other process).
pid_t spawn_detached(const std::vector<std::string>& argv);

}  // namespace lexivore::platforms
