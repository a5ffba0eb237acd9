// The read-aloud pages and the profile manager: building the Voice page (eSpeak NG's voice list
// through a short-lived engine) against building the Reading page, and refresh_profile_list over
// 100 profiles against reading the same files raw. Needs a display (xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/text_to_speech/speech_panels.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/text_to_speech/voice_profile_dialogs.h"

namespace {

namespace fs = std::filesystem;
using namespace lexivore;
using namespace lexivore::text_to_speech;

fs::path bench_dir() {
    static const fs::path dir = [] {
        auto d =
            fs::temp_directory_path() / ("lexivore-speech-ui-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A hidden parent shared by the page benchmarks and created on first use. It must not be called
// before wxEntryStart has succeeded, and main destroys it at the end.
wxFrame* frame() {
    static wxFrame* f = new wxFrame(nullptr, wxID_ANY, "Pages");
    return f;
}

// eSpeak NG needs an audio device to start; without one, run with
// LEXIVORE_TEST_FAKE_ENGINES=onecore SPEECH_UI_BENCH_ENGINE=onecore to time the page itself.
void BM_BuildVoicePage(benchmark::State& state) {
    const char* engine = std::getenv("SPEECH_UI_BENCH_ENGINE");
    // Set before the loop, so every page built in it sees the same engine choice. Without the
    // variable the choice is espeakng.
    config::conf()->set("speech", "engine", std::string(engine != nullptr ? engine : "espeakng"));
    for (auto _ : state) {
        auto* page = new SpeechPanel(frame());
        benchmark::DoNotOptimize(page->voices().size());
        // A child window is deleted at once by Destroy, so pages do not pile up in the frame. The
        // deletion is part of the measured time, here and in the Reading page benchmark.
        page->Destroy();
    }
}
BENCHMARK(BM_BuildVoicePage)->Unit(benchmark::kMillisecond);

void BM_Peer_BuildReadingPage(benchmark::State& state) {
    for (auto _ : state) {
        auto* page = new ReadingPanel(frame());
        page->reconcile();
        page->Destroy();
    }
}
BENCHMARK(BM_Peer_BuildReadingPage)->Unit(benchmark::kMillisecond);

struct ProfileWindow {
    gui::book_viewer::BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    TextToSpeechService* speech = nullptr;
};

// Built once and shared by both profile benchmarks. The order matters: the handler needs the
// window and its reader, the service is registered before the window finishes its GUI with the
// handler, and the service is fetched after that.
ProfileWindow& profile_window() {
    static ProfileWindow w = [] {
        ProfileWindow p;
        p.window = new gui::book_viewer::BookViewerWindow(nullptr, "Lexivore");
        p.services = std::make_unique<service::ServiceHandler>(p.window, p.window->reader());
        p.services->register_service(service::service_class<TextToSpeechService>());
        p.window->finalize_gui_creation(*p.services);
        p.speech = p.services->get_service_as<TextToSpeechService>("text_to_speech");
        auto& manager = *p.speech->config_manager();
        // Counting starts at the number of profiles already present, so the total comes to 100.
        // With 3 present, i runs from 3 to 99 and 97 are created.
        for (int i = static_cast<int>(manager.profiles().size()); i < 100; ++i)
            manager.create_voice_profile("Profile " + std::to_string(i));
        return p;
    }();
    return w;
}

void BM_RefreshProfileList100(benchmark::State& state) {
    ProfileWindow& w = profile_window();
    VoiceProfileDialog dialog(w.window, "Voice Profiles", *w.speech);
    // The dialog is constructed once, outside the loop, so only the refresh is timed.
    for (auto _ : state) dialog.refresh_profile_list();
    dialog.Destroy();
}
BENCHMARK(BM_RefreshProfileList100)->Unit(benchmark::kMillisecond);

void BM_Peer_ReadProfileFilesRaw(benchmark::State& state) {
    // Going through profile_window creates the profiles first, so the folder is filled even when
    // this benchmark runs alone.
    const fs::path folder = profile_window().speech->config_manager()->profiles_folder();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            // A new stream for each file keeps state from carrying over: inserting an empty file's
            // buffer sets the fail bit, and the text then simply has size zero.
            std::stringstream text;
            text << in.rdbuf();
            bytes += text.str().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Peer_ReadProfileFilesRaw)->Unit(benchmark::kMillisecond);

class BenchApp : public wxApp {
  public:
    // The base OnInit is not called, because it would parse the command line, which here belongs
    // to the benchmark library.
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Keeps the benchmark's profiles and settings out of the user's folders.
    ::setenv("XDG_CONFIG_HOME", (bench_dir() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (bench_dir() / "data").c_str(), 1);
    // The instance has to be set before wxEntryStart so that wxWidgets uses this object. No main
    // loop is started; the benchmarks run directly from main.
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "Cannot start the GUI (no display?)\n");
        return 2;
    }
    // Done before the benchmarks run, since BM_BuildVoicePage writes its engine choice to this
    // configuration.
    config::set_conf(std::make_shared<config::ConfigProvider>(bench_dir() / "lexivore.ini"));
    benchmark::RunSpecifiedBenchmarks();
    if (profile_window().window != nullptr) profile_window().window->Destroy();
    frame()->Destroy();
    // Destroy on a top-level window only schedules deletion. With no event loop running, this call
    // is what deletes the two windows, while the services still exist.
    wxTheApp->ProcessPendingEvents();
    // The handler sits in a function-local static, which would otherwise be destroyed after
    // wxEntryCleanup. Resetting it here releases the services while wxWidgets is still up.
    profile_window().services.reset();
    wxTheApp->OnExit();
    wxEntryCleanup();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
