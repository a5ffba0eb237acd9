// Opening EPUB books. Without arguments: Google Benchmark over a generated book, cold (the
// joined HTML built) and warm (taken from the cache), and MuPDF's text of the whole book in the
// same process. For whole-process comparisons (bench/epub_peers.sh runs them under hyperfine):
//   epub_bench --make-fixture FILE MB    writes a book of about MB megabytes of text
//   epub_bench --run startup             only starts
//   epub_bench --run cold FILE           opens FILE with its cache entry removed first
//   epub_bench --run warm FILE           opens FILE (its cache entry made first when missing)
// The cache goes to a folder of its own below the temporary folder, never the user's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/formats/fitz_support.h"
#include "lexivore/paths.h"
#include "unit/documents/epub_fixtures.h"

namespace {

using lexivore::document::DocumentUri;
using lexivore::document::formats::EPUB_CACHE_FOLDER;
using lexivore::document::formats::EpubDocument;
namespace epub = lexivore::testing::epub;

// Chapters of prose with headings, emphasis, ids and links to other chapters, like a novel
// with notes.
epub::Book make_book(int megabytes) {
    static constexpr std::string_view kWords[] = {
        "the", "reader", "opens", "the", "book", "and", "follows", "its", "story", "through", "long", "chapters",
        "while", "rain", "falls", "on", "a", "quiet", "town", "of", "old", "houses", "where", "every", "door",
        "holds", "a", "secret", "worth", "telling"};
    epub::Book book;
    book.metadata = "<dc:title>Benchmark Novel</dc:title><dc:language>en</dc:language>"
                    "<dc:creator>Bench Writer</dc:creator><dc:date>2020-01-02</dc:date>";
    const std::size_t target = static_cast<std::size_t>(megabytes) << 20;
    const int chapters = std::max(1, megabytes * 25);
    const std::size_t per_chapter = target / static_cast<std::size_t>(chapters);
    unsigned seed = 1;
    for (int c = 1; c <= chapters; ++c) {
        std::string body = fmt::format("<h1 id=\"c{}\">Chapter {}</h1>", c, c);
        std::size_t written = 0;
        int paragraph = 0;
        while (written < per_chapter) {
            if (paragraph % 12 == 0) body += fmt::format("<h2 id=\"s{}-{}\">Part {}</h2>", c, paragraph, paragraph / 12 + 1);
            std::string text;
            for (int w = 0; w < 90; ++w) {
                seed = seed * 1103515245 + 12345;
                const std::string_view word = kWords[(seed >> 16) % std::size(kWords)];
                text += (w % 17 == 5) ? fmt::format("<em>{}</em> ", word) : std::string(word) + " ";
            }
            body += fmt::format("<p id=\"p{}-{}\">{}<a href=\"ch{}.xhtml#c{}\">see chapter {}</a></p>\n", c, paragraph,
                                text, c % chapters + 1, c % chapters + 1, c % chapters + 1);
            written += text.size();
            ++paragraph;
        }
        const std::string href = fmt::format("ch{}.xhtml", c);
        book.chapters.push_back({fmt::format("ch{}", c), href, "", epub::xhtml(fmt::format("Chapter {}", c), body)});
        book.toc.push_back({fmt::format("Chapter {}", c), href + fmt::format("#c{}", c), {}});
    }
    return book;
}

std::filesystem::path fixture() {
    const auto path = std::filesystem::temp_directory_path() / "lexivore-epub-bench-4mb.epub";
    if (!std::filesystem::exists(path)) epub::make_epub(path, make_book(4));
    return path;
}

// A cold open: nothing cached for any book.
void forget() { std::filesystem::remove_all(lexivore::home_data_path(EPUB_CACHE_FOLDER)); }

std::size_t open_book(const std::filesystem::path& path) {
    auto doc = std::make_shared<EpubDocument>(DocumentUri("epub", path.string()));
    doc->read();
    return doc->get_content().size() + doc->toc_tree()->size();
}

void BM_ColdOpen(benchmark::State& state) {
    const auto path = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        forget();
        state.ResumeTiming();
        benchmark::DoNotOptimize(open_book(path));
    }
}
BENCHMARK(BM_ColdOpen)->Unit(benchmark::kMillisecond);

void BM_WarmOpen(benchmark::State& state) {
    const auto path = fixture();
    open_book(path);
    for (auto _ : state) benchmark::DoNotOptimize(open_book(path));
}
BENCHMARK(BM_WarmOpen)->Unit(benchmark::kMillisecond);

// A book without cover image: MuPDF draws the first page, laying out the first chapter only.
void BM_CoverFromFirstPage(benchmark::State& state) {
    const auto path = fixture();
    auto doc = std::make_shared<EpubDocument>(DocumentUri("epub", path.string()));
    doc->read();
    for (auto _ : state) benchmark::DoNotOptimize(doc->get_cover_image());
}
BENCHMARK(BM_CoverFromFirstPage)->Unit(benchmark::kMillisecond);

// What "mutool draw -F txt" does: lay the whole book out and take every page's text.
void BM_Peer_MupdfAllText(benchmark::State& state) {
    using lexivore::document::fitz_call;
    const std::string path = fixture().string();
    for (auto _ : state) {
        lexivore::document::FitzHandle handle;
        handle.document = fitz_call(handle.ctx(), [&](fz_context* c) { return fz_open_document(c, path.c_str()); });
        fz_document* document = handle.document;
        const int pages = fitz_call(handle.ctx(), [&](fz_context* c) { return fz_count_pages(c, document); });
        for (int i = 0; i < pages; ++i) {
            fitz_call(handle.ctx(), [&](fz_context* c) {
                fz_drop_stext_page(c, fz_new_stext_page_from_page_number(c, document, i, nullptr));
            });
        }
    }
}
BENCHMARK(BM_Peer_MupdfAllText)->Unit(benchmark::kMillisecond);

// Books of 1,000, 10,000 and 100,000 short chapters, each in the spine and the outline: the
// open (cold) should grow about linearly with the spine.
std::filesystem::path spine_fixture(int chapters) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("lexivore-epub-bench-spine-{}.epub", chapters);
    if (std::filesystem::exists(path)) return path;
    epub::Book book;
    for (int c = 1; c <= chapters; ++c) {
        const std::string href = fmt::format("ch{}.xhtml", c);
        book.chapters.push_back({fmt::format("ch{}", c), href, "",
                                 epub::xhtml(fmt::format("Chapter {}", c), fmt::format("<p>Chapter {} text.</p>", c))});
        book.toc.push_back({fmt::format("Chapter {}", c), href, {}});
    }
    // Listed in the reverse of the manifest: the chapters are placed by the spine.
    for (int c = chapters; c >= 1; --c) book.spine_order.push_back(fmt::format("ch{}", c));
    return epub::make_epub(path, book);
}

void BM_ColdOpenBySpineItems(benchmark::State& state) {
    const auto path = spine_fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        forget();
        state.ResumeTiming();
        benchmark::DoNotOptimize(open_book(path));
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ColdOpenBySpineItems)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2);

int run(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "--make-fixture") {
        epub::make_epub(args[1], make_book(args.size() > 2 ? std::stoi(args[2]) : 4));
        return 0;
    }
    if (args.size() < 2 || args[0] != "--run") return -1;
    if (args[1] == "startup") return 0;
    if (args.size() < 3) return -1;
    const std::filesystem::path path = args[2];
    if (args[1] == "cold") forget();
    else if (args[1] != "warm") return -1;
    return open_book(path) > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the cache lives in a folder of the benchmark's own.
    const auto home = std::filesystem::temp_directory_path() / "lexivore-epub-bench-home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    if (argc > 1 && std::string_view(argv[1]).starts_with("--") && !std::string_view(argv[1]).starts_with("--benchmark")) {
        const int code = run(std::vector<std::string>(argv + 1, argv + argc));
        if (code < 0) std::fprintf(stderr, "usage: see the head of bench/epub_bench.cpp\n");
        return code < 0 ? 2 : code;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
