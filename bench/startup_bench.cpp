// Whole-process start-up: `lexivore` to its shown main window and back, against a minimal wx
// frame program built the same way; then the resident memory of each once idle after start.
// Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lexivore/platforms/process.h"

namespace {

namespace fs = std::filesystem;
namespace lx = lexivore::platforms;
using namespace std::chrono_literals;

// The folder is made on the first call and the same path is returned from then on. The process id
// in its name keeps parallel runs apart.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("lexivore-startup-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// `close` is true for the timed runs, which need the program to end by itself, and false in
// `idle_rss`, where it must still be alive when its memory is read.
lx::Environment lexivore_env(bool close) {
    auto env = lx::current_environment();
    env["LEXIVORE_TEST_DATA_DIR"] = (scratch() / "data").string();
    env["LEXIVORE_TEST_SIGNAL_RECORD"] = (scratch() / "signals.txt").string();
    if (close) env["LEXIVORE_TEST_CLOSE_WHEN_SHOWN"] = "1";
    return env;
}

// The flag has the opposite sense to the one in `lexivore_env`: true keeps the peer open, false
// adds nothing to the environment.
lx::Environment peer_env(bool stay) {
    auto env = lx::current_environment();
    if (stay) env["PEER_STAY"] = "1";
    return env;
}

// `options.env` points at the caller's object, which must live until `spawn` returns; a temporary
// in the call does. A negative `stdout_fd` leaves the child's output alone, any other becomes its
// descriptor 1.
pid_t start(const std::string& exe, const lx::Environment& env, int stdout_fd = -1) {
    lx::SpawnOptions options;
    options.executable = exe;
    options.argv = {exe};
    options.env = &env;
    if (stdout_fd >= 0) options.fds = {{stdout_fd, 1}};
    return lx::spawn(options);
}

// Each round lasts from the spawn to the reaped exit, so the program's own shutdown is part of the
// time.
void run_to_end(benchmark::State& state, const std::string& exe, const lx::Environment& env) {
    for (auto _ : state) {
        const pid_t pid = start(exe, env);
        auto status = lx::wait_for_exit(pid, 60s);
        if (!status || lx::returncode_of(*status) != 0) state.SkipWithError("the program failed");
    }
}

void BM_LexivoreStartToShownWindowAndExit(benchmark::State& state) {
    run_to_end(state, LEXIVORE_EXECUTABLE, lexivore_env(true));
}
void BM_MinimalWxFrameStartToShownWindowAndExit(benchmark::State& state) {
    run_to_end(state, PEER_EXECUTABLE, peer_env(false));
}

// Gives -1 when the process is gone or its status has no such line, as for a process that has
// exited.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For "VmRSS:   51200 kB", `substr(6)` drops the label, and `stol` skips the blanks and
        // stops at the unit, giving 51200.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Compares whole lines, so a half-written one does not count. A file that does not exist yet reads
// as empty and gives false, which the polling in `idle_rss` relies on.
bool file_has(const fs::path& path, const std::string& text) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line == text) return true;
    }
    return false;
}

// Resident memory one second after the window is shown.
void idle_rss(benchmark::State& state, bool lexivore) {
    long rss = 0;
    for (auto _ : state) {
        // The first name must match the record path set in `lexivore_env`; the second is the file
        // that receives the peer's standard output.
        const fs::path marker = scratch() / (lexivore ? "signals.txt" : "peer.txt");
        // A marker left by an earlier round would end the wait below before the new window is up.
        fs::remove(marker);
        pid_t pid;
        if (lexivore) {
            pid = start(LEXIVORE_EXECUTABLE, lexivore_env(false));
        } else {
            const int out = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            pid = start(PEER_EXECUTABLE, peer_env(true), out);
            ::close(out);
        }
        const std::string shown = lexivore ? "app/window_shown" : "shown";
        // At most 600 polls 50 ms apart, about 30 seconds.
        for (int i = 0; i < 600 && !file_has(marker, shown); ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1s);
        // Has to be read before the SIGTERM, since an exited process no longer reports resident
        // memory.
        rss = rss_kib(pid);
        ::kill(pid, SIGTERM);
        lx::wait_for_exit(pid, 10s);
    }
    // This counter is the result to read; the benchmark's time mostly reflects the polling and the
    // fixed one-second sleep. It keeps the last round's value, and there is one round.
    state.counters["rss_kib"] = static_cast<double>(rss);
}

void BM_LexivoreIdleRss(benchmark::State& state) { idle_rss(state, true); }
void BM_MinimalWxFrameIdleRss(benchmark::State& state) { idle_rss(state, false); }

}  // namespace

BENCHMARK(BM_LexivoreStartToShownWindowAndExit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MinimalWxFrameStartToShownWindowAndExit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LexivoreIdleRss)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MinimalWxFrameIdleRss)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
