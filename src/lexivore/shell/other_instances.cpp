/*
 * Finds other processes that run the same executable for the same user by walking the numeric
 * folders of /proc, then ends them with SIGTERM and, once a grace period is over, SIGKILL.
 * kill_other_running_instances hands the ids from the first step straight to the second.
 * Unreadable /proc entries come back as empty text or nullopt, so a process that exits before its
 * link and status are read is passed over instead of stopping the scan.
 */
#include "lexivore/shell/other_instances.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lexivore/logger.h"
#include "lexivore/runtime.h"

namespace lexivore::shell {
namespace fs = std::filesystem;
namespace {
auto log() { return get_logger("shell.instances"); }

// Files in /proc report a size of 0, so this reads until read() gives 0 or an error instead of
// sizing the buffer first. A failed open yields empty text, which callers must expect.
std::string read_small_file(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> read_link(const fs::path& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a result that fills the buffer counts as a
    // failure: 4095 bytes is the longest target accepted.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    // Linux adds this suffix once a running program's file has been unlinked or replaced; without
    // the cut such an instance would not match its own path.
    constexpr std::string_view deleted = " (deleted)";
    if (buffer.ends_with(deleted)) buffer.resize(buffer.size() - deleted.size());
    return buffer;
}

// The real user id from "Uid:" of /proc/PID/status.
std::optional<uid_t> real_uid(const fs::path& process) {
    const std::string status = read_small_file(process / "status");
    const auto at = status.find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    // In "\nUid:\t1000\t1000", at + 5 is the tab after the colon. from_chars skips no blanks, so
    // the loop does, and parsing stops after the first number.
    std::size_t pos = at + 5;
    while (pos < status.size() && (status[pos] == '\t' || status[pos] == ' ')) ++pos;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(status.data() + pos, status.data() + status.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    return static_cast<uid_t>(value);
}

// Gone, or a zombie waiting for its own parent: either way no longer running.
bool has_ended(pid_t pid) {
    // Signal 0 is not delivered; it only tests the pid. This and the read below use the live
    // process table, whatever proc_root a query named.
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = read_small_file(fs::path("/proc") / std::to_string(pid) / "stat");
    // The program name may itself contain ')' and spaces, so the state letter is found from the
    // last ')': in "42 (a) b) Z 1" it is two characters further on. No ')' at all means the file
    // could not be read because the process has gone.
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}
}  // namespace

std::vector<pid_t> find_other_instances(const InstanceQuery& query) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(query.proc_root.c_str()), ::closedir);
    if (!dir) return found;
    const std::string wanted = query.executable.string();
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number, which rules out entries such as "self" and "12a".
        if (ec != std::errc{} || end != name.data() + name.size() || pid == query.self) continue;
        const fs::path process = query.proc_root / name;
        // Other users' links are unreadable; a zombie has none.
        const auto exe = read_link(process / "exe");
        if (!exe || *exe != wanted) continue;
        // A missing uid compares unequal to a real one, so a process of unknown owner is skipped.
        if (real_uid(process) != query.uid) continue;
        if (!is_main_process_cmdline(read_small_file(process / "cmdline"))) continue;
        found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<pid_t> end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
    std::vector<pid_t> ended;
    std::vector<pid_t> pending;
    for (const pid_t pid : pids) {
        if (::kill(pid, SIGTERM) == 0) {
            pending.push_back(pid);
        } else {
            log()->warn("Cannot end the process {}: {}", pid, std::strerror(errno));
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!pending.empty()) {
        // The predicate moves ids as a side effect, which works because erase_if calls it exactly
        // once per element.
        std::erase_if(pending, [&](pid_t pid) {
            if (!has_ended(pid)) return false;
            ended.push_back(pid);
            log()->info("Killed other process with PID: {}", pid);
            return true;
        });
        if (pending.empty()) break;
        // Tested after the sweep, so even a grace of zero gives each process one look before
        // SIGKILL.
        if (std::chrono::steady_clock::now() >= deadline) {
            for (const pid_t pid : pending) {
                if (::kill(pid, SIGKILL) == 0) {
                    ended.push_back(pid);
                    log()->info("Killed other process with PID: {}", pid);
                } else {
                    log()->warn("Cannot kill the process {}: {}", pid, std::strerror(errno));
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(ended.begin(), ended.end());
    return ended;
}

void kill_other_running_instances() {
    log()->debug("Killing other running instances of the application.");
    const auto pids = find_other_instances({executable_path(), ::getuid(), ::getpid()});
    end_processes(pids, std::chrono::seconds(3));
}

}  // namespace lexivore::shell
