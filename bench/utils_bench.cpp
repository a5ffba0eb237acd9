// Throughput of the text helpers that run over whole pages or books.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "lexivore/utils/text.h"
#include "lexivore/utils/text_cleanup.h"
#include "lexivore/utils/urls.h"

namespace {

using namespace lexivore::utils;

constexpr std::size_t kProseBytes = 100 * 1000 * 1000;

const char* const kSentences[] = {
    "The river ran quietly past the old mill, where nobody had worked for years. ",
    "She opened the letter, read it twice, and put it back in the drawer. ",
    "\xC2\xAB" "Caf\xC3\xA9 au lait,\xC2\xBB he said \xE2\x80\x94 and nothing more. ",
    "Chapter headings were set in small capitals, as was the custom then. ",
};
const char* const kBreaks[] = {"\n", "\n\n", "\n\n\n", "\r\n", "\r\n\r\n", "\n\n\n\n\n"};

// Prose of about `bytes` UTF-8 bytes: paragraphs of a few sentences split by line-break runs,
// with a URL in every `url_every`-th paragraph (0: none).
std::string make_prose(std::size_t bytes, std::size_t url_every, unsigned seed) {
    std::mt19937 engine(seed);
    std::string text;
    text.reserve(bytes + 256);
    for (std::size_t paragraph = 0; text.size() < bytes; ++paragraph) {
        for (unsigned i = 0, n = 2 + engine() % 4; i < n; ++i) {
            text += kSentences[engine() % std::size(kSentences)];
        }
        if (url_every != 0 && paragraph % url_every == 0) {
            text += "See https://example.org/articles/" + std::to_string(paragraph) +
                    "_(notes). Or www.example.com. ";
        }
        text += kBreaks[engine() % std::size(kBreaks)];
    }
    return text;
}

// Each round cleans a fresh copy (copied outside the timing), as a page is cleaned once.
template <class Text>
void clean_copies(benchmark::State& state, const Text& original, std::size_t utf8_bytes) {
    Text text;
    for (auto _ : state) {
        state.PauseTiming();
        text = original;
        state.ResumeTiming();
        text = remove_excess_blank_lines(std::move(text));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8_bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * original.size()));
}

// Bytes are those of the UTF-8 prose (100 MB); items are the code units of the text cleaned.
void BM_RemoveExcessBlankLines_UTF32(benchmark::State& state) {
    const std::string prose = make_prose(kProseBytes, 0, 1);
    clean_copies(state, utf8_to_utf32(prose), prose.size());
}
BENCHMARK(BM_RemoveExcessBlankLines_UTF32)->Unit(benchmark::kMillisecond);

void BM_RemoveExcessBlankLines_UTF8(benchmark::State& state) {
    const std::string prose = make_prose(kProseBytes, 0, 1);
    clean_copies(state, prose, prose.size());
}
BENCHMARK(BM_RemoveExcessBlankLines_UTF8)->Unit(benchmark::kMillisecond);

// Pages of about 1 MB with a URL every 8 paragraphs; six distinct pages, so that the cache of
// five never answers.
std::vector<std::u32string> url_pages() {
    std::vector<std::u32string> pages;
    for (unsigned seed = 0; seed < 6; ++seed) {
        pages.push_back(utf8_to_utf32(make_prose(1000 * 1000, 8, seed + 10)));
    }
    return pages;
}

void BM_GetUrlSpans_Uncached(benchmark::State& state) {
    const auto pages = url_pages();
    std::size_t i = 0, chars = 0, urls = 0;
    for (auto _ : state) {
        const auto& page = pages[i++ % pages.size()];
        const auto spans = get_url_spans(page);
        chars += page.size();
        urls += spans.size();
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(chars));
    state.counters["urls_per_page"] = static_cast<double>(urls) / state.iterations();
}
BENCHMARK(BM_GetUrlSpans_Uncached)->Unit(benchmark::kMillisecond);

void BM_GetUrlSpans_Cached(benchmark::State& state) {
    const auto pages = url_pages();
    for (auto _ : state) {
        const auto spans = get_url_spans(pages[0]);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pages[0].size()));
}
BENCHMARK(BM_GetUrlSpans_Cached)->Unit(benchmark::kMillisecond);

// Hostile text: a 100k-character run of "a." (a domain start at every other character).
void BM_FindUrlSpans_Hostile(benchmark::State& state) {
    std::u32string text;
    for (int i = 0; i < 50000; ++i) text += U"a.";
    for (auto _ : state) {
        const auto spans = find_url_spans(text);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindUrlSpans_Hostile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
