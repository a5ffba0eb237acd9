/*
 * Holds one speech-dispatcher connection, opened on a background thread and used by callers under
 * a mutex. Until the opening succeeds, and again after a failed message, ready() and say() report
 * false so that the caller can use another route. A lost connection is not reopened.
 */
#include "lexivore/gui/speech_dispatcher_speech.h"

#include <libspeechd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "lexivore/logger.h"

namespace lexivore::gui {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.speech_dispatcher");
    return *logger;
}

class SpeechDispatcherSpeech final : public QueuedSpeech {
public:
    SpeechDispatcherSpeech() : opener_([this] { open(); }) {}
    ~SpeechDispatcherSpeech() override {
        // Joined first, so open() can't store a connection after the check below; this waits for
        // an opening still under way.
        opener_.join();
        if (connection_) spd_close(connection_);
    }

    bool ready() override {
        std::lock_guard lock(mutex_);
        return connection_ != nullptr;
    }

    bool say(const std::string& message) override {
        std::lock_guard lock(mutex_);
        if (!connection_) return false;
        if (spd_say(connection_, SPD_MESSAGE, message.c_str()) >= 0) return true;
        // The server went away: the screen reader's own channel takes over.
        log().warn("Speech dispatcher stopped taking messages");
        // Closed and cleared under the lock, so no other caller can use the freed connection.
        spd_close(connection_);
        connection_ = nullptr;
        return false;
    }

private:
    void open() {
        set_current_thread_name("lexivore_speech_dispatcher");
        char* error = nullptr;
        // Called without the lock, so a slow server doesn't block ready() or say().
        SPDConnection* made =
            spd_open2("lexivore", "announcements", nullptr, SPD_MODE_SINGLE, nullptr, 0, &error);
        if (!made) {
            log().debug("No speech dispatcher: {}", error ? error : "");
            std::free(error);
            return;
        }
        std::lock_guard lock(mutex_);
        connection_ = made;
    }

    std::mutex mutex_;
    SPDConnection* connection_ = nullptr;
    // Declared last: the thread starts in the initialiser and uses the mutex and the pointer,
    // which must be initialised before it.
    std::thread opener_;
};
}  // namespace

std::unique_ptr<QueuedSpeech> make_speech_dispatcher_speech() {
    return std::make_unique<SpeechDispatcherSpeech>();
}

}  // namespace lexivore::gui
