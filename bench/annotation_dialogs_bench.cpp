// The annotation manager with 10,000 rows: filling its list against filling a bare
// wxDataViewListCtrl with the same strings, and a filter change (query and refill) at 10,000
// rows. Needs a display (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include "lexivore/annotation/gui/annotation_filter_panel.h"
#include "lexivore/annotation/gui/annotation_with_content_dialog.h"
#include "lexivore/annotation/gui/view_and_edit_annotation_dialog.h"
#include "lexivore/database/database.h"
#include "lexivore/database/session.h"
#include "support/fake_view.h"

namespace fs = std::filesystem;
using namespace lexivore;
using namespace lexivore::annotation;
namespace ui = lexivore::annotation::gui;

namespace {

// One row count for both list benchmarks and the filter benchmark, so that their figures can be
// set side by side.
constexpr int kRows = 10000;

// Stands in for a running main loop, since main calls OnInit but never OnRun. There may be no
// active loop, hence the null check; events queued on the application are delivered either way.
void serve_events() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
}

// The static is filled by the lambda on the first call, so every list in this program gets the
// same parent and pays nothing for opening it. The wait for the window to appear stops after 200
// rounds, so a display that never maps it cannot hang the run.
wxFrame* frame() {
    static wxFrame* shown = [] {
        auto* f = new wxFrame(nullptr, wxID_ANY, "Bench", wxDefaultPosition, wxSize(900, 600));
        f->Show();
        for (int i = 0; i < 200 && !f->IsShownOnScreen(); ++i) serve_events();
        return f;
    }();
    return shown;
}

// Row 1234, for example, gets id 1235, "Chapter 12" and page_number 123, so ids start at 1 and ten
// rows share a page.
std::vector<ContentItem> items() {
    std::vector<ContentItem> out;
    for (int i = 0; i < kRows; ++i) {
        ContentItem item;
        item.id = i + 1;
        item.content = "Highlighted passage number " + std::to_string(i);
        item.section_title = "Chapter " + std::to_string(i / 100);
        item.page_number = i / 10;
        item.date_created = database::utc_now();
        out.push_back(std::move(item));
    }
    return out;
}

// The columns, the control and the rows are made before the loop; a timed pass only replaces the
// objects and repaints.
void BM_ManagerListFill(benchmark::State& state) {
    using ListView = ui::AnnotationWithContentDialog::ListView;
    std::vector<::lexivore::gui::ColumnDefn<ContentItem>> columns;
    // The cut is at 20 bytes, which is safe for this plain ASCII text but could split a character
    // in other UTF-8. "Highlighted passage " is exactly 20 long, so every row shows the same
    // excerpt.
    columns.emplace_back("Excerpt", "left", 250, ::lexivore::gui::ColumnDefn<ContentItem>::Converter(
                                                     [](const ContentItem& i) { return i.content.substr(0, 20); }));
    columns.emplace_back("Section", "left", 200, &ContentItem::section_title);
    // Page numbers count from 0 in the record and from 1 on screen: the 10,000 rows show pages 1
    // to 1000.
    columns.emplace_back("Page", "center", 150,
                         ::lexivore::gui::ColumnDefn<ContentItem>::Converter(
                             [](const ContentItem& i) { return std::to_string(i.page_number + 1); }));
    columns.emplace_back("Added", "right", 200,
                         ::lexivore::gui::ColumnDefn<ContentItem>::Converter(
                             [](const ContentItem& i) { return ui::format_annotation_date(i.date_created); }));
    auto* list = new ListView(frame(), wxID_ANY, columns, {}, wxDefaultPosition, wxSize(800, 500));
    frame()->Layout();
    const auto rows = items();
    for (auto _ : state) {
        list->set_objects(rows);
        // Update repaints the invalid area at once. Without it the painting would wait for a later
        // event and drop out of the measured time.
        list->Update();
    }
    list->Destroy();
}
BENCHMARK(BM_ManagerListFill)->Unit(benchmark::kMillisecond);

// The texts are cut, formatted and converted to wxString before the loop, so the peer's figure
// holds only the variants, the row inserts and the repaint.
void BM_Peer_BareDataViewListCtrl(benchmark::State& state) {
    auto* list = new wxDataViewListCtrl(frame(), wxID_ANY, wxDefaultPosition, wxSize(800, 500));
    for (const char* title : {"Excerpt", "Section", "Page", "Added"}) list->AppendTextColumn(title);
    frame()->Layout();
    std::vector<std::vector<wxString>> cells;
    for (const auto& item : items()) {
        cells.push_back({wxString::FromUTF8(item.content.substr(0, 20)), wxString::FromUTF8(item.section_title),
                         std::to_string(item.page_number + 1),
                         wxString::FromUTF8(ui::format_annotation_date(item.date_created))});
    }
    // Reused for each row and cleared first, because AppendItem expects exactly one value per
    // column, four here.
    wxVector<wxVariant> values;
    for (auto _ : state) {
        list->DeleteAllItems();
        for (const auto& row : cells) {
            values.clear();
            for (const auto& cell : row) values.push_back(wxVariant(cell));
            list->AppendItem(values);
        }
        list->Update();
    }
    list->Destroy();
}
BENCHMARK(BM_Peer_BareDataViewListCtrl)->Unit(benchmark::kMillisecond);

// The all-books manager over 10,000 stored comments: one filter change (query, refill).
void BM_FilterChange(benchmark::State& state) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // path is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "lexivore-annot-dialog-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const fs::path dir = tmpl;
    database::DatabaseOptions options;
    options.path = dir / "database.sqlite";
    options.migrations_folder = LEXIVORE_DB_MIGRATIONS_DIR;
    database::init_database(options);
    database::write_transaction("populate", [](SQLite::Database& db) {
        // The notes below refer to book 1, so this has to be the first row of a freshly created
        // book table.
        db.exec("INSERT INTO book (title, uri) VALUES ('Book', 'lxv://txt/a')");
        // Prepared once for all the rows. SQLite refuses new bindings on a statement that has been
        // stepped, so each pass ends with a reset.
        SQLite::Statement s(db,
                            "INSERT INTO note (title, page_number, position, section_title, section_identifier, "
                            "date_created, book_id, content) VALUES ('', ?, 0, 'Chapter', '', '2026-01-01', 1, ?)");
        for (int i = 0; i < kRows; ++i) {
            database::bind_all(s, i / 10, "Comment number " + std::to_string(i));
            s.exec();
            s.reset();
        }
    });
    testing::FakeView view;
    EBookReader reader(view);
    ui::GenericAnnotationWithContentDialog dialog(frame(), "Comments", reader,
                                                   ContentAnnotations::for_comments(reader), true);
    dialog.Show();
    serve_events();
    // Flipped after every pass so that no pass applies the filter already in force. "Comment"
    // matches all 10,000 rows; "9" matches the 3,439 numbers from 0 to 9999 that hold that digit
    // (10,000 less 9 to the fourth power, 6,561).
    bool narrow = false;
    for (auto _ : state) {
        // All rows, then those holding a 9: both fill thousands of rows.
        dialog.filter_panel()->content_ctrl()->SetValue(narrow ? "9" : "Comment");
        dialog.filter_panel()->apply();
        dialog.list()->Update();
        narrow = !narrow;
    }
    dialog.Destroy();
    serve_events();
    // The connection is closed before the folder goes, so the database file is not deleted while
    // this thread still has it open.
    database::close_thread_connection();
    fs::remove_all(dir);
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond);

// Overriding OnInit also keeps the toolkit's default version, which parses the command line, from
// running.
class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

}  // namespace

// The order matters: the benchmark library takes its own flags out of argv before the toolkit sees
// it, and the application object has to be set before wxEntryStart, which would otherwise look for
// another way to create one.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "Cannot start the GUI (no display?)\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    // Destroying a top-level window only schedules its deletion. Serving events afterwards lets
    // that happen while the toolkit is still up.
    frame()->Destroy();
    serve_events();
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
