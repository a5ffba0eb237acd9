// Bookshelf index: pages indexed per second, and query latency (rare, common, prefix, phrase,
// title; with and without snippets) over 10k and 100k pages. bench/bookshelf_peers.sh runs the
// same SQL in the sqlite3 shell, and recoll over the same corpus, for the ratios.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "epub_fixtures.h"
#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/bookshelf/bookshelf_executor.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/paths.h"

namespace bs = lexivore::bookshelf;
namespace fs = std::filesystem;

namespace {

// Also the size of one write: each document is stored and indexed in a transaction of its own.
constexpr int kPagesPerDocument = 100;

// A page of 200 words from a 5,000-word vocabulary (Zipf-like), plus a rare word every 1,000
// pages, so "common" and "rare" mean the same at every size.
std::string page_text(std::mt19937& random, int page) {
    // Built on the first call and shared by later ones, so making the words "w0ord" to "w4999ord"
    // is not repeated for every page.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 5000; ++i) out.push_back("w" + std::to_string(i) + "ord");
        return out;
    }();
    std::string text;
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 200; ++i) {
        // Cubing a uniform number pushes it towards 0, so low word numbers are frequent. Word 0 is
        // chosen when u is below about 0.058, the cube root of 1/5000, which gives roughly 12 uses
        // per page; word 1 comes up about 3 times.
        const int index = static_cast<int>(std::pow(u(random), 3) * words.size());
        // The clamp keeps the index inside the vocabulary even if the multiplication rounds up to
        // 5000.
        text += words[std::min<std::size_t>(index, words.size() - 1)] + " ";
    }
    // Pages 0, 1000, 2000 and so on get the word, so a shelf of 10,000 pages holds it 10 times and
    // one of 100,000 pages 100 times.
    if (page % 1000 == 0) text += "xylophone";
    return text;
}

// The page count becomes part of the name, as in shelf-10000.sqlite. Benchmarks that need a
// scratch file pass a negative number, which cannot clash with a real size. Without the
// environment variable the files go to a fixed folder under the temporary directory, so they are
// found again by later runs.
fs::path corpus_file(int pages) {
    const char* out = std::getenv("LEXIVORE_BENCH_DIR");
    const fs::path dir = out ? fs::path(out) : fs::temp_directory_path() / "lexivore-bookshelf-bench";
    fs::create_directories(dir);
    return dir / ("shelf-" + std::to_string(pages) + ".sqlite");
}

// Builds (once per size) a shelf of `pages` pages in documents of 100 pages.
void build_shelf(int pages) {
    const fs::path file = corpus_file(pages);
    // Selected before the early return, because callers rely on the shelf being the current
    // database whether or not it had to be built.
    bs::set_bookshelf_database_file(file);
    // An existing file is taken as it is. After a change to page_text or to the loop below, delete
    // the old files, or the benchmarks will go on using the earlier contents.
    if (fs::exists(file)) return;
    bs::create_all();
    std::mt19937 random(42);
    // Whole documents only: a page count that is not a multiple of 100 would lose its remainder.
    for (int d = 0; d < pages / kPagesPerDocument; ++d) {
        std::vector<std::string> texts;
        for (int p = 0; p < kPagesPerDocument; ++p) texts.push_back(page_text(random, d * kPagesPerDocument + p));
        // The order inside is fixed: save gives the document its id, the pages are stored under
        // that id, and the indexing step is handed nothing but the id, so the pages must already
        // be there.
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            bs::Document doc;
            doc.uri = lexivore::document::DocumentUri("txt", "/bench/doc" + std::to_string(d) + ".txt");
            // Puts one vocabulary word in each title. Both shelf sizes have at most 1,000
            // documents, so "w7ord" occurs in the title of document 7 alone.
            doc.title = "Document w" + std::to_string(d % 5000) + "ord number " + std::to_string(d);
            doc.format_id = bs::Format::get_or_create(db, "txt");
            doc.save(db);
            bs::Page::insert_pages(db, doc.id, texts);
            bs::DocumentFTSIndex::add_document_to_search_index(db, doc.id);
        });
    }
    // Done once after the last document, so searches run on a merged index and the build pays for
    // a single merge.
    bs::DocumentFTSIndex::optimize();
}

void BM_IndexPages(benchmark::State& state) {
    const fs::path file = corpus_file(-1);
    std::mt19937 random(7);
    std::vector<std::string> texts;
    // The texts are generated before the timing starts, and every iteration stores the same 100
    // pages again under a new document.
    for (int p = 0; p < kPagesPerDocument; ++p) texts.push_back(page_text(random, p));
    // Removed before create_all, so each run starts with an empty shelf and not with the documents
    // of the run before.
    fs::remove(file);
    bs::set_bookshelf_database_file(file);
    bs::create_all();
    int n = 0;
    for (auto _ : state) {
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            bs::Document doc;
            // The counter keeps the addresses distinct; a repeated one would not stand for a new
            // document.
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

// The key is the benchmark's second argument. The prefix query covers 111 words: w12ord, the ten
// from w120ord and the hundred from w1200ord. The quotes in the phrase query ask for the two words
// side by side.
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
    // "title" is the one query that searches another column, and it is recognised by its name in
    // the table above, so renaming that entry would change what is measured.
    const std::string column = name == "title" ? "document_title" : "content";
    for (auto _ : state) {
        // The snippet variant goes through the program's own search call; the plain one runs the
        // bare ranked query, so the difference between them shows what the extra work costs.
        if (snippets) {
            benchmark::DoNotOptimize(bs::DocumentFTSIndex::perform_search(db, column, term));
        } else {
            // A column name cannot be bound as a parameter, so it is joined into the SQL; the
            // search term is bound.
            SQLite::Statement q(db, "SELECT rowid, page_number, document_id, document_title FROM document_fts_index "
                                    "WHERE " + column + " MATCH ? ORDER BY bm25(document_fts_index)");
            q.bind(1, term);
            // SQLite produces rows as they are stepped, so the query has to be read to its end for
            // its full cost to count.
            int rows = 0;
            while (q.executeStep()) ++rows;
            benchmark::DoNotOptimize(rows);
        }
    }
}
BENCHMARK(BM_Search)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One more 100-page document on a shelf of 10k or 100k pages: its pages and index entries, then
// (argument 1) the segment merge that a per-document optimize would add to every import step.
void BM_KthAdd(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const bool optimize = state.range(1) != 0;
    build_shelf(pages);
    // The additions go to a copy, so the shelf that other benchmarks share keeps its exact size.
    const fs::path copy = corpus_file(-4);
    std::mt19937 random(11);
    std::vector<std::string> texts;
    for (int p = 0; p < kPagesPerDocument; ++p) texts.push_back(page_text(random, p));
    int n = 0;
    for (auto _ : state) {
        // Each pass starts from a fresh copy, untimed. The old connection is closed before its
        // file is overwritten, and the new one is opened before timing resumes, so that opening it
        // is not charged to the add.
        state.PauseTiming();
        bs::close_bookshelf_connection();
        fs::copy_file(corpus_file(pages), copy, fs::copy_options::overwrite_existing);
        bs::set_bookshelf_database_file(copy);
        bs::bookshelf_connection();
        state.ResumeTiming();
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            bs::Document doc;
            doc.uri = lexivore::document::DocumentUri("txt", "/bench/kth" + std::to_string(n++));
            doc.title = "k";
            doc.format_id = bs::Format::get_or_create(db, "txt");
            doc.save(db);
            bs::Page::insert_pages(db, doc.id, texts);
            bs::DocumentFTSIndex::add_document_to_search_index(db, doc.id);
        });
        if (optimize) bs::DocumentFTSIndex::optimize();
    }
    state.SetLabel(optimize ? "with optimize" : "index only");
}
// The iteration count is fixed because every pass copies the whole shelf file, which the timer
// does not see.
BENCHMARK(BM_KthAdd)->ArgsProduct({{10000, 100000}, {0, 1}})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CreateAllOnExistingShelf(benchmark::State& state) {
    // Also makes the 100,000-page file the current database, which is the one create_all then
    // finds complete.
    build_shelf(100000);
    for (auto _ : state) bs::create_all();
}
BENCHMARK(BM_CreateAllOnExistingShelf)->Unit(benchmark::kMillisecond);

// The line reads like "VmRSS:   20480 kB": six characters are dropped, stol skips the blanks and
// stops at the unit, giving 20480. A process that has already gone has no status file, so the
// result is 0 and cannot win the maximum taken below.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The pool's eight workers after each added a 1 MB text: the largest worker's RSS and the
// server side's.
void BM_WorkerPoolRss(benchmark::State& state) {
    const fs::path file = corpus_file(-2);
    fs::remove(file);
    bs::set_bookshelf_database_file(file);
    bs::create_all();
    const fs::path dir = file.parent_path() / "rss-docs";
    fs::create_directories(dir);
    std::mt19937 random(3);
    for (auto _ : state) {
        bs::LocalBookshelfProcessExecutor pool;
        for (int i = 0; i < 16; ++i) {
            const fs::path doc = dir / ("doc" + std::to_string(i) + ".txt");
            std::ofstream out(doc);
            // 800 pages of 200 words make 160,000 words, a little over 1 MB per file.
            for (int p = 0; p < 800; ++p) out << page_text(random, p) << "\n";
            // Closed explicitly so that the text is flushed to disk before a worker opens the
            // file.
            out.close();
            // The database path travels with each task, because a worker is a process of its own
            // and does not share the file selected in this one.
            pool.submit({lexivore::document::DocumentUri::from_filename(doc.string()).to_uri_string(), "", {}, true,
                         file.string()});
        }
        // The figures are read once all documents are done but while the pool is still in scope,
        // since the workers' memory can be read only while they live.
        pool.wait_idle();
        long largest = 0;
        for (const pid_t pid : pool.worker_pids()) largest = std::max(largest, rss_kib(pid));
        state.counters["worker_rss_kib"] = static_cast<double>(largest);
        state.counters["server_rss_kib"] = static_cast<double>(rss_kib(::getpid()));
    }
}
BENCHMARK(BM_WorkerPoolRss)->Iterations(1)->Unit(benchmark::kMillisecond);

// The error code form of the iterator yields nothing for a folder that does not exist, so a cache
// not yet created counts as 0 bytes.
std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    }
    return total;
}

// What a folder import of 1,000 EPUBs (about 40 KB of text each) adds to the EPUB reader's cache.
void BM_EpubImportCacheGrowth(benchmark::State& state) {
    const fs::path file = corpus_file(-3);
    fs::remove(file);
    bs::set_bookshelf_database_file(file);
    bs::create_all();
    const fs::path dir = file.parent_path() / "epubs";
    // Cleared so that the import sees exactly the 1,000 books written below.
    fs::remove_all(dir);
    std::mt19937 random(5);
    std::uintmax_t source_bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        lexivore::testing::epub::Book book;
        std::string body;
        // 40 paragraphs of 200 words in one chapter. The random generator runs on from book to
        // book, so their texts differ.
        for (int p = 0; p < 40; ++p) body += "<p>" + page_text(random, p) + "</p>";
        book.chapters = {{"c1", "c1.xhtml", "", lexivore::testing::epub::xhtml("Book " + std::to_string(i), body)}};
        lexivore::testing::epub::make_epub(dir / ("book" + std::to_string(i) + ".epub"), book);
    }
    source_bytes = folder_bytes(dir);
    const fs::path cache = lexivore::home_data_path(std::string(".parsed_epub_cache"));
    for (auto _ : state) {
        // The cache lies in the program's data folder and may already hold entries, so the growth
        // is reported and not the total.
        const auto before = folder_bytes(cache);
        bs::import_folder_to_bookshelf(dir);
        state.counters["cache_growth_kib"] = static_cast<double>(folder_bytes(cache) - before) / 1024;
        state.counters["epubs_kib"] = static_cast<double>(source_bytes) / 1024;
    }
}
// One iteration only: a second pass would meet a folder whose books are already on the shelf.
BENCHMARK(BM_EpubImportCacheGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the window's tree asks of every source it shows: validity, count and, for a group, its
// sub-sources. A shelf of 1,000 documents with one author each, 50 reading lists and 50
// collections.
void walk_sources(const std::vector<std::shared_ptr<bs::Source>>& sources, std::size_t& total) {
    // Only groups are descended into, so the items of a plain source are never fetched, just
    // counted. A group's own count is added along with those of its sub-sources, which makes the
    // total a value to keep the work alive and not a number of documents.
    for (const auto& source : sources) {
        if (!source->is_valid()) continue;
        total += source->get_item_count();
        if (dynamic_cast<bs::MetaSource*>(source.get()) == nullptr) continue;
        std::vector<std::shared_ptr<bs::Source>> subsources;
        for (const auto& item : source->get_items()) {
            // A group's items may be of several kinds; get_if returns null for those that are not
            // sources, and they are passed over.
            if (const auto* sub = std::get_if<std::shared_ptr<bs::Source>>(&item)) subsources.push_back(*sub);
        }
        walk_sources(subsources, total);
    }
}

void BM_SourcesForThousandAuthors(benchmark::State& state) {
    // The 0 has no meaning here; the call serves only to find and create the folder.
    const fs::path file = corpus_file(0).parent_path() / "shelf-authors-1000.sqlite";
    bs::set_bookshelf_database_file(file);
    if (!fs::exists(file)) {
        bs::create_all();
        bs::bookshelf_write("bench", [&](SQLite::Database& db) {
            const auto format = bs::Format::get_or_create(db, "txt");
            for (int d = 0; d < 1000; ++d) {
                bs::Document doc;
                doc.uri = lexivore::document::DocumentUri("txt", "/bench/author-doc" + std::to_string(d) + ".txt");
                doc.title = "Document number " + std::to_string(d);
                doc.format_id = format;
                // With 50 names, each list and each tag gets 20 documents: document 123 goes to
                // "List 23" and "Tag 23".
                doc.category_id = bs::Category::get_or_create(db, "List " + std::to_string(d % 50));
                // Saved before the links, which need the document's id.
                doc.save(db);
                bs::DocumentAuthor::link(db, doc.id, bs::Author::get_or_create(db, "Author " + std::to_string(d)));
                bs::DocumentTag::link(db, doc.id, bs::Tag::get_or_create(db, "Tag " + std::to_string(d % 50)));
            }
        });
    }
    // Created after the database file is selected, and kept across iterations; asking it for its
    // sources is part of the timed work.
    auto provider = std::make_shared<bs::local_bookshelf::LocalBookshelfProvider>();
    for (auto _ : state) {
        std::size_t total = 0;
        walk_sources(provider->get_sources(), total);
        benchmark::DoNotOptimize(total);
    }
    bs::close_bookshelf_connection();
}
BENCHMARK(BM_SourcesForThousandAuthors)->Unit(benchmark::kMillisecond);

// Run in a worker child, which starts as a new process and so has none of the registrations made
// in main.
void register_child_tasks() {
    lexivore::document::register_document_formats();
    bs::register_bookshelf_worker_tasks();
}

}  // namespace

// Also the worker child of the pool benchmark.
int main(int argc, char** argv) {
    // Has to come first. The pool's workers are this same program started again, and a child must
    // do its work and return here before the benchmark library would start a whole run of its own.
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) return *code;
    lexivore::document::register_document_formats();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
