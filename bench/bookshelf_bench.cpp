// Bookshelf index: pages indexed per second, and query latency (rare, common, prefix, phrase,
// title; with and without snippets) over 10k and 100k pages. bench/bookshelf_peers.sh runs the
// same SQL in the sqlite3 shell, and recoll over the same corpus, for the ratios.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/bookshelf/bookshelf_models.h"

namespace bs = lexivore::bookshelf;
namespace fs = std::filesystem;

namespace {

constexpr int kPagesPerDocument = 100;

// A page of 200 words from a 5,000-word vocabulary (Zipf-like), plus a rare word every 1,000
// pages, so "common" and "rare" mean the same at every size.
std::string page_text(std::mt19937& random, int page) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 5000; ++i) out.push_back("w" + std::to_string(i) + "ord");
        return out;
    }();
    std::string text;
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 200; ++i) {
        const int index = static_cast<int>(std::pow(u(random), 3) * words.size());
        text += words[std::min<std::size_t>(index, words.size() - 1)] + " ";
    }
    if (page % 1000 == 0) text += "xylophone";
    return text;
}

fs::path corpus_file(int pages) {
    const char* out = std::getenv("LEXIVORE_BENCH_DIR");
    const fs::path dir = out ? fs::path(out) : fs::temp_directory_path() / "lexivore-bookshelf-bench";
    fs::create_directories(dir);
    return dir / ("shelf-" + std::to_string(pages) + ".sqlite");
}

// Builds (once per size) a shelf of `pages` pages in documents of 100 pages.
void build_shelf(int pages) {
    const fs::path file = corpus_file(pages);
    bs::set_bookshelf_database_file(file);
    if (fs::exists(file)) return;
    bs::create_all();
    std::mt19937 random(42);
    for (int d = 0; d < pages / kPagesPerDocument; ++d) {
        std::vector<std::string> texts;
        for (int p = 0; p < kPagesPerDocument; ++p) texts.push_back(page_text(random, d * kPagesPerDocument + p));
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            bs::Document doc;
            doc.uri = lexivore::document::DocumentUri("txt", "/bench/doc" + std::to_string(d) + ".txt");
            doc.title = "Document w" + std::to_string(d % 5000) + "ord number " + std::to_string(d);
            doc.format_id = bs::Format::get_or_create(db, "txt");
            doc.save(db);
            bs::Page::insert_pages(db, doc.id, texts);
            bs::DocumentFTSIndex::add_document_to_search_index(db, doc.id);
        });
    }
    bs::DocumentFTSIndex::optimize();
}

void BM_IndexPages(benchmark::State& state) {
    const fs::path file = corpus_file(-1);
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int p = 0; p < kPagesPerDocument; ++p) texts.push_back(page_text(random, p));
    fs::remove(file);
    bs::set_bookshelf_database_file(file);
    bs::create_all();
    int n = 0;
    for (auto _ : state) {
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            bs::Document doc;
            doc.uri = lexivore::document::DocumentUri("txt", "/bench/i" + std::to_string(n++));
            doc.title = "t";
            doc.format_id = bs::Format::get_or_create(db, "txt");
            doc.save(db);
            bs::Page::insert_pages(db, doc.id, texts);
            bs::DocumentFTSIndex::add_document_to_search_index(db, doc.id);
        });
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPagesPerDocument), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IndexPages)->Unit(benchmark::kMillisecond);

const std::map<int, std::pair<std::string, std::string>> kQueries = {
    {0, {"rare", "xylophone"}},     {1, {"common", "w1ord"}},   {2, {"prefix", "w12*"}},
    {3, {"phrase", "\"w0ord w0ord\""}}, {4, {"title", "w7ord"}},
};

void BM_Search(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const auto& [name, term] = kQueries.at(static_cast<int>(state.range(1)));
    const bool snippets = state.range(2) != 0;
    build_shelf(pages);
    state.SetLabel(name + (snippets ? " snippets" : " plain"));
    auto& db = bs::bookshelf_connection();
    const std::string column = name == "title" ? "document_title" : "content";
    for (auto _ : state) {
        if (snippets) {
            benchmark::DoNotOptimize(bs::DocumentFTSIndex::perform_search(db, column, term));
        } else {
            SQLite::Statement q(db, "SELECT rowid, page_number, document_id, document_title FROM document_fts_index "
                                    "WHERE " + column + " MATCH ? ORDER BY bm25(document_fts_index)");
            q.bind(1, term);
            int rows = 0;
            while (q.executeStep()) ++rows;
            benchmark::DoNotOptimize(rows);
        }
    }
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_CreateAllOnExistingShelf(benchmark::State& state) {
    build_shelf(100000);
    for (auto _ : state) bs::create_all();
}
BENCHMARK(BM_CreateAllOnExistingShelf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
