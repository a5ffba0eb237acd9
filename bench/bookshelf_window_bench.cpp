// The bookshelf window: time to the first filled page (and the process's RSS after it) for
// 1,000 and 10,000 documents against making the same thumbnails in a loop without the window,
// the quick filter over 10,000 titles, and building the tree for 1,000 authors. Needs a display
// (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/bookshelf/gui/bookshelf_window.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/utils/gui_thread_safe.h"
#include "support/reader_fakes.h"

namespace fs = std::filesystem;
using namespace lexivore;
using namespace lexivore::bookshelf;

namespace {

// No main loop runs in this program, so everything that arrives as an event, such as a loaded
// page, gets through only when this is called.
void serve_events() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
}

// Reads the number after "VmRSS:", which the kernel gives in kB. If the line is not found the
// result is 0.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// A shelf of `count` documents without reading lists; `authors` distinct authors.
void make_shelf(int count, int authors) {
    // A new folder for each call, so every benchmark starts from an empty shelf. mkdtemp writes
    // the final name into the string itself.
    std::string tmpl = (fs::temp_directory_path() / "lexivore-shelf-window-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    set_bookshelf_database_file(fs::path(tmpl) / "bookshelf.sqlite");
    create_all();
    OptimizeBatch batch;
    for (int i = 0; i < count; ++i) {
        testing::FakeBookContent content;
        content.metadata.title = "Document title number " + std::to_string(i);
        // The check also guards the remainder below it, as authors may be 0. With 1,000 documents
        // and 1,000 authors each document has its own.
        if (authors > 0) content.metadata.author = "Author " + std::to_string(i % authors);
        content.pages.push_back({.text = U"text"});
        add_document_to_bookshelf(
            *testing::make_book(std::move(content), document::DocumentUri("fakebook", std::to_string(i))),
            std::nullopt, std::nullopt, {}, false);
    }
}

// Looks the page up by its source's name. The pointer stays owned by the window, so it must not be
// used once the window is destroyed.
gui::BookshelfResultsPage* general_page(gui::BookshelfWindow* window) {
    for (const auto& [item, page] : window->pages()) {
        if (page->source->name == "General") return dynamic_cast<gui::BookshelfResultsPage*>(page);
    }
    std::abort();
}

void wait_loaded(gui::BookshelfResultsPage* page) {
    while (!page->items) serve_events();
}

void fill_general_page(gui::BookshelfWindow* window) {
    auto* page = general_page(window);
    // Selected before waiting: the wait has no time limit, so a page that nothing has asked to
    // load would keep it going for good.
    window->select_page(page);
    wait_loaded(page);
}

// The RSS with the window shown, then the window closed, outside the timing.
void close_counting_rss(benchmark::State& state, gui::BookshelfWindow* window) {
    // Memory is read while the window still exists, and its removal is kept out of the timing.
    // With several iterations the counter keeps the value of the last one.
    state.PauseTiming();
    state.counters["rss_kib"] = static_cast<double>(rss_kib());
    window->Destroy();
    serve_events();
    state.ResumeTiming();
}

void BM_FirstFilledPage(benchmark::State& state) {
    make_shelf(static_cast<int>(state.range(0)), 0);
    // The shared pool's threads are part of every process that shows the window.
    threaded_worker().submit([] {}).get();
    // Read after the shelf and the pool's threads exist, so neither is counted as part of the
    // window.
    state.counters["rss_before_kib"] = static_cast<double>(rss_kib());
    for (auto _ : state) {
        auto* window = new gui::BookshelfWindow(nullptr);
        window->Show();
        fill_general_page(window);
        close_counting_rss(state, window);
    }
    close_bookshelf_connection();
}
// The shelf of 10 shows the fixed cost of opening a window, against which the larger ones can be
// read.
BENCHMARK(BM_FirstFilledPage)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A shelf of `count` documents with stored covers of the size adding makes (512 x 512), and the
// process's RSS once the window shows them all on the "General" page: the window's own memory
// is rss_kib - rss_before_kib.
void BM_CoveredShelfRss(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::string tmpl = (fs::temp_directory_path() / "lexivore-shelf-window-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    set_bookshelf_database_file(fs::path(tmpl) / "bookshelf.sqlite");
    create_all();
    bookshelf_write("bench", [&](SQLite::Database& db) {
        const auto format = Format::get_or_create(db, "txt");
        for (int i = 0; i < count; ++i) {
            // Three bytes per pixel, 786,432 in all. Made anew for each document because the
            // buffer is moved into the cover further down.
            std::vector<std::uint8_t> pixels(512 * 512 * 3);
            // p / 3 is the same for a pixel's three bytes, so the picture is grey, and the factor
            // i + 7 gives each cover its own pattern. For i = 0 and p = 3000 the value is 7000 %
            // 251 = 223.
            for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>((p / 3 * (i + 7)) % 251);
            Document doc;
            doc.uri = document::DocumentUri("txt", "/bench/covered" + std::to_string(i) + ".txt");
            doc.title = "Covered document " + std::to_string(i);
            doc.date_added = bookshelf_now_text();
            doc.format_id = format;
            doc.cover_image = document::ImageIO(std::move(pixels), 512, 512);
            doc.save(db);
        }
    });
    threaded_worker().submit([] {}).get();
    // What making the shelf freed goes back to the system, so that the figure is the window's.
    malloc_trim(0);
    state.counters["rss_before_kib"] = static_cast<double>(rss_kib());
    for (auto _ : state) {
        auto* window = new gui::BookshelfWindow(nullptr);
        window->Show();
        for (int i = 0; i < 200 && !window->IsShownOnScreen(); ++i) serve_events();
        // The front page is waited for without being selected, so its loading is over before
        // another page is chosen, and an empty shelf has a finished state to measure too.
        auto* first = dynamic_cast<gui::BookshelfResultsPage*>(window->pages().front().second);
        wait_loaded(first);
        // Skipped for an empty shelf, because general_page aborts when there is no page of that
        // name.
        if (count > 0) fill_general_page(window);
        // A few more rounds let events left over from the loading, such as repaints, run before
        // the memory is read.
        for (int i = 0; i < 20; ++i) serve_events();
        close_counting_rss(state, window);
    }
    close_bookshelf_connection();
}
// The run without documents gives the memory of a bare window; the difference from the run with
// 200 is what the covers cost.
BENCHMARK(BM_CoveredShelfRss)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Peer_ThumbnailsLoop(benchmark::State& state) {
    make_shelf(static_cast<int>(state.range(0)), 0);
    auto provider = std::make_shared<local_bookshelf::LocalBookshelfProvider>();
    std::shared_ptr<Source> general;
    // The source sits one level down, inside a group. Holding it by shared pointer keeps it alive
    // after the list of groups is gone.
    for (const auto& group : provider->get_sources()) {
        for (const auto& sub : group->sources) {
            if (sub->name == "General") general = sub;
        }
    }
    if (!general) std::abort();
    // The toolkit's first shown window costs the same in both figures.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Peer", wxDefaultPosition, wxSize(900, 600));
    // Needs no clean-up of its own, as the frame owns it and destroys it as its child.
    new wxDataViewListCtrl(frame, wxID_ANY);
    frame->Show();
    for (int i = 0; i < 200 && !frame->IsShownOnScreen(); ++i) serve_events();
    for (auto _ : state) {
        // Items are read again in each pass, so the figure covers the query as well as the
        // thumbnails, as opening the page does.
        auto items = general->iter_items();
        benchmark::DoNotOptimize(gui::BookshelfResultsPage::make_thumbnails(items));
    }
    state.counters["rss_kib"] = static_cast<double>(rss_kib());
    frame->Destroy();
    serve_events();
    close_bookshelf_connection();
}
BENCHMARK(BM_Peer_ThumbnailsLoop)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FilterOverTenThousandTitles(benchmark::State& state) {
    make_shelf(10000, 0);
    auto* window = new gui::BookshelfWindow(nullptr);
    window->Show();
    auto* page = general_page(window);
    window->select_page(page);
    wait_loaded(page);
    int n = 0;
    for (auto _ : state) {
        // ChangeValue sends no text event, unlike SetValue, so the filter runs only through the
        // call below. The text cycles through "number 4000" to "number 4099", and each is found in
        // a single title.
        page->filter->ChangeValue("number " + std::to_string(4000 + (n++ % 100)));
        page->apply_filter();
    }
    window->Destroy();
    serve_events();
    close_bookshelf_connection();
}
BENCHMARK(BM_FilterOverTenThousandTitles)->Unit(benchmark::kMillisecond);

void BM_TreeForThousandAuthors(benchmark::State& state) {
    make_shelf(1000, 1000);
    auto* window = new gui::BookshelfWindow(nullptr);
    // The window is never shown, so the time is that of rebuilding the tree without painting it.
    for (auto _ : state) window->setup_provider();
    window->Destroy();
    serve_events();
    close_bookshelf_connection();
}
BENCHMARK(BM_TreeForThousandAuthors)->Unit(benchmark::kMillisecond);

// Announces itself to the thread helpers for as long as it lives. The destructor withdraws the
// pointer, so they are not left with one to a deleted object.
class BenchApp : public wxApp {
public:
    BenchApp() { utils::set_gui_application(this); }
    ~BenchApp() override { utils::set_gui_application(nullptr); }
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "Cannot start the GUI (no display?)\n");
        return 2;
    }
    // The registry is emptied and given the local provider alone before any window opens, so the
    // measured trees hold nothing from other providers.
    clear_provider_classes_for_testing();
    local_bookshelf::register_local_bookshelf_provider();
    benchmark::RunSpecifiedBenchmarks();
    // OnExit comes before wxEntryCleanup, which deletes the application object.
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
