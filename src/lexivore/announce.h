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

using AnnouncementOutputFactory = std::function<std::unique_ptr<AnnouncementOutput>()>;

// The maker of the process's output object, asked at the first announcement.
void set_announcement_output_factory(AnnouncementOutputFactory factory);

// On the GUI thread (others defer it). When the output cannot be made, announcements are off
// for the rest of the session and that is logged once.
void announce(std::string_view message, bool urgent = false);

// Receiver of "caret/location_change": announces `text_to_announce`, urgently, when given.
void announce_new_reading_position(signals::Sender sender,
                                   const signals::ReadingPositionChange& change);

// Drops the output object so that the next announcement makes a new one (tests).
void reset_announcement_output();

}  // namespace lexivore
