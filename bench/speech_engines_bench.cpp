// Piper's voice scan against a bare listing that reads the same configuration files, and how
// long Piper's stop holds the calling (GUI) thread while the worker is in mid-playback.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include "lexivore/speechdriver/piper_engine.h"
#include "support/test_wave_out.h"

namespace fs = std::filesystem;
using namespace lexivore::speechdriver;

namespace {

fs::path bench_root() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("lexivore-bench-engines-" + std::to_string(::getpid()));
        fs::create_directories(r);
        return r;
    }();
    return root;
}

// An existing folder is returned as it is, so the scan and the bare listing read the same tree for
// a given count, and the files are written only once per run.
fs::path voices_folder(int count) {
    const fs::path root = bench_root() / ("voices-" + std::to_string(count));
    if (fs::exists(root)) return root;
    for (int i = 0; i < count; ++i) {
        std::string name;
        // Writes i as four base-26 letters, lowest digit first: 0 gives aaaa, 26 gives abaa and 27
        // gives bbaa. Names stay distinct up to 26^4 = 456,976 voices.
        for (int n = i; name.size() < 4; n /= 26) name += static_cast<char>('a' + n % 26);
        const fs::path dir = root / ("voice-en-us-" + name + "-low");
        fs::create_directories(dir);
        std::ofstream(dir / "x.onnx") << "model";
        std::ofstream(dir / "x.onnx.json")
            << R"({"audio": {"sample_rate": 22050}, "speaker_id_map": {}, "espeak": {"voice": "en-us"}})";
    }
    return root;
}

void BM_PiperVoiceScan(benchmark::State& state) {
    const fs::path root = voices_folder(static_cast<int>(state.range(0)));
    win32::FakePiperRuntime runtime;
    for (auto _ : state) {
        benchmark::DoNotOptimize(piper::PiperTextToSpeechSystem::load_voices_from_directory(root, runtime));
    }
}
BENCHMARK(BM_PiperVoiceScan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_BareListingReadingJson(benchmark::State& state) {
    const fs::path root = voices_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int rates = 0;
        for (const auto& dir : fs::directory_iterator(root)) {
            for (const auto& f : fs::directory_iterator(dir.path())) {
                // Each voice folder also holds x.onnx, which does not have this ending and is
                // skipped. The sum makes the parsed value count: 1000 voices give 22,050,000,
                // which fits in an int.
                if (!f.path().string().ends_with(".onnx.json")) continue;
                std::ifstream in(f.path());
                rates += nlohmann::json::parse(in)["audio"]["sample_rate"].get<int>();
            }
        }
        benchmark::DoNotOptimize(rates);
    }
}
BENCHMARK(BM_BareListingReadingJson)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PiperStopBlocksCaller(benchmark::State& state) {
    auto out = std::make_shared<lexivore::testing::TestWaveOut>();
    // The test output is installed before the engine is constructed and removed only after the
    // engine has been closed.
    set_wave_out_backend(out);
    const fs::path voices = piper::get_piper_voices_directory();
    fs::create_directories(voices / "voice-en-us-amy-low");
    std::ofstream(voices / "voice-en-us-amy-low" / "x.onnx") << "model";
    std::ofstream(voices / "voice-en-us-amy-low" / "x.onnx.json") << R"({"audio": {"sample_rate": 22050}})";
    PiperSpeechEngine engine;
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
    // Any state other than busy clears the flag. The mutex guards it because this thread reads it
    // in the wait below while the handler may run on another.
    engine.bind(EngineEvent::state_changed, [&](const void*, const EngineEventValue& v) {
        std::lock_guard lock(m);
        busy = std::get<SynthState>(v) == SynthState::busy;
        cv.notify_all();
    });
    SpeechUtterance u;
    for (int i = 0; i < 50; ++i) u.add_text("A sentence that the device holds for a while.");
    for (auto _ : state) {
        state.PauseTiming();
        engine.speak(u);
        {
            // Waiting for busy, with timing paused, makes stop meet an engine that is at work. The
            // inner block releases the mutex before stop is called; the handler locks the same
            // mutex, so holding it would block a state change reported in the meantime.
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return busy; });
        }
        state.ResumeTiming();
        engine.stop();  // the device never plays: the worker waits in playback until released
    }
    // The handler refers to m, cv and busy, which are declared after the engine and so are
    // destroyed before it. Closing here happens while they still exist.
    engine.close();
    set_wave_out_backend(nullptr);
}
BENCHMARK(BM_PiperStopBlocksCaller)->Unit(benchmark::kMicrosecond);

}  // namespace

// A hand-written main is needed because the environment must be set before the benchmarks run and
// the folder removed after them. The first bench_root call, in the line that sets the data folder,
// also creates the directory.
int main(int argc, char** argv) {
    // Before any thread: the data folder of this run only.
    ::setenv("LEXIVORE_TEST_DATA_DIR", (bench_root() / "data").c_str(), 1);
    ::setenv("HOME", (bench_root() / "home").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so
    // leftovers do not change the exit code.
    fs::remove_all(bench_root(), ec);
    return 0;
}
