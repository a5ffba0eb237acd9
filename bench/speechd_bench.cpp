// speech-dispatcher through the OneCore engine: from `speak` to the server's begin report,
// against `spd-say --wait` of the same text, on a private server (its own socket, the eSpeak
// NG module, audio into libao's null driver).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "lexivore/platforms/process.h"
#include "lexivore/speechdriver/onecore_engine.h"
#include "lexivore/speechdriver/win32/speechd_voxbridge.h"
#include "lexivore/utils/files.h"

namespace fs = std::filesystem;
using namespace lexivore;
using namespace lexivore::speechdriver;

namespace {

const std::string TEXT = "The quick brown fox jumps over the lazy dog.";
fs::path root;
// Stays -1 until a server is spawned. `main` signals it only when it is positive, because `kill`
// with -1 would reach every process the user may signal.
pid_t server = -1;

void write(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s;
}

// Returns false at once, with nothing written, when the program is not on PATH. Otherwise the
// configuration must be on disk before the spawn, since the server reads it as it starts.
bool start_server() {
    const auto program = utils::find_on_path("speech-dispatcher");
    if (!program) return false;
    // libao looks for this file in the home folder, and `main` has already pointed HOME at `root /
    // "home"`.
    write(root / "home" / ".libao", "default_driver=null\n");
    write(root / "conf" / "speechd.conf",
          "LogLevel 1\nAudioOutputMethod \"libao\"\n"
          "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
          "DefaultModule espeak-ng\nDefaultLanguage \"en\"\n");
    write(root / "conf" / "modules" / "espeak-ng.conf", "");
    fs::create_directories(root / "log");
    // The socket path must be the one `main` put into SPEECHD_ADDRESS, or the clients would look
    // for a server elsewhere. A timeout of 0 keeps the server from leaving while no client is
    // connected.
    server = platforms::spawn_detached({program->string(), "-s", "-t", "0", "-C",
                                        (root / "conf").string(), "-S", (root / "sock").string(),
                                        "-L", (root / "log").string()});
    // Polls at most 200 times with 50 ms between, so about 10 seconds of waiting before giving up.
    for (int i = 0; i < 200 && !win32::SpeechDispatcherVoxbridge::available(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return win32::SpeechDispatcherVoxbridge::available();
}

void BM_SpeakToBeginReport(benchmark::State& state) {
    OcSpeechEngine engine;
    std::mutex m;
    std::condition_variable cv;
    // A count and not a flag: the wait below needs a ready report newer than the one it
    // remembered, so with `seen` at 3 it waits for 4.
    int readies = 0;
    bool busy = false;
    engine.bind(EngineEvent::state_changed, [&](const void*, const EngineEventValue& v) {
        std::lock_guard lock(m);
        const auto s = std::get<SynthState>(v);
        if (s == SynthState::busy) busy = true;
        if (s == SynthState::ready) ++readies;
        cv.notify_all();
    });
    SpeechUtterance u;
    u.add_text(TEXT);
    for (auto _ : state) {
        int seen;
        {
            // Must come before `speak`. Cleared afterwards, the flag could wipe out a busy report
            // that had already arrived, and the wait would never end.
            std::lock_guard lock(m);
            busy = false;
            seen = readies;
        }
        engine.speak(u);
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return busy; });
        }
        // The rest of the sentence is played out off the clock, so that the next round does not
        // start while this one is still speaking.
        state.PauseTiming();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return readies > seen; });
        }
        state.ResumeTiming();
    }
}
// The work is done in other threads and in the server, so wall time is measured, not this thread's
// CPU time.
BENCHMARK(BM_SpeakToBeginReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpdSayWait(benchmark::State& state) {
    const auto spd_say = utils::find_on_path("spd-say");
    if (!spd_say) return state.SkipWithError("spd-say is not installed");
    for (auto _ : state) {
        // With `--wait`, spd-say stays until the message is spoken, so its run covers process
        // start and the whole sentence, while the engine's time stops at the busy report.
        platforms::run_process({spd_say->string(), "--wait", TEXT});
    }
}
BENCHMARK(BM_SpdSayWait)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    root = fs::temp_directory_path() / ("lexivore-bench-speechd-" + std::to_string(::getpid()));
    // Before any thread: this run's own home, runtime folder and server address.
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("SPEECHD_ADDRESS", ("unix_socket:" + (root / "sock").string()).c_str(), 1);
    fs::create_directories(root / "run");
    // Owner-only access is what the XDG rules ask of a runtime folder.
    fs::permissions(root / "run", fs::perms::owner_all);
    benchmark::Initialize(&argc, argv);
    if (start_server()) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "speech-dispatcher could not start: nothing measured\n");
    }
    benchmark::Shutdown();
    // Reached on both paths, as `start_server` can also fail after the spawn, when the server did
    // not answer in time.
    if (server > 0) ::kill(server, SIGTERM);
    // Gives the server a moment to leave before its socket and log folder are removed from under
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
