// The /proc scan for other instances among 1,000 extra sleeping processes against
// `pgrep -x lexivore -u <uid>`, and "Associate all" on freedesktop folders against one
// `xdg-mime default` per type.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "lexivore/document/format_registry.h"
#include "lexivore/platforms/process.h"
#include "lexivore/shell/file_associations.h"
#include "lexivore/shell/other_instances.h"
#include "lexivore/shell/xdg_associations.h"

namespace {
namespace fs = std::filesystem;
using namespace lexivore;

// The lambda initialises a function-local static, so the folder is created on the first call and
// every later call returns the same path. The process id in the name keeps two runs at the same
// time apart.
fs::path bench_root() {
    static const fs::path root = [] {
        fs::path dir = fs::temp_directory_path() / ("lexivore-shell-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return dir;
    }();
    return root;
}

// A process takes its short name from the file it executes, so copying sleep to a file called
// lexivore gives children that `pgrep -x lexivore` matches by name, while their /proc exe links
// point at the path in exe.
struct Sleepers {
    fs::path exe;
    std::vector<pid_t> pids;
    Sleepers() {
        exe = bench_root() / "bin" / "lexivore";
        fs::create_directories(exe.parent_path());
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        for (int i = 0; i < 1000; ++i) {
            // The path is both the program and argv[0]. The argument 600 makes each child end by
            // itself after ten minutes.
            pids.push_back(platforms::spawn({exe.string(), {exe.string(), "600"}, {}, nullptr, false, false}));
        }
    }
    ~Sleepers() {
        // All the signals go out before the first wait, so the children die together instead of
        // one after another. The second loop is still needed, because a killed child stays in the
        // process table until its parent collects it.
        for (const pid_t pid : pids) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids) platforms::wait_for_exit(pid);
    }
};

// The first benchmark to call this pays for the spawning, outside its timed loop. Later ones share
// the same children, which are killed when statics are destroyed at normal exit.
Sleepers& sleepers() {
    static Sleepers s;
    return s;
}

void BM_ProcScan(benchmark::State& state) {
    const auto& s = sleepers();
    std::size_t found = 0;
    for (auto _ : state) {
        found = shell::find_other_instances({s.exe, ::getuid(), ::getpid()}).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ProcScan)->Unit(benchmark::kMillisecond);

void BM_Pgrep(benchmark::State& state) {
    // Called only for its side effect: it puts the extra processes in place even when a filter
    // selects this benchmark alone.
    sleepers();
    for (auto _ : state) {
        auto result = platforms::run_process({"pgrep", "-x", "lexivore", "-u", std::to_string(::getuid())});
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Pgrep)->Unit(benchmark::kMillisecond);

// Removes what the previous iteration left, so each iteration registers from nothing. The two
// returned paths are only named here, not created.
shell::XdgFolders fresh_folders(const std::string& name) {
    const fs::path root = bench_root() / name;
    fs::remove_all(root);
    return {root / "data", root / "config"};
}

void BM_AssociateAll(benchmark::State& state) {
    document::register_document_formats();
    for (auto _ : state) {
        state.PauseTiming();
        const auto folders = fresh_folders("ours");
        state.ResumeTiming();
        shell::XdgAssociations backend(folders, "/opt/lexivore/lexivore");
        shell::shell_integrate(backend, std::nullopt);
    }
}
BENCHMARK(BM_AssociateAll)->Unit(benchmark::kMillisecond);

void BM_XdgMimeDefaultPerType(benchmark::State& state) {
    document::register_document_formats();
    std::set<std::string> mimes;
    // Several extensions can share a MIME type. The set keeps one of each, so xdg-mime runs once
    // per type and the counter reports distinct types.
    for (const auto& [ext, info] : shell::get_ext_info()) mimes.insert(shell::mime_type_for_extension(ext));
    for (auto _ : state) {
        state.PauseTiming();
        const auto folders = fresh_folders("peer");
        auto env = platforms::current_environment();
        // xdg-mime finds its files through these two variables. Pointing them at the fresh folders
        // keeps the run away from the user's own associations. The configuration folder is then
        // created before timing resumes, since fresh_folders leaves it absent.
        env["XDG_DATA_HOME"] = folders.data_home.string();
        env["XDG_CONFIG_HOME"] = folders.config_home.string();
        fs::create_directories(folders.config_home);
        state.ResumeTiming();
        for (const auto& mime : mimes) {
            platforms::run_process({"xdg-mime", "default", "lexivore.desktop", mime}, {}, std::nullopt, env);
        }
    }
    state.counters["types"] = static_cast<double>(mimes.size());
}
BENCHMARK(BM_XdgMimeDefaultPerType)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
