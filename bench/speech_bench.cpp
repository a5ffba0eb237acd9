// Speech core: SSML conversion of a 1 MB page against libxml2 serialising the same document;
// feed to first sample on SDL's disk driver against a bare SDL_QueueAudio; stop latency of a
// wave player whose producer waits, against the 100 ms wait slice.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lexivore/speechdriver/ssml_converter.h"
#include "lexivore/speechdriver/wave_player.h"

namespace {
using namespace lexivore::speechdriver;
using Clock = std::chrono::steady_clock;

// A 1 MB page as the read-aloud service cuts it: one utterance per paragraph of ~500 bytes,
// a bookmark and the paragraph's sentences.
std::vector<SpeechUtterance> page_utterances() {
    // Only sentence text counts towards the total. The sentence is 57 bytes, so an utterance adds
    // 9 * 57 = 513, and the loop stops after 1950 utterances at 1,000,350 bytes. The & and the
    // angle brackets give both serialisers something to escape.
    std::vector<SpeechUtterance> out;
    const std::string sentence = "The quick brown fox & the <lazy> dog jump over it again. ";
    std::size_t total = 0;
    int n = 0;
    while (total < 1'000'000) {
        SpeechUtterance u;
        u.add_bookmark("eyJwb3MiOjEyMzQ1fQ==" + std::to_string(n++));
        {
            // The inner block limits p to the nine sentences, so its lifetime has ended before the
            // pause is added.
            auto p = u.new_paragraph();
            for (int i = 0; i < 9; ++i) {
                u.add_sentence(sentence);
                total += sentence.size();
            }
        }
        u.add_pause(std::int64_t{300});
        out.push_back(std::move(u));
    }
    return out;
}

void BM_SsmlConverter(benchmark::State& state) {
    // The input is built before the loop, so only conversion is timed. Summing the sizes gives
    // DoNotOptimize a value that depends on every result.
    const auto utterances = page_utterances();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& u : utterances) bytes += ssml_converter.convert(u).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_SsmlConverter)->Unit(benchmark::kMillisecond);

void BM_Libxml2SameDocuments(benchmark::State& state) {
    const auto utterances = page_utterances();
    const auto* ns_href = BAD_CAST "http://www.w3.org/2001/10/synthesis";
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& u : utterances) {
            // One document is built per utterance, to match the one convert call per utterance in
            // BM_SsmlConverter.
            xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
            xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "speak");
            // A null prefix declares the default namespace, so the element names are written
            // without a prefix.
            xmlNewNs(root, ns_href, nullptr);
            xmlNewProp(root, BAD_CAST "version", BAD_CAST "1.0");
            xmlDocSetRootElement(doc, root);
            // This is the insertion point. A paragraph start moves it into the new p node and a
            // paragraph end moves it back up, so an utterance from page_utterances becomes speak
            // with the children mark, p (holding nine s nodes) and break.
            xmlNodePtr parent = root;
            for (const auto& e : u) {
                switch (e.kind) {
                    case SpeechElementKind::bookmark:
                        xmlNewProp(xmlNewChild(parent, nullptr, BAD_CAST "mark", nullptr),
                                   BAD_CAST "name", BAD_CAST e.text().c_str());
                        break;
                    case SpeechElementKind::start_paragraph:
                        parent = xmlNewChild(parent, nullptr, BAD_CAST "p", nullptr);
                        break;
                    case SpeechElementKind::end_paragraph:
                        parent = parent->parent;
                        break;
                    case SpeechElementKind::sentence:
                        // xmlNewTextChild escapes its content. xmlNewChild would read the & in the
                        // sentence as the start of an entity reference, so the two calls are not
                        // interchangeable here.
                        xmlNewTextChild(parent, nullptr, BAD_CAST "s", BAD_CAST e.text().c_str());
                        break;
                    case SpeechElementKind::pause:
                        // The length is a literal and is not read from the element. It has to stay
                        // equal to the 300 that page_utterances passes to add_pause for the
                        // documents to match.
                        xmlNewProp(xmlNewChild(parent, nullptr, BAD_CAST "break", nullptr),
                                   BAD_CAST "time", BAD_CAST "300ms");
                        break;
                    default:
                        break;
                }
            }
            xmlChar* out = nullptr;
            int size = 0;
            // libxml2 allocates the buffer and the caller owns it, hence xmlFree. xmlFreeDoc then
            // releases the whole tree, including the root attached above.
            xmlDocDumpMemory(doc, &out, &size);
            bytes += static_cast<std::size_t>(size);
            xmlFree(out);
            xmlFreeDoc(doc);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Libxml2SameDocuments)->Unit(benchmark::kMillisecond);

// SDL reads the driver name from the environment when its audio subsystem starts, so this must run
// before a player or device is created. The disk driver then writes the raw samples to this file
// instead of playing them.
std::filesystem::path capture_file() {
    static const std::filesystem::path file = [] {
        auto p = std::filesystem::temp_directory_path() /
                 ("speech_bench_" + std::to_string(::getpid()) + ".raw");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", p.c_str(), 1);
        return p;
    }();
    return file;
}

// A file that does not exist yet counts as zero bytes, so polling can begin before the driver has
// created it.
off_t bytes_on_disk(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

// From the call to the first bytes the disk driver writes.
template <class Feed>
double first_sample_seconds(Feed&& feed) {
    const auto file = capture_file();
    // The size is taken just before the clock starts, and the wait ends only when the file grows
    // beyond it, so output from before the call is not counted. Polling every 100 microseconds
    // limits the resolution to about that.
    const off_t before = bytes_on_disk(file);
    const auto start = Clock::now();
    feed();
    while (bytes_on_disk(file) <= before)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 22050 samples of 2 bytes, divided by 10, is 4410 bytes. Every 16-bit sample is 0x1010, so the
// chunk is not silence.
const std::string kChunk(22050 * 2 / 10, '\x10');  // 100 ms

void BM_WavePlayerFeedToFirstSample(benchmark::State& state) {
    capture_file();
    for (auto _ : state) {
        // One channel, 22050 Hz and 16 bits match the layout of kChunk. Construction and stop lie
        // outside the interval that first_sample_seconds measures.
        WavePlayer player(1, 22050, 16);
        state.SetIterationTime(first_sample_seconds([&] { player.feed(kChunk); }));
        player.stop();
    }
}
BENCHMARK(BM_WavePlayerFeedToFirstSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_BareSdlQueueToFirstSample(benchmark::State& state) {
    capture_file();
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    for (auto _ : state) {
        // Zero initialisation leaves the callback null, which is what makes SDL accept
        // SDL_QueueAudio on this device. The 512-sample buffer lasts about 23 ms at 22050 Hz.
        SDL_AudioSpec want{};
        want.freq = 22050;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = 512;
        const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        state.SetIterationTime(first_sample_seconds([&] {
            // SDL opens a device paused. Queueing before unpausing means the data is already there
            // when playback starts.
            SDL_QueueAudio(dev, kChunk.data(), static_cast<Uint32>(kChunk.size()));
            SDL_PauseAudioDevice(dev, 0);
        }));
        SDL_CloseAudioDevice(dev);
    }
}
BENCHMARK(BM_BareSdlQueueToFirstSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The producer waits in feed for a chunk that takes a second to play; stop releases it.
void BM_StopLatency(benchmark::State& state) {
    capture_file();
    const std::string second(22050 * 2, '\x10');
    for (auto _ : state) {
        WavePlayer player(1, 22050, 16);
        std::atomic<bool> waiting{false};
        // A plain variable is enough: the producer writes it before it ends, and this thread reads
        // it only after join, which orders the two.
        Clock::time_point returned;
        std::thread producer([&] {
            player.feed(second);
            waiting = true;
            player.feed(second);
            returned = Clock::now();
        });
        while (!waiting) std::this_thread::sleep_for(std::chrono::microseconds(100));
        // The flag is set just before the second feed, not inside it. The 20 ms give the producer
        // time to enter that call and begin waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        player.stop();
        producer.join();
        // The interval ends when feed returns in the producer thread, so it measures how soon the
        // waiting thread is released, not how long stop itself takes.
        state.SetIterationTime(std::chrono::duration<double>(returned - start).count());
    }
    // Reported beside the timing so that the latency can be read against the wait slice.
    state.counters["slice_ms"] = WavePlayer::_waveout_event_wait_ms;
}
BENCHMARK(BM_StopLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
