/*
 * Runs the eSpeak engine with real synthesis, writing into a device that counts bytes instead of
 * playing them. Speech is queued by speak(), and its marks and states come back through the
 * recorder, which the tests wait on before they compare anything. The device and the runtime are
 * shared by all tests in the process, so amounts of audio are measured as differences from an
 * earlier count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "engine_recorder.h"
#include "lexivore/speechdriver/espeak_binding.h"
#include "lexivore/speechdriver/espeak_engine.h"
#include "support/test_wave_out.h"

namespace lexivore::speechdriver {
namespace {

// The runtime lives once per process: it plays on a device where every write has played at once.
std::shared_ptr<testing::TestWaveOut> device() {
    // The static local is built on the first call and then shared, so all the engines and tests
    // see the same byte counter.
    static const auto out = [] {
        auto o = std::make_shared<testing::TestWaveOut>();
        o->auto_play = true;
        return o;
    }();
    return out;
}

struct ESpeakTest : ::testing::Test {
    void SetUp() override {
        // The test device has to be installed while the engine is constructed. Clearing the
        // backend straight afterwards doesn't detach it, as the byte counts in the tests show.
        set_wave_out_backend(device());
        engine = std::make_unique<ESpeakSpeechEngine>();
        set_wave_out_backend(nullptr);
        engine->configure({.voice = "en-us"});
        recorder.attach(*engine);
    }
    // The handlers point into recorder, which is declared after engine and so destroyed before it.
    // Stopping here ends the speech while the recorder still exists.
    void TearDown() override { engine->stop(); }
    std::unique_ptr<ESpeakSpeechEngine> engine;
    testing::EngineRecorder recorder;
};

// Puts each mark in front of its own copy of the text, so three marks give three spoken copies
// with a mark before each.
SpeechUtterance marked(const std::string& text, const std::vector<std::string>& marks) {
    SpeechUtterance u;
    for (const auto& m : marks) {
        u.add_bookmark(m);
        u.add_text(text);
    }
    return u;
}

TEST_F(ESpeakTest, MarksInOrderThenReadyAfterPlayout) {
    const auto before = device()->written_bytes();
    engine->speak(marked("Hello there.", {"QQ==", "Qg==", "Qw=="}));
    const auto events = recorder.wait_for("state 0");
    EXPECT_EQ(events, (std::vector<std::string>{"state 1",
                                                "mark QQ==", "mark Qg==", "mark Qw==", "state 0"}));
    EXPECT_GT(device()->written_bytes(), before);
    EXPECT_EQ(engine->state(), SynthState::ready);
}

TEST_F(ESpeakTest, RateAndPitchScales) {
    struct Case {
        int percent, param, reads;
    };
    // The percentage is spread over 80 to 449: 50 gives 264.5, which rounds to the even 264, and
    // reading that back gives 49.9, rounded to 50.
    for (const auto& c : {Case{0, 80, 0}, Case{50, 264, 50}, Case{100, 449, 100}}) {
        engine->set_rate(c.percent);
        EXPECT_EQ(_espeak::getParameter(_espeak::espeakRATE), c.param);
        EXPECT_EQ(engine->rate(), c.reads);
    }
    // Pitch has only the steps 0 to 99, so a value may not survive the round trip: 50 is stored as
    // 50 and reads back as 50/99, or 51 percent. 60 becomes 59.4, is stored as 59 and reads back
    // as 60.
    for (const auto& c : {Case{50, 50, 51}, Case{60, 59, 60}, Case{0, 0, 0}}) {
        engine->set_pitch(c.percent);
        EXPECT_EQ(_espeak::getParameter(_espeak::espeakPITCH), c.param);
        EXPECT_EQ(engine->pitch(), c.reads);
    }
    EXPECT_EQ(ESpeakSpeechEngine::percentToParam(50, 0, 99), 50);  // 49.5 to the even 50
    engine->configure({.rate = -1, .pitch = -1, .volume = -1});
    EXPECT_EQ(engine->volume(), 75);
}

TEST_F(ESpeakTest, VoicesAndTheirLanguage) {
    const auto voices = engine->get_voices();
    ASSERT_FALSE(voices.empty());
    EXPECT_TRUE(
        std::any_of(voices.begin(), voices.end(), [](const auto& v) { return v.id == "en-us"; }));
    EXPECT_TRUE(std::none_of(voices.begin(), voices.end(), [](const auto& v) {
        return v.id.find_first_of("/+") != std::string::npos;
    }));
    EXPECT_EQ(engine->voice()->id, "en-us");
    engine->set_voice_from_string("fr");
    EXPECT_EQ(engine->voice()->language.language(), "fr");
    EXPECT_NE(engine->ssml_for(SpeechUtterance()).find("xml:lang=\"fr"), std::string::npos);
    engine->set_voice_from_string("en-us");
}

TEST_F(ESpeakTest, BracketsAreReadAsText) {
    // Read as phonemes, "[[...]]" would sound nothing like the same letters read as text.
    const auto spoken = [&](const std::string& text) {
        const auto before = device()->written_bytes();
        int ready = 0;
        {
            // Reports arrive from another thread, so the list is counted under its lock. The block
            // ends before speak() and wait_for(), which need the same non-recursive mutex to be
            // free.
            std::lock_guard lock(recorder.mutex);
            ready = static_cast<int>(
                std::count(recorder.events.begin(), recorder.events.end(), "state 0"));
        }
        SpeechUtterance u;
        u.add_text(text);
        engine->speak(u);
        // Waiting for one more "state 0" than before ties the wait to this utterance and not to an
        // earlier one.
        recorder.wait_for("state 0", ready + 1);
        return static_cast<double>(device()->written_bytes() - before);
    };
    const double plain = spoken("h@'loU w3:ld @ @ @");
    const double bracketed = spoken("[[h@'loU w3:ld @ @ @]]");
    EXPECT_GT(bracketed, plain * 0.8) << plain;
}

TEST_F(ESpeakTest, StopDropsQueuedSpeechAndKeepsSettings) {
    engine->speak(marked("A long sentence that takes a while to say, and then some more words.",
                         {"QQ==", "Qg=="}));
    engine->speak(marked("Never said.", {"WA=="}));
    engine->set_rate(30);
    // Waiting for the busy state makes sure that stop() interrupts running speech, with the second
    // utterance still queued behind it.
    recorder.wait_for("state 1");
    engine->stop();
    EXPECT_EQ(engine->state(), SynthState::ready);

    // A second object made and closed meanwhile changes nothing for the first.
    {
        auto other = std::make_unique<ESpeakSpeechEngine>();
        other->close();
    }
    engine->speak(marked("Again.", {"Wg=="}));
    // Once the new mark has arrived, a surviving "WA==" would already have been reported, because
    // it was queued earlier.
    const auto events = recorder.wait_for("mark Wg==");
    EXPECT_EQ(std::count(events.begin(), events.end(), "mark WA=="), 0);
    EXPECT_EQ(engine->rate(), 30);
    EXPECT_EQ(engine->voice()->id, "en-us");
    recorder.wait_for("state 0", 2);
}

}  // namespace
}  // namespace lexivore::speechdriver
