// Throughput of in-document search, the content hash (against b3sum) and sentence splitting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lexivore/document/content_hash.h"
#include "lexivore/document/search.h"
#include "lexivore/structured_text/sentcut.h"
#include "lexivore/utils/text.h"

namespace {

using namespace lexivore;

// Pseudo-English prose with some accented words, sentences and line breaks.
const std::u32string& sample_text() {
    // Built on first use and shared by the search and sentence benchmarks. The size is counted in
    // UTF-8 while building, and the text is then converted to UTF-32, which takes nearly four
    // times the memory.
    static const std::u32string text = [] {
        // "Mr." puts a full stop inside sentences, so a splitter cannot simply cut at every one.
        const char* words[] = {"the", "reader", "opens", "a", "book", "and", "listens", "to", "every", "page",
                               "café", "naïve", "chapter", "Mr.", "Smith", "wrote", "letters", "quietly", "over",
                               "many", "years", "while", "rain", "fell"};
        // The standard fixes this generator's output, so the same seed gives the same text, and
        // the hit and sentence counts can be compared between runs.
        std::mt19937 random(42);
        std::string out;
        while (out.size() < 8 * 1024 * 1024) {
            // Gives 5 to 19 words a sentence.
            const int length = 5 + static_cast<int>(random() % 15);
            for (int i = 0; i < length; ++i) {
                if (i) out += ' ';
                out += words[random() % std::size(words)];
            }
            out += random() % 4 == 0 ? ".\n" : ". ";
        }
        return utils::utf8_to_utf32(out);
    }();
    return text;
}

// Keeps the size of the first text it is given and returns it for any later one, so it may only be
// called with sample_text(). This saves converting 8 MiB again for each benchmark.
std::size_t utf8_size(const std::u32string& text) {
    static const std::size_t size = utils::utf32_to_utf8(text).size();
    return size;
}

void run_search(benchmark::State& state, const document::SearchRequest& request) {
    const auto& text = sample_text();
    // The pattern is built once, outside the timed loop, so only the searching is measured.
    const document::SearchPattern pattern(request);
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto found = pattern.find_all(text);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    // The rate counts UTF-8 bytes although the search reads UTF-32, so it is lower than the rate
    // at which memory is read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8_size(text)));
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchPlain(benchmark::State& state) { run_search(state, {.term = "quietly over"}); }
// No other word in the list contains "book", so whole_word costs checking time here without
// removing hits.
void BM_SearchPlainWholeWord(benchmark::State& state) { run_search(state, {.term = "book", .whole_word = true}); }
void BM_SearchRegex(benchmark::State& state) {
    // From the word list only "letters" followed by "quietly" can match: no other word ends in
    // "ers", and no other in "ly". The words must be in one sentence, as a full stop breaks the
    // match.
    run_search(state, {.term = "\\b\\w+ers\\s+\\w+ly\\b", .is_regex = true});
}

// Search with excerpts for every hit, as a search of one page does.
void BM_SearchTextWithExcerpts(benchmark::State& state) {
    const auto& text = sample_text();
    const document::SearchPattern pattern({.term = "naïve chapter"});
    for (auto _ : state) {
        auto results = document::search_text(pattern, text, 0, "");
        benchmark::DoNotOptimize(results.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8_size(text)));
}

const std::string& hash_input() {
    static const std::string bytes = [] {
        std::string out(64 * 1024 * 1024, '\0');
        std::mt19937_64 random(7);
        // The bound stops before a partial write. 64 MiB is a multiple of 8, so all of it is
        // filled; another size would leave up to 7 zero bytes at the end.
        for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
            const auto v = random();
            std::memcpy(out.data() + i, &v, 8);
        }
        return out;
    }();
    return bytes;
}

void BM_Blake3(benchmark::State& state) {
    const auto& bytes = hash_input();
    for (auto _ : state) benchmark::DoNotOptimize(document::blake3_hex(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The same bytes through Debian's b3sum (process start included), single- and multi-threaded.
void BM_B3sum(benchmark::State& state) {
    const auto& bytes = hash_input();
    const auto file = std::filesystem::temp_directory_path() / "lexivore_bench_b3sum.bin";
    {
        // The enclosing block closes the stream, so the whole file is written before b3sum reads
        // it.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The argument 1 limits b3sum to one thread; 0 leaves the choice to b3sum. --no-names makes it
    // print the digest alone.
    const std::string command = std::string("b3sum --no-names ") + (state.range(0) == 1 ? "--num-threads 1 " : "") +
                                file.string();
    const std::string expected = document::blake3_hex(bytes);
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        char digest[80] = {};
        // Reads the 64 hex digits of a 256-bit digest and leaves the line break. A failed popen
        // gives n = 0 and ends up in the error below.
        const std::size_t n = pipe ? fread(digest, 1, 64, pipe) : 0;
        if (pipe) pclose(pipe);
        // Checked in every round, so a time is reported only when both sides computed the same
        // hash.
        if (n != 64 || expected.compare(0, 64, digest, 64) != 0) state.SkipWithError("b3sum disagrees");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    std::filesystem::remove(file);
}

void BM_SentenceSplitting(benchmark::State& state) {
    const auto& text = sample_text();
    std::size_t sentences = 0;
    for (auto _ : state) {
        const auto spans = structured_text::sentcut::sentence_spans("en", text);
        sentences = spans.size();
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8_size(text)));
    state.counters["sentences"] = static_cast<double>(sentences);
}

}  // namespace

BENCHMARK(BM_SearchPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlainWholeWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRegex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTextWithExcerpts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blake3)->UseRealTime()->Unit(benchmark::kMillisecond);
// b3sum works in a child process, whose CPU time is not counted for this one, so only the wall
// clock shows its cost. BM_Blake3 uses the same clock to be comparable.
BENCHMARK(BM_B3sum)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SentenceSplitting)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
