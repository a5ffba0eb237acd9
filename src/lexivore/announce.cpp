/*
 * Sends interface messages to speech and braille through a single shared output. announce() checks
 * the setting, takes the lock, makes the output on first need and then speaks before it writes
 * braille. The first exception drops the output and sets a flag that silences later calls until
 * reset_announcement_output() clears it. An output built by route_announcements() can pass
 * messages that are not urgent to queued speech instead of the screen reader.
 */
#include "lexivore/announce.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/test_hooks.h"

namespace lexivore {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("announce");
    return *logger;
}

// The mutex guards the other three fields; each function here that touches them locks it first.
struct State {
    std::mutex mutex;
    AnnouncementOutputFactory factory;
    std::unique_ptr<AnnouncementOutput> output;
    bool failed = false;
};

State& state() {
    // Never deleted, so an announcement made while other statics are being destroyed at exit still
    // finds a live mutex.
    static auto* s = new State;
    return *s;
}

#ifdef LEXIVORE_TESTING
// Appends "speak[ urgent]: <text>" and "braille: <text>" lines to a file.
class RecordingOutput final : public AnnouncementOutput {
public:
    explicit RecordingOutput(std::filesystem::path path) : path_(std::move(path)) {}
    void speak(const std::string& message, bool interrupt) override {
        write(std::string("speak") + (interrupt ? " urgent" : "") + ": " + message);
    }
    void braille(const std::string& message) override { write("braille: " + message); }

private:
    void write(const std::string& line) { test_hooks::record_line(path_, line); }
    std::filesystem::path path_;
};
#endif

class RoutedOutput final : public AnnouncementOutput {
public:
    RoutedOutput(std::unique_ptr<AnnouncementOutput> screen_reader, std::unique_ptr<QueuedSpeech> queued,
                 std::function<bool()> screen_reader_running)
        : screen_reader_(std::move(screen_reader)),
          queued_(std::move(queued)),
          screen_reader_running_(std::move(screen_reader_running)) {}

    // Urgent messages go straight to the screen reader. The others are queued only if every test
    // passes, and the order matters: say() comes last because it does the speaking. If it answers
    // false, the message falls through to the screen reader and is not lost.
    void speak(const std::string& message, bool interrupt) override {
        // Nobody would hear queued speech without a screen reader: no voice of ours then.
        if (!interrupt && queued_ && screen_reader_running_ && screen_reader_running_() && queued_->ready() &&
            queued_->say(message)) {
            return;
        }
        screen_reader_->speak(message, interrupt);
    }
    // Braille has no queued path, so it goes to the screen reader even when the speech was queued.
    void braille(const std::string& message) override { screen_reader_->braille(message); }

private:
    std::unique_ptr<AnnouncementOutput> screen_reader_;
    std::unique_ptr<QueuedSpeech> queued_;
    std::function<bool()> screen_reader_running_;
};

std::unique_ptr<AnnouncementOutput> make_output(const AnnouncementOutputFactory& factory) {
#ifdef LEXIVORE_TESTING
    // Takes precedence over the factory, so a test build with a recording file needs none.
    if (auto file = test_hooks::announcements_file()) {
        return std::make_unique<RecordingOutput>(*file);
    }
#endif
    // Both throws end up in announce(), which logs them and turns announcements off.
    if (!factory) throw RuntimeError("No screen reader output on this platform");
    auto output = factory();
    if (!output) throw RuntimeError("The screen reader output could not be made");
    return output;
}

}  // namespace

bool announcements_allowed() {
    const auto provider = config::conf();
    // Without a configuration nothing is announced, although the setting itself defaults to true.
    if (!provider) return false;
    return config::get_or<bool>(*provider, "general", "announce_ui_messages", true);  // the default
}

std::unique_ptr<AnnouncementOutput> route_announcements(std::unique_ptr<AnnouncementOutput> screen_reader,
                                                        std::unique_ptr<QueuedSpeech> queued,
                                                        std::function<bool()> screen_reader_running) {
    return std::make_unique<RoutedOutput>(std::move(screen_reader), std::move(queued),
                                          std::move(screen_reader_running));
}

void set_announcement_output_factory(AnnouncementOutputFactory factory) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Takes effect when the next output is made; one already in use stays until it is reset.
    s.factory = std::move(factory);
}

void announce(std::string_view message, bool urgent) {
    // Asked on every call, so a changed setting applies from the next message.
    if (!announcements_allowed()) return;
    auto& s = state();
    // Held through both calls so that messages from two threads do not mix. The factory and the
    // output also run under it, so neither may call announce(): the mutex is not recursive.
    std::lock_guard lock(s.mutex);
    if (s.failed) return;
    const std::string text(message);
    try {
        if (!s.output) s.output = make_output(s.factory);
        s.output->speak(text, urgent);
        // Skipped when speak() throws.
        s.output->braille(text);
    } catch (const std::exception& error) {
        s.failed = true;
        s.output.reset();
        log_exception(log(), "Screen reader announcements are turned off for this session", error);
    }
}

void announce_new_reading_position(signals::Sender, const signals::ReadingPositionChange& change) {
    if (change.text_to_announce && !change.text_to_announce->empty()) {
        // Urgent, so a new position is not held in the speech queue.
        announce(*change.text_to_announce, true);
    }
}

void reset_announcement_output() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.output.reset();
    // Clearing the flag lets the next message try again with the factory still set.
    s.failed = false;
}

}  // namespace lexivore
