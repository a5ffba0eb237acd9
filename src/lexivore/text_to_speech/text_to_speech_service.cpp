/*
 * Connects the window, the reader and the application's signals to one read-aloud controller, and
 * passes play, pause, stop and skip requests on to it. post_init builds the objects the controller
 * needs, then the controller, and only then subscribes the handlers that call it. The forwarding
 * methods test the controller pointer first, so they do nothing before post_init has run. The
 * media key listener has its own life: it follows a setting in the "reading" section, and its keys
 * end up in the same forwarding methods. Both shutdown and the destructor end the listener before
 * the controller.
 */
#include "lexivore/text_to_speech/text_to_speech_service.h"

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::text_to_speech {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("text_to_speech");
    return *logger;
}
}  // namespace

// The lambda runs on the first call only, so an engine installed while the program runs is not
// seen until the next start. The order of TTS_ENGINES() is kept.
const std::vector<const speechdriver::EngineClass*>& TextToSpeechService::speech_engines() {
    static const std::vector<const speechdriver::EngineClass*> engines = [] {
        std::vector<const speechdriver::EngineClass*> available;
        for (const auto* cls : speechdriver::TTS_ENGINES()) {
            // An engine class with no check function is left out, just like one whose check fails.
            if (cls->check && cls->check()) available.push_back(cls);
        }
        return available;
    }();
    return engines;
}

bool TextToSpeechService::check() { return !speech_engines().empty(); }

TextToSpeechService::TextToSpeechService(service::View* view, EBookReader* reader)
    : LexivoreService(view, reader) {}

// The window is being destroyed around us: end the listener and the engine, touch no view.
TextToSpeechService::~TextToSpeechService() {
    // The listener's callback captures `this` and leads to the controller, so the listener has to
    // go first.
    listener_.reset();
    controller_.reset();
}

std::optional<std::string> TextToSpeechService::config_spec() const {
    return speechdriver::tts_config_spec_text();
}

void TextToSpeechService::post_init() {
    auto conf = config::conf();
    if (!conf) throw RuntimeError("The read-aloud service needs the configuration");
    // The controller is constructed from the manager and the document, so both must exist before
    // it. The members are declared in this same order, which makes destruction run the other way
    // round.
    config_manager_ = std::make_unique<speechdriver::TTSConfigManager>(conf);
    document_ = std::make_unique<speechdriver::ReaderReadAloudDocument>(*reader);
    lexivore::View& window = *view;
    controller_ = std::make_unique<speechdriver::ReadAloudController>(
        window, *document_, *config_manager_, *conf, speech_engines(),
        [](std::function<void()> fn) { utils::call_on_gui_thread(std::move(fn)); });
    const signals::Sender sender = window.as_sender();
    // Two separate reports: this one tells the rest of the program through a signal, the next one
    // updates this service's own menu and toolbar.
    controller_->on_state_report = [this, sender](speechdriver::SynthState state) {
        signals::speech_engine_state_changed.send(sender, {.service = this, .state = state});
    };
    controller_->on_engine_state_changed = [this](speechdriver::SynthState state) { on_engine_state_changed(state); };

    connect(
        signals::restart_speech,
        [this](const signals::RestartSpeech& p) { controller_->on_restart_speech(p.start_speech_from, p.speech_prefix); },
        sender);
    connect(signals::reader_book_unloaded, [this] { close(); }, reader);
    connect(signals::reader_page_changed, [this] { controller_->_change_page_for_tts(); }, reader);
    // A newly loaded book sets the menu and toolbar to "ready" directly, without a report from the
    // controller.
    window.add_load_handler([this](EBookReader&) { on_engine_state_changed(speechdriver::SynthState::ready); });
    connect(
        signals::reading_position_change,
        [this](signals::Sender from, const signals::ReadingPositionChange& p) {
            controller_->on_reading_position_change(from, p.position, p.tts_speech_prefix);
        },
        sender);
    connect(signals::config_updated, [this](const signals::ConfigUpdated& p) {
        if (p.section != "reading") return;
        log().info("Reading config updated, toggling global listener.");
        _update_listener_state();
    });
    // post_init does not start the listener itself; that waits for this signal or for an update of
    // the "reading" section.
    connect(signals::app_started, [this] {
        log().info("App has started, setting up initial listener state.");
        _update_listener_state();
    });
}

void TextToSpeechService::shutdown() {
    if (listener_) {
        // A listener that fails to stop is logged and still released, so the controller's shutdown
        // below is reached.
        try {
            listener_->stop();
        } catch (const std::exception& e) {
            log().error("Stopping global media key listener failed\n{}", traceback_of(e));
        }
        listener_.reset();
    }
    // The window is gone by now: the engine ends without the view.
    if (controller_) controller_->shutdown();
}

void TextToSpeechService::close() {
    if (controller_) controller_->close();
}

void TextToSpeechService::play_or_resume() {
    // Playing also needs a ready reader; the other forwarding methods ask only for a controller.
    if (controller_ && reader->ready()) controller_->play_or_resume();
}
void TextToSpeechService::pause_or_resume() {
    if (controller_) controller_->pause_or_resume();
}
void TextToSpeechService::stop_playback() {
    if (controller_) controller_->stop_playback();
}
void TextToSpeechService::fastforward() {
    if (controller_) controller_->fastforward();
}
void TextToSpeechService::rewind() {
    if (controller_) controller_->rewind();
}

// Brings the listener in line with the setting, which counts as off when absent. Only a mismatch
// leads to action, so repeated calls with an unchanged setting do not restart a running listener.
void TextToSpeechService::_update_listener_state() {
    const bool wanted = config::get_or<bool>("reading", "enable_global_media_keys", false);
    if (wanted && !listener_) {
        log().info("Attempting to start global media key listener.");
        try {
            listener_ = std::make_unique<MediaKeyListener>([this](MediaKey key) {
                // The key is copied into a second function that runs on the GUI thread, where the
                // playback methods are called.
                utils::call_on_gui_thread([this, key] {
                    switch (key) {
                        case MediaKey::play_pause: pause_or_resume(); break;
                        case MediaKey::next_track: fastforward(); break;
                        case MediaKey::previous_track: rewind(); break;
                    }
                });
            });
        } catch (const std::exception& e) {
            log().error("The global media key listener did not start\n{}", traceback_of(e));
            // The pointer is null after a failed start, so the next call tries again if the
            // setting is still on.
            listener_.reset();
        }
    } else if (!wanted && listener_) {
        log().info("Stopping global media key listener.");
        try {
            listener_->stop();
        } catch (const std::exception& e) {
            log().error("Stopping global media key listener failed\n{}", traceback_of(e));
        }
        listener_.reset();
    }
}

}  // namespace lexivore::text_to_speech
