// Reader database: document lookups and list queries over a populated file (10k books,
// 10k recent rows, 100k annotations), and position saves per second.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "lexivore/database/annotations.h"
#include "lexivore/database/database.h"
#include "lexivore/database/document_identity.h"
#include "lexivore/database/documents.h"
#include "lexivore/database/recents.h"

namespace db = lexivore::database;
namespace fs = std::filesystem;

namespace {

// Fills a temporary SQLite database once, then times lookups, lists and saves through the database
// functions. Each benchmark calls library() before its loop, so the filling, done by whichever
// runs first, stays out of the timings. Books and recent rows are numbered from 1, and
// document_uri and hash_of compute the same keys from a number as were inserted, so a benchmark
// can ask for a row it knows to exist. All of them share one file, and changes made by one are
// seen by those after it.
constexpr int kBooks = 10000;
constexpr int kRecents = 10000;
constexpr int kAnnotations = 100000;

using lexivore::document::DocumentUri;

// Spreads the books over 50 folders: 123 gives "/library/shelf 23/book_123.epub".
DocumentUri document_uri(int i) {
    return DocumentUri("epub", "/library/shelf " + std::to_string(i % 50) + "/book_" +
                                   std::to_string(i) + ".epub");
}
std::string uri_of(int i) { return document_uri(i).to_uri_string(); }
// Distinct for each book, because 1000003 is prime and larger than any i used: 1 gives hash-7919,
// and 127 gives 1,005,713 % 1,000,003, so hash-5710. The product must fit an int, which holds up
// to an i of about 271,000.
std::string hash_of(int i) { return "hash-" + std::to_string(i * 7919 % 1000003); }

struct Library {
    fs::path dir;
    Library() {
        std::string tmpl = (fs::temp_directory_path() / "lexivore-db-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        db::DatabaseOptions options;
        options.path = dir / "database.sqlite";
        options.migrations_folder = LEXIVORE_DB_MIGRATIONS_DIR;
        // Must come before the inserts, which need the tables to exist.
        db::init_database(options);
        // All 130,000 rows go into one transaction, which spares a commit for each row. The
        // statements are finalized when the lambda ends.
        db::write_transaction("populate", [](SQLite::Database& c) {
            SQLite::Statement book(
                c, "INSERT INTO book (id, title, uri, content_hash) VALUES (?, ?, ?, ?)");
            SQLite::Statement info(
                c,
                "INSERT INTO document_position_info (id, title, uri, content_hash, last_page, "
                "last_position) VALUES (?, ?, ?, ?, 1, 2)");
            SQLite::Statement recent(c,
                                     "INSERT INTO recent_document (id, title, uri, content_hash, "
                                     "last_opened_on) VALUES (?, ?, ?, ?, ?)");
            for (int i = 1; i <= kBooks; ++i) {
                // Both inserts start with the same four columns in the same order, so one set of
                // values serves both.
                for (auto* s : {&book, &info}) {
                    db::bind_all(*s, i, "Book " + std::to_string(i), uri_of(i), hash_of(i));
                    s->exec();
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset.
                    s->reset();
                }
            }
            for (int i = 1; i <= kRecents; ++i) {
                // Row i shares its URI and hash with book i, and each row is opened one second
                // after the one before, so no two times are equal.
                db::bind_all(
                    recent, i, "Book " + std::to_string(i), uri_of(i), hash_of(i),
                    db::format_timestamp(db::Timestamp(std::chrono::seconds(1600000000 + i))));
                recent.exec();
                recent.reset();
            }
            SQLite::Statement note(
                c,
                "INSERT INTO note (title, page_number, position, section_title, "
                "section_identifier, book_id, content, start_pos, end_pos) VALUES ('', ?, ?, "
                "'Chapter', 'ch', ?, 'A comment of moderate length about the text.', 1, 9)");
            SQLite::Statement bookmark(
                c,
                "INSERT INTO bookmark (title, page_number, position, section_title, "
                "section_identifier, book_id) VALUES ('mark', ?, ?, 'Chapter', 'ch', ?)");
            for (int i = 0; i < kAnnotations; ++i) {
                // Odd i makes a note and even i a bookmark. As kBooks is even, notes land only on
                // books with even ids and bookmarks only on odd ones, ten each: i = 1, 10001,
                // 20001 and so on are the notes of book 2.
                auto& s = i % 2 ? note : bookmark;
                db::bind_all(s, i % 300, i, 1 + i % kBooks);
                s.exec();
                s.reset();
            }
        });
    }
    ~Library() {
        // The connection is closed before its file is deleted. The removal below must not throw,
        // as an exception leaving a destructor ends the program.
        db::close_thread_connection();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Library& library() {
    static Library lib;
    return lib;
}

void BM_FindBookByUri(benchmark::State& state) {
    library();
    std::mt19937 rng(1);
    for (auto _ : state) {
        // The remainder is 0 to 9999, so adding 1 gives exactly the ids that were inserted. The
        // fixed seed repeats the same sequence in every run.
        const int i = 1 + static_cast<int>(rng() % kBooks);
        // Stored hashes all begin with "hash-", so this value matches none of them and a book can
        // be found only by its URI.
        db::ContentHash hash([] { return std::optional<std::string>("unused"); });
        auto book = db::find_or_create_book({document_uri(i), "Book " + std::to_string(i), hash});
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(BM_FindBookByUri);

// A moved file: no record by URI, one by hash; its URI is rewritten each time.
void BM_FindMovedBookByHash(benchmark::State& state) {
    library();
    const int i = 77;
    int flip = 0;
    for (auto _ : state) {
        // Alternates between two paths. With a single one, the first round would store it and
        // every later round would find the book by URI. Afterwards book 77 no longer has the URI
        // that document_uri(77) gives.
        DocumentUri uri("epub", "/moved/" + std::to_string(flip++ % 2) + ".epub");
        db::ContentHash hash([&] { return std::optional<std::string>(hash_of(i)); });
        auto book = db::find_or_create_book({uri, "Book", hash});
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(BM_FindMovedBookByHash);

void BM_RecentRowLookup(benchmark::State& state) {
    library();
    std::mt19937 rng(2);
    for (auto _ : state) {
        const int i = 1 + static_cast<int>(rng() % kRecents);
        // Supplies no hash at all; the row is there under its URI.
        db::ContentHash hash([] { return std::optional<std::string>(); });
        auto row = db::get_document_unique<db::RecentDocument>(
            {document_uri(i), "Book " + std::to_string(i), hash});
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_RecentRowLookup);

void BM_RecentList(benchmark::State& state) {
    library();
    for (auto _ : state) {
        auto rows = db::get_recents();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RecentList);

void BM_NotesOfABook(benchmark::State& state) {
    library();
    std::mt19937 rng(3);
    for (auto _ : state) {
        // About half of the picks are odd ids, which have no notes, so the average mixes empty
        // results with lists of ten.
        auto notes = db::annotations_of<db::Note>(1 + static_cast<int>(rng() % kBooks));
        benchmark::DoNotOptimize(notes);
    }
}
BENCHMARK(BM_NotesOfABook);

// Durable saves (each one a committed, synced transaction).
void BM_SavePosition(benchmark::State& state) {
    library();
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        // Both numbers grow each round, so no save repeats the values before it: 1 and 3, then 2
        // and 6.
        benchmark::DoNotOptimize(db::save_position(42, n, n * 3));
    }
    state.SetItemsProcessed(n);
}
// A synced commit mostly waits for the disk, which CPU time would not show.
BENCHMARK(BM_SavePosition)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
