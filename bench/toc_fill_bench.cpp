// Filling the table of contents tree: TocTreeManager::build_tree over outlines of 1,000, 10,000
// and 100,000 entries (a chapter and four sections each, in parts of 50) against a bare
// wxDataViewTreeCtrl filled in one pass the same way. Needs a display (xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "lexivore/document/elements.h"
#include "lexivore/gui/toc_tree.h"

namespace {

using lexivore::document::Section;

// Lets the toolkit catch up from plain code. `GetActive` is null when no event loop is running,
// and then just the pending events are handled.
void serve_events() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop != nullptr) loop->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
}

// Each step of 5 makes one chapter and its four sections. 1,000 entries give 200 chapters and 800
// sections in 4 parts; the parts and the root are not counted. A size that is not a multiple of 5
// is rounded up: 7 gives 10 entries.
std::shared_ptr<Section> outline(std::size_t entries) {
    auto root = Section::create("Book");
    std::shared_ptr<Section> part;
    for (std::size_t i = 0; i < entries; i += 5) {
        // True for `i` = 0, so `part` is set before the first chapter is appended. At 250, after
        // 50 chapters, it opens "Part 2", whose first chapter is "Chapter 51".
        if (i % 250 == 0) {
            part = Section::create("Part " + std::to_string(i / 250 + 1));
            root->append(part);
        }
        auto chapter = Section::create("Chapter " + std::to_string(i / 5 + 1));
        for (int s = 1; s <= 4; ++s) chapter->append(Section::create("Section " + std::to_string(s)));
        part->append(chapter);
    }
    return root;
}

// Keeps the shown frames until `main` destroys them, which must happen before the toolkit is shut
// down.
std::vector<wxFrame*>& frames() {
    static std::vector<wxFrame*> shown;
    return shown;
}

// The frame is the parent and owns the tree, so the returned pointer is good until the frame is
// destroyed.
wxDataViewTreeCtrl* shown_tree() {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Contents", wxDefaultPosition, wxSize(600, 700));
    frames().push_back(frame);
    auto* tree = new wxDataViewTreeCtrl(frame, wxID_ANY);
    frame->Show();
    for (int i = 0; i < 200 && !frame->IsShownOnScreen(); ++i) serve_events();
    return tree;
}

void BM_TocTreeManagerBuild(benchmark::State& state) {
    // Static because the library calls this function several times, for each size and while it
    // settles the iteration count. All those calls share one window, so every round must leave the
    // tree empty.
    static wxDataViewTreeCtrl* tree = shown_tree();
    const auto root = outline(static_cast<std::size_t>(state.range(0)));
    lexivore::gui::TocTreeManager toc(tree);
    for (auto _ : state) {
        toc.build_tree(root);
        // Inside the timing, so that work the control puts off to its events is counted as well.
        serve_events();
        state.PauseTiming();
        toc.clear_tree();
        serve_events();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TocTreeManagerBuild)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The toolkit alone: the control's own store filled without per-item events, shown with one
// reset, as fast as this control can be filled.
void BM_Peer_BareTreeOnePass(benchmark::State& state) {
    static wxDataViewTreeCtrl* tree = shown_tree();
    const auto root = outline(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        wxDataViewTreeStore* store = tree->GetStore();
        const wxDataViewItem top = store->AppendContainer(wxDataViewItem(), root->title);
        for (const auto& part : root->children()) {
            const wxDataViewItem p = store->AppendContainer(top, part->title);
            for (const auto& chapter : part->children()) {
                const wxDataViewItem c = store->AppendContainer(p, chapter->title);
                for (const auto& section : chapter->children()) store->AppendItem(c, section->title);
            }
        }
        // The store's own append calls do not tell the view anything. This reset does, so it must
        // follow the whole fill and come before `Expand`, which needs a view that knows `top`.
        store->Cleared();
        tree->Expand(top);
        serve_events();
        state.PauseTiming();
        store->DeleteAllItems();
        // Deleting through the store is silent too; without this reset the view would go on
        // holding items whose nodes are gone.
        store->Cleared();
        serve_events();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Peer_BareTreeOnePass)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must precede `wxEntryStart`, which takes the instance set here as the application.
    // `wxEntryCleanup` deletes it.
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "Cannot start the GUI (no display?)\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (wxFrame* frame : frames()) frame->Destroy();
    // `Destroy` merely schedules a frame for deletion, so events are served once more while the
    // toolkit is still up.
    serve_events();
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
