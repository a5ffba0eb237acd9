#include <gtest/gtest.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/speechdriver/wave_out_device.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "support/reader_fakes.h"
#include "support/test_wave_out.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;
using text_to_speech::TextToSpeechService;

class ReadAloudWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_fresh_settings_and_database("speech");
        // eSpeak NG speaks into a device where everything has played at once.
        auto out = std::make_shared<TestWaveOut>();
        out->auto_play = true;
        speechdriver::set_wave_out_backend(out);
        window = new BookViewerWindow(nullptr, "Lexivore");
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        services->register_service(service::service_class<TextToSpeechService>());
        window->finalize_gui_creation(*services);
        tts = services->get_service_as<TextToSpeechService>("text_to_speech");
    }
    void TearDown() override {
        if (tts) tts->shutdown();
        if (window != nullptr) window->Destroy();
        pump_events(20ms);
        services.reset();
        config::set_conf(nullptr);
        speechdriver::set_wave_out_backend(nullptr);
    }
    BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    TextToSpeechService* tts = nullptr;
};

TEST_F(ReadAloudWindowTest, PlayReadsOnThroughThePagesAndStopEndsIt) {
    ASSERT_NE(tts, nullptr);
    auto content = paged_content(200);
    for (auto& page : content.pages) page.text = U"One sentence here.\nAnother line.\n";
    window->load_document(
        make_book(std::move(content), document::DocumentUri("fakebook", "speech")));
    pump_events(50ms);
    ASSERT_TRUE(window->reader()->ready());

    tts->play_or_resume();
    ASSERT_TRUE(tts->controller()->is_engine_ready());
    EXPECT_EQ(tts->controller()->engine()->name(), "espeakng");
    // Continuous reading turns the pages as the bookmarks of each page end arrive. The test
    // device plays at once, so a busy machine may see the reading already at the last page.
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() >= 2; }, 60s));
    EXPECT_TRUE(tts->controller()->play_requested());
    // The user's Stop, wherever the reading is (between two utterances the engine is ready).
    tts->controller()->stop_speech(true);
    const auto stopped_at = window->reader()->current_page();
    EXPECT_FALSE(tts->controller()->play_requested());
    EXPECT_TRUE(tts->controller()->utterance_queue().empty());
    // Marks still on their way change nothing: the reading stays on this page.
    pump_events(300ms);
    EXPECT_EQ(window->reader()->current_page(), stopped_at);
    EXPECT_EQ(tts->controller()->engine()->state(), speechdriver::SynthState::ready);
}

}  // namespace
}  // namespace lexivore::testing
