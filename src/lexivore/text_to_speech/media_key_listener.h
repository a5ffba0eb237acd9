// The system-wide media keys while `reading.enable_global_media_keys` is on: on X11 an XRecord
// context observes key presses of every client without taking them from anyone. Wayland shows a
// client no other client's keys: there the listener does not start, and says so in the log.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace lexivore::text_to_speech {

enum class MediaKey { play_pause, next_track, previous_track };

class MediaKeyListener {
public:
    // Called on the listener's own thread.
    using OnKey = std::function<void(MediaKey)>;
    // RuntimeError when the display has no XRecord or cannot be opened.
    explicit MediaKeyListener(OnKey on_key);
    ~MediaKeyListener();
    MediaKeyListener(const MediaKeyListener&) = delete;
    MediaKeyListener& operator=(const MediaKeyListener&) = delete;
    // Ends the recording and joins the thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace lexivore::text_to_speech
