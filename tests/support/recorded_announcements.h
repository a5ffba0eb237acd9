// Announcements made while one lives, recorded instead of reaching a screen reader.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lexivore/announce.h"

namespace lexivore::testing {

// Swaps the announcement output for one that appends each spoken message to a list, so a test can
// check what the user would have heard. The constructor installs the factory and then resets the
// output so that the swap takes effect; the destructor detaches the list again. Outputs reach the
// list through one static pointer, so only one recorder may live at a time.
class RecordedAnnouncements {
public:
    RecordedAnnouncements() {
        current() = &said_;
        set_announcement_output_factory([] { return std::make_unique<Output>(); });
        reset_announcement_output();
    }
    ~RecordedAnnouncements() {
        reset_announcement_output();
        // The factory stays installed, and with a null pointer its outputs drop what they are
        // given.
        current() = nullptr;
    }
    RecordedAnnouncements(const RecordedAnnouncements&) = delete;
    RecordedAnnouncements& operator=(const RecordedAnnouncements&) = delete;

    const std::vector<std::string>& said() const { return said_; }
    bool contains(const std::string& message) const {
        return std::find(said_.begin(), said_.end(), message) != said_.end();
    }
    void clear() { said_.clear(); }

private:
    class Output : public AnnouncementOutput {
        void speak(const std::string& message, bool) override {
            // The output object may outlive the recorder until the next reset.
            if (current() != nullptr) current()->push_back(message);
        }
        void braille(const std::string&) override {}
    };
    static std::vector<std::string>*& current() {
        static std::vector<std::string>* said = nullptr;
        return said;
    }
    std::vector<std::string> said_;
};

}  // namespace lexivore::testing
