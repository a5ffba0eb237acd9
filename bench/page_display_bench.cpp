// Page display in the main window: set_content of a page of 1 KB, 100 KB and 2 MB of text until
// the content view has drawn it once (the window shown on a real display; run under xvfb-run).
#include <benchmark/benchmark.h>

#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/init.h>

#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"

namespace {

using lexivore::gui::book_viewer::BookViewerWindow;

// Lines of words of about 70 characters, like a page of prose.
std::u32string page_of(std::size_t bytes) {
    static const std::u32string line = U"The reader moves through the page one line at a time, and hears it.\n";
    std::u32string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    text.resize(bytes);
    return text;
}

void serve_events() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop != nullptr) loop->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
}

BookViewerWindow* window() {
    static BookViewerWindow* shown = [] {
        auto* w = new BookViewerWindow(nullptr, "Lexivore");
        w->Show();
        for (int i = 0; i < 200 && !w->IsShownOnScreen(); ++i) serve_events();
        return w;
    }();
    return shown;
}

void BM_SetContentToFirstPaint(benchmark::State& state) {
    const std::u32string page = page_of(static_cast<std::size_t>(state.range(0)));
    BookViewerWindow* w = window();
    for (auto _ : state) {
        w->set_content(page);
        // Draws what became invalid now, instead of on the next frame clock tick.
        w->contentTextCtrl->Update();
        state.PauseTiming();
        w->set_content(U"");
        w->contentTextCtrl->Update();
        serve_events();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetContentToFirstPaint)->Arg(1 << 10)->Arg(100 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// The same page in a bare read-only text control of a plain frame: what the toolkit itself costs.
void BM_Peer_PlainTextCtrlSetValue(benchmark::State& state) {
    static wxTextCtrl* text = [] {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Peer", wxDefaultPosition, wxSize(1300, 750));
        auto* ctrl = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_DONTWRAP);
        frame->Show();
        for (int i = 0; i < 200 && !frame->IsShownOnScreen(); ++i) serve_events();
        return ctrl;
    }();
    const std::u32string page = page_of(static_cast<std::size_t>(state.range(0)));
    wxString value;
    for (char32_t ch : page) value.append(wxUniChar(static_cast<wxUint32>(ch)));
    for (auto _ : state) {
        text->SetValue(value);
        text->Update();
        state.PauseTiming();
        text->SetValue(wxString());
        text->Update();
        serve_events();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Peer_PlainTextCtrlSetValue)->Arg(1 << 10)->Arg(100 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

class BenchApp : public wxApp {
public:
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
    benchmark::RunSpecifiedBenchmarks();
    window()->Destroy();
    serve_events();
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    return 0;
}
