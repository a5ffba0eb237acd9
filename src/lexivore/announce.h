// Short UI messages spoken and brailled through the user's own screen reader, when the user
// allows UI announcements (general.announce_ui_messages).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lexivore/signals.h"

namespace lexivore {

// Where announcements go: the platform's screen-reader channel (installed by the application),
// or a recorder in tests.
class AnnouncementOutput {
public:
    virtual ~AnnouncementOutput() = default;
    // `interrupt`: cut what the screen reader is saying.
    virtual void speak(const std::string& message, bool interrupt) = 0;
    virtual void braille(const std::string& message) = 0;
};

// Speech that waits its turn behind what the screen reader is saying, instead of cutting it off.
class QueuedSpeech {
public:
    virtual ~QueuedSpeech() = default;
    // False while the channel is still being opened, and when it cannot be had.
    virtual bool ready() = 0;
    // False when the message did not go out.
    virtual bool say(const std::string& message) = 0;
};

// Urgent messages go to `screen_reader`; the others are spoken by `queued` while a screen reader
// runs and `queued` is ready, else by `screen_reader` too. Braille always goes to `screen_reader`.
std::unique_ptr<AnnouncementOutput> route_announcements(std::unique_ptr<AnnouncementOutput> screen_reader,
                                                        std::unique_ptr<QueuedSpeech> queued,
                                                        std::function<bool()> screen_reader_running);

using AnnouncementOutputFactory = std::function<std::unique_ptr<AnnouncementOutput>()>;

// The maker of the process's output object, asked at the first announcement.
void set_announcement_output_factory(AnnouncementOutputFactory factory);

// Whether the user lets the program speak UI messages (general.announce_ui_messages; false
// without a configuration).
bool announcements_allowed();

// On the GUI thread (others defer it). When the output cannot be made, announcements are off
// for the rest of the session and that is logged once.
void announce(std::string_view message, bool urgent = false);

// Receiver of "caret/location_change": announces `text_to_announce`, urgently, when given.
void announce_new_reading_position(signals::Sender sender,
                                   const signals::ReadingPositionChange& change);

// Drops the output object so that the next announcement makes a new one (tests).
void reset_announcement_output();

}  // namespace lexivore
