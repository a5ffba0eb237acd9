// Annotations: the caret handler's three page queries with 10, 1,000 and 10,000 records on the
// page (100,000 per kind in the book), with and without the (book_id, page_number) indexes, against
// the same queries in the sqlite3 shell; the next-annotation query over 100,000 records; and
// exporting 100,000 highlights against writing a file of the same size.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lexivore/annotation/annotation_controller.h"
#include "lexivore/annotation/exporters/renderers.h"
#include "lexivore/database/database.h"
#include "lexivore/database/session.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "support/fake_view.h"
#include "support/reader_fakes.h"

namespace db = lexivore::database;
namespace fs = std::filesystem;
using namespace lexivore;

namespace {

// Rows per table, and also the number of items in the export benchmarks.
constexpr int kPerKind = 100000;
// The reader is moved to this page and the counted records are put on it. The filler records start
// at page 100, so they never land here.
constexpr int kPage = 5;

// One book with 100,000 records of each kind: `on_page` of them on page 5, the rest elsewhere.
struct Library {
    fs::path dir;
    fs::path file;
    testing::FakeView view;
    // Built from view, so view has to stay declared above it: members are constructed in
    // declaration order and destroyed in reverse.
    EBookReader reader{view};
    std::int64_t book_id = 0;

    // Leaves the reader on kPage with the tables filled. With indexed false, the composite indexes
    // are dropped again after the inserts, so both variants hold the same rows.
    Library(int on_page, bool indexed) {
        std::string tmpl = (fs::temp_directory_path() / "lexivore-annot-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        file = dir / "database.sqlite";
        db::DatabaseOptions options;
        options.path = file;
        options.migrations_folder = LEXIVORE_DB_MIGRATIONS_DIR;
        db::init_database(options);
        auto content = testing::paged_content(10);
        // The page is 4,001 characters long: 2,000, a line break and 2,000 more. All record
        // positions and caret positions used here, 0 to 3999, therefore lie inside the text.
        content.pages[kPage].text = std::u32string(2000, U'a') + U"\n" + std::u32string(2000, U'b');
        reader.set_document(
            testing::make_book(std::move(content), document::DocumentUri("fakebook", "bench")));
        reader.go_to_page(kPage, 0);
        // Needs the document set first, and has to come before the inserts, since every row stores
        // this id.
        book_id = reader.get_or_create_current_book_record()->id;
        // All 300,000 inserts share one transaction. Committing row by row would make the setup
        // far slower.
        db::write_transaction("populate", [&](SQLite::Database& c) {
            for (const std::string table : {"bookmark", "note", "quote"}) {
                // The bookmark statement has four placeholders; the other two tables also take a
                // text and a start and end position, which makes six. The two bind_all calls below
                // have to keep to these orders.
                SQLite::Statement s(
                    c, "INSERT INTO " + table +
                           " (title, page_number, position, section_title, section_identifier, "
                           "date_created, book_id" +
                           (table == "bookmark"
                                ? std::string(") VALUES (?, ?, ?, '', '', '2026-01-01', ?)")
                                : ", content, start_pos, end_pos) VALUES (?, ?, ?, '', '', "
                                  "'2026-01-01', ?, 'some text', ?, ?)"));
                for (int i = 0; i < kPerKind; ++i) {
                    // With on_page at 10, rows 0 to 9 go to page 5 and the others to pages 100 to
                    // 1099, about 100 each; row 12345 lands on page 445.
                    const int page = i < on_page ? kPage : 100 + i % 1000;
                    // 37 shares no factor with 4000, so 4,000 consecutive rows get 4,000 different
                    // positions, in no sorted order. Row 109 gives 4033, which wraps to 33.
                    const int pos = (i * 37) % 4000;
                    if (table == "bookmark") {
                        db::bind_all(s, "", page, pos, book_id);
                    } else {
                        db::bind_all(s, "", page, pos, book_id, pos, pos + 5);
                    }
                    s.exec();
                    s.reset();
                }
            }
            if (!indexed) {
                for (const std::string table : {"bookmark", "note", "quote"})
                    c.exec("DROP INDEX ix_" + table + "_book_id_page_number");
            }
            // Runs after the inserts and any index drop, so the query planner's statistics
            // describe the tables as the benchmarks will meet them.
            c.exec("ANALYZE");
        });
    }
    // This body runs before the members are destroyed. The connection is closed first, so the
    // folder is not removed under an open database.
    ~Library() {
        db::close_thread_connection();
        fs::remove_all(dir);
    }
};

// The first argument is the number of records on the page, the second whether the composite
// indexes are kept.
void BM_CaretHandler(benchmark::State& state) {
    Library library(static_cast<int>(state.range(0)), state.range(1) != 0);
    annotation::AnnotationController controller(
        library.reader, [](std::function<void()>) {}, [](std::string_view) {},
        [] { return annotation::AnnotationSettings{}; });
    std::size_t pos = 0;
    // The library reports averages, so each call is also timed by hand to get at the slow tail.
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(controller.cue_at(pos));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        // 97 shares no factor with 4000, so the caret visits every position once before repeating,
        // in jumps and not in neighbouring steps: from 3977 it wraps to 74.
        pos = (pos + 97) % 4000;
    }
    // The percentile is read by index, which needs sorted samples. With 1,000 samples it is
    // element 990, and with a single one element 0, so the index stays in range.
    std::sort(micros.begin(), micros.end());
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.SetLabel(state.range(1) ? "indexed" : "book_id index only");
}
BENCHMARK(BM_CaretHandler)->ArgsProduct({{10, 1000, 10000}, {1, 0}})->Unit(benchmark::kMicrosecond);

// The same three queries per caret move in the sqlite3 shell, 200 moves per run.
void BM_Sqlite3Shell(benchmark::State& state) {
    Library library(static_cast<int>(state.range(0)), state.range(1) != 0);
    // The library object opened a connection while filling the tables; it is given up here so that
    // the shell works on a file this thread no longer holds open.
    db::close_thread_connection();
    std::string script;
    // One run sends 600 SELECT statements, which spreads the cost of starting the shell over 200
    // moves.
    constexpr int kMoves = 200;
    for (int i = 0; i < kMoves; ++i) {
        for (const std::string table : {"bookmark", "quote", "note"}) {
            script += "SELECT * FROM " + table +
                      " WHERE book_id = " + std::to_string(library.book_id) +
                      " AND page_number = " + std::to_string(kPage) + ";\n";
        }
    }
    for (auto _ : state) {
        auto result = platforms::run_process({"sqlite3", library.file.string()}, script);
        benchmark::DoNotOptimize(result.stdout_bytes.size());
    }
    // The flags multiply by the iterations, divide by the time and invert, which leaves seconds
    // per move. A run of 100 ms gives 0.1 / 200 = 0.0005, which the console prints with a micro
    // suffix.
    state.counters["per_move_us"] = benchmark::Counter(
        static_cast<double>(kMoves),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(1) ? "indexed" : "book_id index only");
}
// The work happens in a child process, so this process's CPU time would miss it; real time has to
// be used.
BENCHMARK(BM_Sqlite3Shell)
    ->ArgsProduct({{10, 1000, 10000}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstAfter(benchmark::State& state) {
    Library library(10, state.range(0) != 0);
    annotation::Bookmarker bookmarks(library.reader);
    long long page = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bookmarks.get_first_after(page, 10));
        // Walks pages 0 to 1099 in jumps of 13, visiting each before repeating. This mixes pages
        // that hold records with empty ones: from pages 6 to 99, the next bookmark is on page 100.
        page = (page + 13) % 1100;
    }
}
BENCHMARK(BM_FirstAfter)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

std::vector<annotation::exporters::ExportItem> many_items() {
    std::vector<annotation::exporters::ExportItem> items;
    for (int i = 0; i < kPerKind; ++i) {
        // The fields are filled by position, so their order has to match ExportItem. The ampersand
        // gives markup output a character that needs escaping.
        items.push_back({"Book",
                         i % 300,
                         "Chapter",
                         "Highlighted text number " + std::to_string(i) + " & more",
                         {"tag"}});
    }
    return items;
}

void BM_ExportHighlights(benchmark::State& state) {
    const auto dir =
        fs::temp_directory_path() / ("lexivore-annot-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto items = many_items();
    // The argument is an index into the renderer list, and at() throws if it is out of range.
    // DenseRange includes both ends, so entries 0, 1 and 2 are run.
    const auto& info =
        annotation::exporters::renderers().at(static_cast<std::size_t>(state.range(0)));
    annotation::exporters::ExportOptions options;
    options.output_file = dir / ("out" + std::string(info.output_ext));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new renderer per pass, so its construction counts towards the time as well as
        // rendering and writing.
        auto renderer = info.make(items, options, annotation::AnnotationFilterCriteria{});
        renderer->render_to_file();
        bytes = fs::file_size(options.output_file);
    }
    state.SetLabel(std::string(info.name));
    state.counters["bytes"] = static_cast<double>(bytes);
    fs::remove_all(dir);
}
BENCHMARK(BM_ExportHighlights)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The floor: writing a file of the plain-text export's size the same way.
void BM_WriteEqualFile(benchmark::State& state) {
    const auto dir =
        fs::temp_directory_path() / ("lexivore-annot-write-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    annotation::exporters::ExportOptions options;
    options.output_file = dir / "out.txt";
    annotation::exporters::PlainTextRenderer renderer(many_items(), options,
                                                      annotation::AnnotationFilterCriteria{});
    renderer.render_to_file();
    // Rendered once before the loop, so the timed part is the file write alone.
    const std::string bytes = renderer.rendered();
    for (auto _ : state) utils::write_file_atomically(dir / "copy.txt", bytes);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    fs::remove_all(dir);
}
BENCHMARK(BM_WriteEqualFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
