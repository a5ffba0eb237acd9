// Shows the read-aloud pages and dialogs for the AT-SPI check (speech_a11y.py): the Reading and
// Voice pages, the voice-profile manager, the profile editor and the engine chooser. The engines
// are the scripted stand-ins, so no audio device is needed. Prints "ready" when they are up and
// quits when its standard input closes.
#include <cstdlib>
#include <memory>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/text_to_speech/speech_panels.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/text_to_speech/voice_profile_dialogs.h"
#include "support/test_env.h"
#include "window_program.h"

namespace lexivore::testing {
namespace {

using gui::book_viewer::BookViewerWindow;
using namespace lexivore::text_to_speech;

template <class Page>
void show_page(wxWindow* parent, const wxString& title) {
    auto* dialog = new wxDialog(parent, wxID_ANY, title);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* page = new Page(dialog);
    page->reconcile();
    sizer->Add(page, 1, wxEXPAND);
    dialog->SetSizerAndFit(sizer);
    dialog->Show();
}

class WindowApp : public A11yWindowApp {
  public:
    bool OnInit() override {
        const auto dir = make_temp_dir("a11y-speech");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        database::DatabaseOptions options;
        options.path = dir / "database.sqlite";
        database::init_database(options);

        auto* window = new BookViewerWindow(nullptr, "Lexivore");
        services_ = std::make_unique<service::ServiceHandler>(window, window->reader());
        services_->register_service(service::service_class<TextToSpeechService>());
        window->finalize_gui_creation(*services_);
        config::conf()->set("speech", "engine", std::string("onecore"));
        window->Show();
        auto* speech = services_->get_service_as<TextToSpeechService>("text_to_speech");

        show_page<ReadingPanel>(window, "Reading Page");
        show_page<SpeechPanel>(window, "Voice Page");
        auto* manager = new VoiceProfileDialog(window, "Voice Profiles", *speech);
        manager->Show();
        const auto names = speech->config_manager()->profiles();
        if (!names.empty()) {
            (new VoiceProfileEditorDialog(window, names.begin()->first))->Show();
        }
        (new SpeechEngineSelector(window, "Speech Engine", {"One-core Synthesizer", "eSpeak NG"},
                                  0))
            ->Show();
        serve_until_input_ends();
        return true;
    }
    int OnExit() override {
        services_.reset();
        return wxApp::OnExit();
    }

  private:
    std::unique_ptr<service::ServiceHandler> services_;
};

}  // namespace
}  // namespace lexivore::testing

wxIMPLEMENT_APP_NO_MAIN(lexivore::testing::WindowApp);

int main(int argc, char** argv) {
    // Before the engine list is first built.
    ::setenv("LEXIVORE_TEST_FAKE_ENGINES", "onecore,espeakng", 1);
    return wxEntry(argc, argv);
}
