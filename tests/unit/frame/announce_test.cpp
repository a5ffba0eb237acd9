/*
 * Checks that user messages reach speech and braille, and that they stay silent when switched off
 * or when no output can be made. The fakes write to one shared list, so each test compares the
 * exact order in which things were said. The fixture installs its own factory and configuration,
 * both of which are global, and takes them away afterwards. The routing tests need no fixture:
 * they build the router directly and check when a message goes to the queued speech instead of the
 * screen reader.
 */
#include "lexivore/announce.h"

#include <gtest/gtest.h>

#include "lexivore/config/config_provider.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

// Kept outside the fakes, which hold only a reference to it, so it can still be read after an
// output is gone and must outlive them all.
struct Spoken {
    std::vector<std::string> lines;
};

class FakeOutput final : public AnnouncementOutput {
public:
    explicit FakeOutput(Spoken& spoken) : spoken_(spoken) {}
    // The prefix makes the interrupt flag visible in the recorded line.
    void speak(const std::string& message, bool interrupt) override {
        spoken_.lines.push_back((interrupt ? "urgent " : "") + message);
    }
    void braille(const std::string& message) override { spoken_.lines.push_back("braille " + message); }

private:
    Spoken& spoken_;
};

class AnnounceTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::set_conf(std::make_shared<config::ConfigProvider>(
            lexivore::testing::make_temp_dir("announce") / "lexivore.ini"));
        // The factory only records how to make an output, and the reset below drops any output
        // kept from before, so the next announcement has to call this factory.
        set_announcement_output_factory([this] {
            ++made;
            return std::make_unique<FakeOutput>(spoken);
        });
        reset_announcement_output();
    }
    void TearDown() override {
        // The factory captures the fixture and the output refers to its list, so both have to go
        // before the fixture is destroyed.
        set_announcement_output_factory(nullptr);
        reset_announcement_output();
        config::set_conf(nullptr);
    }
    Spoken spoken;
    int made = 0;
};

TEST_F(AnnounceTest, SpeaksAndBraillesThroughOneOutputObject) {
    announce("Bookmark added");
    announce("Page 2", true);
    // Each message is spoken and then brailled, and urgency affects only the speech.
    EXPECT_EQ(spoken.lines, (std::vector<std::string>{"Bookmark added", "braille Bookmark added",
                                                      "urgent Page 2", "braille Page 2"}));
    EXPECT_EQ(made, 1);
}

TEST_F(AnnounceTest, ReadingPositionChangesAnnounceOnlyTheirTextUrgently) {
    announce_new_reading_position(nullptr, {.position = 3});
    // An empty text counts as no text: a move without words to say stays silent.
    announce_new_reading_position(nullptr, {.position = 3, .text_to_announce = ""});
    announce_new_reading_position(nullptr, {.position = 3, .text_to_announce = "Heading 2"});
    EXPECT_EQ(spoken.lines, (std::vector<std::string>{"urgent Heading 2", "braille Heading 2"}));
}

TEST_F(AnnounceTest, NothingWhenTheUserSwitchedAnnouncementsOff) {
    config::conf()->set("general", "announce_ui_messages", false);
    announce_new_reading_position(nullptr, {.position = 0, .text_to_announce = "Heading 2"});
    announce("Bookmark added");
    EXPECT_TRUE(spoken.lines.empty());
    // The setting is looked at before an output is created, so switching announcements off also
    // avoids making one.
    EXPECT_EQ(made, 0);
}

TEST_F(AnnounceTest, AnOutputThatCannotBeMadeTurnsAnnouncementsOffForTheSession) {
    lexivore::testing::LogCapture capture("announce");
    // Replacing the factory needs no reset here, because SetUp already dropped the old output and
    // nothing has been announced since.
    set_announcement_output_factory([this]() -> std::unique_ptr<AnnouncementOutput> {
        ++made;
        throw RuntimeError("no accessibility bus");
    });
    announce("one");
    announce("two");
    // The failure is remembered: the second message neither tries the factory again nor logs
    // another line.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("turned off for this session"));
}

// A speech-dispatcher connection as the router sees it.
class FakeQueuedSpeech final : public QueuedSpeech {
public:
    // Readiness and acceptance are set separately, because a queue may look ready and still fail
    // when a message is sent.
    FakeQueuedSpeech(Spoken& spoken, bool ready, bool accepts) : spoken_(spoken), ready_(ready), accepts_(accepts) {}
    bool ready() override { return ready_; }
    bool say(const std::string& message) override {
        // A refused message leaves no trace in the list, so whatever is recorded for it came from
        // the fallback.
        if (accepts_) spoken_.lines.push_back("queued " + message);
        return accepts_;
    }

private:
    Spoken& spoken_;
    bool ready_;
    bool accepts_;
};

TEST(AnnouncementRouting, OnlyNonUrgentMessagesWaitBehindTheScreenReaderWhenTheQueueCanTakeThem) {
    struct Case {
        const char* name;
        bool screen_reader_running;
        bool ready;
        bool accepts;
        std::vector<std::string> expected;
    };
    // The queue gets a message only if it is not urgent, a screen reader is running, the queue is
    // ready and it accepts. When one of the last three fails, "Pinned" is spoken once by the
    // normal output. Braille goes to the normal output in each case.
    const Case cases[] = {
        {"queue open", true, true, true,
         {"queued Pinned", "braille Pinned", "urgent No next heading", "braille No next heading"}},
        {"no screen reader", false, true, true,
         {"Pinned", "braille Pinned", "urgent No next heading", "braille No next heading"}},
        {"still opening", true, false, true,
         {"Pinned", "braille Pinned", "urgent No next heading", "braille No next heading"}},
        {"send failed", true, true, false,
         {"Pinned", "braille Pinned", "urgent No next heading", "braille No next heading"}},
    };
    for (const auto& c : cases) {
        Spoken spoken;
        // Both fakes share one list, so a message spoken twice or lost between the two would
        // change the comparison.
        auto output = route_announcements(std::make_unique<FakeOutput>(spoken),
                                          std::make_unique<FakeQueuedSpeech>(spoken, c.ready, c.accepts),
                                          [&] { return c.screen_reader_running; });
        for (const auto& [text, urgent] : {std::pair{"Pinned", false}, std::pair{"No next heading", true}}) {
            output->speak(text, urgent);
            output->braille(text);
        }
        EXPECT_EQ(spoken.lines, c.expected) << c.name;
    }
}

TEST(AnnouncementRouting, WithoutAQueueEverythingGoesToTheScreenReader) {
    Spoken spoken;
    // The queue may be null even while a screen reader is running, so the router must not rely on
    // having one.
    auto output = route_announcements(std::make_unique<FakeOutput>(spoken), nullptr, [] { return true; });
    output->speak("Pinned", false);
    EXPECT_EQ(spoken.lines, (std::vector<std::string>{"Pinned"}));
}

}  // namespace
}  // namespace lexivore
