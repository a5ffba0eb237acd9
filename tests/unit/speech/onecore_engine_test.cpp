/*
 * Tests the OneCore engine against a scripted fake of its bridge, so no Windows speech service is
 * needed. A test first calls use() with a script that says what the bridge supports, then drives
 * the engine and reads its reports from the recorder. The fake can also be told to repeat a state,
 * which shows what the engine forwards before and after it is closed.
 */
#include <gtest/gtest.h>

#include "engine_recorder.h"
#include "lexivore/speechdriver/onecore_engine.h"
#include "lexivore/speechdriver/win32/fake_voxbridge.h"

namespace lexivore::speechdriver {
namespace {

using win32::FakeVoxbridge;
using win32::FakeVoxbridgeScript;
using win32::VoxbridgeState;

struct OneCoreTest : ::testing::Test {
    // Must be the first call in a test, as engine is null until then. The provider goes in before
    // the engine is constructed, and the callback hands out the bridge that was made. That pointer
    // is borrowed: nothing here deletes it.
    void use(FakeVoxbridgeScript script) {
        win32::set_voxbridge_provider(
            win32::fake_voxbridge_provider(script, [this](FakeVoxbridge* b) { bridge = b; }));
        engine = std::make_unique<OcSpeechEngine>();
        recorder.attach(*engine);
    }
    void TearDown() override {
        // The engine goes first, while the recorder that its handlers write to is still alive.
        engine.reset();
        win32::set_voxbridge_provider(nullptr);
    }
    FakeVoxbridge* bridge = nullptr;
    std::unique_ptr<OcSpeechEngine> engine;
    testing::EngineRecorder recorder;
};

TEST_F(OneCoreTest, WithoutProsodyRatesFallIntoBands) {
    use({.prosody_supported = false, .rate_throws = true});
    EXPECT_EQ(engine->rate(), 50);  // medium until a rate is written
    // The bands are 20 wide and read back as their middle: 0 to 19 gives 10, 20 to 39 gives 30.
    // 100 would start a sixth band but is counted with 80 to 99.
    const std::vector<std::pair<int, int>> bands{{0, 10},  {19, 10}, {20, 30}, {39, 30},
                                                 {40, 50}, {60, 70}, {80, 90}, {100, 90}};
    for (const auto& [written, read] : bands) {
        engine->set_rate(written);
        EXPECT_EQ(engine->rate(), read) << written;
    }
    engine->set_rate(20);
    SpeechUtterance u;
    u.add_bookmark("m");
    u.add_text("hello");
    const auto ssml = engine->ssml_for(engine->preprocess_utterance(u));
    // The markup carries the band's value 30, not the 20 that was written. The doubled and
    // trailing spaces are part of the exact text searched for.
    EXPECT_NE(ssml.find("<prosody  rate=\"30\" >"), std::string::npos) << ssml;
    EXPECT_NE(ssml.find("</prosody></speak>"), std::string::npos) << ssml;
}

TEST_F(OneCoreTest, WithProsodyTheRateGoesThrough) {
    use({});
    engine->set_rate(37);
    EXPECT_EQ(engine->rate(), 37);
    SpeechUtterance u;
    u.add_text("hello");
    EXPECT_EQ(engine->ssml_for(engine->preprocess_utterance(u)).find("prosody"),
              std::string::npos);
}

TEST_F(OneCoreTest, RangeErrors) {
    use({});
    // These are the nearest values outside 0 to 100. ADD_FAILURE is reached only when nothing was
    // thrown, and the catch lets the message be checked too.
    for (int bad : {-1, 101}) {
        try {
            engine->set_rate(bad);
            ADD_FAILURE() << bad;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "The provided rate is out of range");
        }
    }
    try {
        engine->set_volume(150);  // the bridge refuses it
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "The provided volume level is out of range");
    }
    // The contract's configure falls back to the default when a value is refused.
    engine->configure({.rate = 150});
    EXPECT_EQ(engine->rate(), 20);
}

TEST_F(OneCoreTest, ReportsFromTheBridgeThreadAudioHiddenRepeatsKept) {
    use({});
    const auto voices = engine->get_voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[1].language.pylang(), "de_DE");
    engine->set_voice(voices[1]);
    EXPECT_EQ(engine->voice()->id, "fake-oc-de");

    SpeechUtterance u;
    u.add_bookmark("a");
    // The audio element produces no report, so only the marks around it appear below.
    u.add_audio("/nonexistent/ding.wav");
    u.add_bookmark("b");
    engine->speak(u);
    recorder.wait_for("state 0");
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"state 1", "mark a", "mark b", "state 0"}));
    // There is no wait here, so both reports must have arrived when repeat_state returns. Equal
    // states in a row are passed on and not merged.
    bridge->repeat_state(VoxbridgeState::Ready);
    bridge->repeat_state(VoxbridgeState::Ready);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"state 0", "state 0"}));

    // After close nothing reaches the handlers.
    engine->close();
    bridge->repeat_state(VoxbridgeState::Busy);
    EXPECT_TRUE(recorder.take().empty());
}

}  // namespace
}  // namespace lexivore::speechdriver
