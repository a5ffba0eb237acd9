// Reading aloud: Play to first sample on SDL's disk driver against `espeak-ng --stdout` on the
// same paragraph; Stop to silence; speak_page on a 1 MB single-page text against TextInfo alone.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "lexivore/speechdriver/espeak_binding.h"
#include "lexivore/speechdriver/espeak_engine.h"
#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/speechdriver/read_aloud.h"
#include "support/fake_view.h"

// Passed to posix_spawnp so the child gets this process's environment. It must be declared at
// global scope, since it names the C library's variable.
extern char** environ;

namespace {
using namespace lexivore;
using namespace lexivore::speechdriver;
using Clock = std::chrono::steady_clock;

// Spoken by both the engine and the espeak-ng program, so that the first-sample times refer to the
// same text.
const char* kParagraph =
    "Reading aloud starts with the first sentence of the paragraph, and the listener should hear it "
    "as soon as possible after pressing the key.";

// Picks the file that receives the audio and points SDL at it through the environment. SDL reads
// these variables when it opens audio, so the first call must come before that; later calls only
// return the path. The process id keeps simultaneous runs apart.
std::filesystem::path capture() {
    static const std::filesystem::path file = [] {
        auto p = std::filesystem::temp_directory_path() / ("read_aloud_bench_" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", p.c_str(), 1);
        return p;
    }();
    return file;
}

off_t size_of(const std::filesystem::path& p) {
    struct stat st {};
    // A file that doesn't exist yet counts as empty, which is the case before the driver has
    // opened it.
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

ESpeakSpeechEngine& engine() {
    // Called for its side effect: the SDL variables must be set before the engine is constructed.
    capture();
    static auto* e = new ESpeakSpeechEngine();
    return *e;
}

// The disk driver writes silence while nothing is queued: speech is the first non-zero byte.
std::optional<off_t> last_sound_after(off_t offset, bool first) {
    std::ifstream in(capture(), std::ios::binary);
    in.seekg(offset);
    std::optional<off_t> found;
    off_t at = offset;
    char buffer[8192];
    // The last block is usually short: read() then fails, but gcount() still tells how much
    // arrived. With 10000 bytes left, the passes see 8192 and 1808 bytes, and the next one gets 0
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i, ++at) {
            if (buffer[i] != 0) {
                found = at;
                // With first set, the search stops at the start of the sound; otherwise it goes on
                // and each hit replaces the former, leaving the last one.
                if (first) return found;
            }
        }
    }
    return found;
}

// File size alone would prove nothing, as silence makes the file grow too, so this polls for a
// non-zero byte from the given offset on. The pause between polls limits the precision to roughly
// half a millisecond.
void wait_growth(off_t before) {
    while (!last_sound_after(before, true)) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void BM_PlayToFirstSample(benchmark::State& state) {
    auto& e = engine();
    for (auto _ : state) {
        // Ends the speech of the previous iteration and gives it 50 ms to drain before the size is
        // taken. Left-over samples behind that offset would be mistaken for the new utterance's
        // first sound.
        e.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const off_t before = size_of(capture());
        SpeechUtterance u;
        u.add_text(kParagraph);
        const auto start = Clock::now();
        e.speak(u);
        wait_growth(before);
        // Only the span from speak() to the first sound is reported; the stop and the pause above
        // stay out because of UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    e.stop();
}
BENCHMARK(BM_PlayToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EspeakNgStdoutFirstByte(benchmark::State& state) {
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) state.SkipWithError("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, and its copy of the read
        // end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char* argv[] = {"espeak-ng", "--stdout", kParagraph, nullptr};
        pid_t pid = 0;
        // Taken before the spawn, so the time includes starting the process.
        const auto start = Clock::now();
        if (posix_spawnp(&pid, "espeak-ng", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("espeak-ng is not installed");
            break;
        }
        ::close(fds[1]);
        char byte;
        // Blocks until the program has written something. The parent's own write end is closed by
        // now; otherwise neither this read nor the draining loop below could see the end of the
        // output.
        const auto got = ::read(fds[0], &byte, 1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(got);
        char sink[65536];
        // Reads the rest so the child can finish writing and exit; with a full pipe and no reader
        // progress, waitpid would wait forever.
        while (::read(fds[0], sink, sizeof sink) > 0) {
        }
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
    }
}
BENCHMARK(BM_EspeakNgStdoutFirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From Stop to the last byte the disk driver writes.
void BM_StopToSilence(benchmark::State& state) {
    auto& e = engine();
    for (auto _ : state) {
        SpeechUtterance u;
        // The paragraph is spoken twice, so that there is still speech left when the stop comes.
        u.add_text(std::string(kParagraph) + " " + kParagraph);
        e.speak(u);
        wait_growth(size_of(capture()));
        // Stops in the middle of running speech rather than at its very first sample.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const off_t at_stop = size_of(capture());
        e.stop();
        // Leaves the driver time to write whatever was still on its way before the file is
        // searched.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Audio written after the stop, as time (the driver writes in real time).
        const auto last = last_sound_after(at_stop, false);
        // No sound after the stop counts as zero; otherwise it is the distance to the last
        // non-zero byte.
        const double bytes = last ? static_cast<double>(*last - at_stop) : 0.0;
        // Two bytes per sample turn the distance into seconds: at a rate of 22050, 4410 bytes are
        // 0.1 s.
        state.SetIterationTime(bytes / (2.0 * _espeak::sample_rate()));
    }
}
BENCHMARK(BM_StopToSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The smallest document the controller can read from: one page that both begins and ends its only
// section. go_to_next returns false, so there is never a further page to move to.
struct OnePage : ReadAloudDocument {
    bool has_document() override { return true; }
    std::size_t page_index() override { return 0; }
    std::size_t page_count() override { return 1; }
    bool is_single_page() override { return true; }
    std::string language() override { return "en"; }
    std::shared_ptr<document::Section> page_section() override { return root; }
    bool page_is_first_of_section() override { return true; }
    bool page_is_last_of_section() override { return true; }
    std::shared_ptr<document::Section> section_at(std::size_t) override { return root; }
    bool go_to_next() override { return false; }
    std::shared_ptr<document::Section> root = document::Section::create("Book");
};

std::u32string megabyte_page() {
    std::u32string text;
    const std::u32string line = U"A sentence of the page, and another one. Then a third sentence follows here.\n";
    while (text.size() < 1'000'000) text += line;
    return text;
}

void BM_SpeakPageOneMegabyte(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("read_aloud_bench_conf_" + std::to_string(::getpid()));
    auto spec = config::base_spec();
    // The speech options are merged in before the provider is built from the spec, ahead of the
    // set() call below.
    spec.merge(tts_config_spec());
    auto conf = std::make_shared<config::ConfigProvider>(dir / "lexivore.ini", config::ConfigAccess::ReadWrite, spec);
    conf->set("speech", "engine", std::string("bench"));
    // The name "bench" ties together the setting, this script, the engine class and the log; all
    // of them must match.
    fake_engine_script("bench").auto_play = false;
    TTSConfigManager manager(conf, dir / "voice_profiles");
    testing::FakeView view;
    view.content = megabyte_page();
    OnePage doc;
    // The final callback discards the function it is handed, so work the controller passes to it
    // never runs here. The view, document, manager and configuration are declared earlier and so
    // outlive the controller.
    ReadAloudController tts(view, doc, manager, *conf, {fake_engine_class("bench")}, [](std::function<void()>) {});
    tts.initialize_engine();
    for (auto _ : state) {
        tts.speak_page(0);
        benchmark::DoNotOptimize(tts.utterance_queue().size());
        // Takes the engine's log after each pass, within the timed loop.
        take_fake_engine_log("bench");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpeakPageOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextInfoAloneOneMegabyte(benchmark::State& state) {
    const auto text = megabyte_page();
    for (auto _ : state) {
        // Built anew in every iteration, so the analysis of the text is part of the time, as the
        // baseline for BM_SpeakPageOneMegabyte.
        structured_text::TextInfo info(text, 0, "en");
        std::size_t sentences = 0;
        // Splits every paragraph and adds up the sentences, which gives DoNotOptimize a value that
        // depends on all of the work.
        for (const auto& [paragraph, range] : info.paragraphs()) sentences += info.split_sentences(paragraph).size();
        benchmark::DoNotOptimize(sentences);
    }
}
BENCHMARK(BM_TextInfoAloneOneMegabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The shared engine is never deleted, so eSpeak is shut down here explicitly, before the
    // capture file is removed.
    _espeak::terminate_espeak();
    // If a filter skipped the audio benchmarks the file may not exist; remove() then just returns
    // false.
    std::filesystem::remove(capture());
    return 0;
}
