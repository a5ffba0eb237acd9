/*
 * Checks the SAPI engine against a fake voice: the conversion of scales and markup, the XML built
 * for an utterance, the voice list, and the states and events seen by a listener. The first test
 * calls the converter directly. The others construct an engine, which needs its COM class in the
 * registry, and share one fake world that the fixture resets around each test. Stream events
 * happen when a test calls run_pending on the fake voice, so pausing or stopping can be placed
 * between two of them.
 */
#include <gtest/gtest.h>

#include "engine_recorder.h"
#include "lexivore/platforms/win32/registry.h"
#include "lexivore/speechdriver/sapi_engine.h"

namespace lexivore::speechdriver {
namespace {

using platforms::win32::RegKey;
using platforms::win32::RegRoots;
using win32::FakeSapiVoice;
using win32::fake_sapi_world;

TEST(SapiScales, RatePitchPauseAndProsodyTables) {
    // The values fit (percent - 50) / 5 rounded down, not towards zero: 49 gives -0.2 and so -1,
    // while 54 gives 0.8 and so 0.
    const std::vector<std::pair<int, int>> rates{{0, -10}, {49, -1}, {50, 0}, {52, 0},
                                                 {54, 0},  {55, 1},  {100, 10}};
    for (const auto& [percent, sapi] : rates) EXPECT_EQ(_percentToRate(percent), sapi) << percent;
    EXPECT_EQ(_percentToPitch(0), -25);
    EXPECT_EQ(_percentToPitch(50), 0);
    EXPECT_EQ(_percentToPitch(100), 25);

    const std::vector<std::pair<RateSpec, std::string>> speeds{
        {RateSpec::extra_slow, "-6"}, {RateSpec::slow, "-4"},      {RateSpec::medium, "0"},
        {RateSpec::fast, "4"},        {RateSpec::extra_fast, "8"},
    };
    for (const auto& [spec, absspeed] : speeds) {
        const Prosody p{.rate = RateValue(spec)};
        EXPECT_EQ(sapi_speech_converter.start_prosody(p), "<rate absspeed=\"" + absspeed + "\">");
        EXPECT_EQ(sapi_speech_converter.end_prosody(p), "</rate>");
    }
    // The rate here is a percentage held as a string: (70 - 50) / 5 gives 4. Tags open as pitch,
    // rate, volume and must close in the reverse order to stay well nested.
    const Prosody all{.pitch = 100, .rate = RateValue(std::string("70")),
                      .volume = VolumeValue(VolumeSpec::loud)};
    EXPECT_EQ(sapi_speech_converter.start_prosody(all),
              "<pitch absmiddle=\"25\"><rate absspeed=\"4\"><volume level=\"80\">");
    EXPECT_EQ(sapi_speech_converter.end_prosody(all), "</volume></rate></pitch>");
    // A rate that is present but not_set counts as no rate, so no tag is opened.
    EXPECT_EQ(sapi_speech_converter.start_prosody({.rate = RateValue(RateSpec::not_set)}), "");

    EXPECT_EQ(sapi_speech_converter.pause(PauseSpec::extra_small), "<silence msec=\"50\"/>");
    // A pause of zero still yields an element; it is not dropped.
    EXPECT_EQ(sapi_speech_converter.pause(std::int64_t{0}), "<silence msec=\"0\"/>");
    EXPECT_EQ(sapi_speech_converter.bookmark("a&b<c\"d"),
              "<bookmark mark=\"a&amp;b&lt;c&quot;d\"/>");
    // Just the text before the first child element is kept; the child's own text and what follows
    // it are left out.
    EXPECT_EQ(sapi_speech_converter.ssml("<speak>lead <s>x</s> tail</speak>"), "lead ");
}

struct SapiEngineTest : ::testing::Test {
    void SetUp() override {
        fake_sapi_world() = {};
        // The engine cannot be constructed without this key. It is put back before each test
        // because one of them deletes it.
        RegKey(RegRoots::ClassesRoot, SapiSpeechEngine::COM_CLASS, true, true).close();
    }
    void TearDown() override { fake_sapi_world() = {}; }
    // Gives the voice object in use at the time of the call, or null if it is not the fake.
    // Choosing another voice can replace the object, so fetch it again after set_voice.
    std::shared_ptr<FakeSapiVoice> voice_of(SapiSpeechEngine& e) {
        return std::dynamic_pointer_cast<FakeSapiVoice>(e.tts());
    }
};

TEST_F(SapiEngineTest, GoldenXmlAroundEveryUtterance) {
    SapiSpeechEngine engine;
    SpeechUtterance u;
    u.add_bookmark("X");
    u.add_text("cats & dogs");
    u.add_pause(std::int64_t{300});
    engine.set_pitch(50);
    // Preprocessing wraps the content in the pitch element and adds a 5 ms silence after it,
    // outside the pitch. Pitch 50 maps to absmiddle 0 and is still written out.
    EXPECT_EQ(sapi_speech_converter.convert(engine.preprocess_utterance(u)),
              "<xml version=\"1.0\"><pitch absmiddle=\"0\">\n<bookmark mark=\"X\"/>\n"
              "cats &amp; dogs\n<silence msec=\"300\"/>\n</pitch>\n<silence msec=\"5\"/></xml>");
    // Pitch 0 counts as unset: SAPI's own pitch, no markup.
    engine.set_pitch(0);
    const auto xml = sapi_speech_converter.convert(engine.preprocess_utterance(u));
    EXPECT_EQ(xml.find("<pitch"), std::string::npos);
}

TEST_F(SapiEngineTest, RegisteredCheckVoicesAndLanguages) {
    EXPECT_TRUE(SapiSpeechEngine::check());
    RegKey(RegRoots::ClassesRoot, SapiSpeechEngine::COM_CLASS, true).delete_key_tree();
    EXPECT_FALSE(SapiSpeechEngine::check());
    EXPECT_THROW(SapiSpeechEngine{}, RuntimeError);
    // The key has to be back before the engine below is constructed.
    RegKey(RegRoots::ClassesRoot, SapiSpeechEngine::COM_CLASS, true, true).close();

    fake_sapi_world().tokens.push_back({"broken", "Broken", "409", true});
    fake_sapi_world().tokens.push_back({"odd", "Odd", "zzzz", false});
    SapiSpeechEngine engine;
    const auto voices = engine.get_voices();
    // The fake world starts with two voices; of the two tokens added, the broken one is skipped,
    // which makes three.
    ASSERT_EQ(voices.size(), 3u);  // the unreadable token is left out
    EXPECT_EQ(voices[0].language.pylang(), "en_US");
    EXPECT_EQ(voices[1].language.pylang(), "fr_FR");
    EXPECT_EQ(voices[2].language.pylang(), "en");  // no locale name: English
    // With no voice set, the first one listed is current.
    EXPECT_EQ(engine.voice()->id, voices[0].id);
    engine.set_voice(voices[1]);
    EXPECT_EQ(engine.voice()->id, voices[1].id);
}

TEST_F(SapiEngineTest, NewVoiceObjectResetsRateAndVolume) {
    SapiSpeechEngine engine;
    const auto voices = engine.get_voices();
    engine.set_voice(voices[1]);
    engine.set_rate(80);
    engine.set_volume(30);
    EXPECT_EQ(engine.rate(), 80);
    EXPECT_EQ(engine.volume(), 30);

    // 80 survived the round trip because 30 / 5 is exactly step 6. 52 falls into step 0, which
    // reads back as 50.
    engine.set_rate(52);
    EXPECT_EQ(engine.rate(), 50);  // SAPI's steps are 5 wide
    engine.set_rate(80);
    // Changing the voice loses the earlier settings: rate returns to step 0, read as 50, and
    // volume to 100. Code that sets all three must therefore set the voice first.
    engine.set_voice(voices[0]);
    EXPECT_EQ(engine.rate(), 50);
    EXPECT_EQ(engine.volume(), 100);
}

TEST_F(SapiEngineTest, ReplaysStreamEventsAndHidesAudioBookmarks) {
    SapiSpeechEngine engine;
    testing::EngineRecorder rec;
    rec.attach(engine);
    SpeechUtterance u;
    u.add_bookmark("a&<b");
    u.add_audio("/nonexistent folder/ding.wav");
    u.add_bookmark("c");
    engine.speak(u);
    // Five stream events: the start, three bookmarks and the end. The audio item adds a bookmark
    // of its own, which the engine keeps from its listeners, so they see four.
    EXPECT_EQ(voice_of(engine)->run_pending(), 5u);
    // The mark comes back with its original characters, not in the escaped form used in the XML.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"state 1", "mark a&<b", "mark c", "state 0"}));
    ASSERT_FALSE(fake_sapi_world().spoken.empty());
    // The path is turned into a file URL, so the space becomes %20.
    EXPECT_NE(fake_sapi_world().spoken.back().find("audio: file:///nonexistent%20folder/ding.wav"),
              std::string::npos);
}

TEST_F(SapiEngineTest, StopWhilePausedLeavesTheAudioRunning) {
    // The engine pauses through the audio interface if there is one, and otherwise through the
    // voice's own pause and resume; both ways must end the same.
    for (const bool audio_interface : {true, false}) {
        // The fixture resets the world once per test, so each round clears the call counters
        // itself, before the engine is built.
        fake_sapi_world() = {};
        fake_sapi_world().audio_interface = audio_interface;
        SapiSpeechEngine engine;
        auto voice = voice_of(engine);
        SpeechUtterance u;
        u.add_bookmark("one");
        engine.speak(u);
        voice->run_pending(1);  // the stream started
        engine.pause();
        EXPECT_EQ(engine.state(), SynthState::paused);
        EXPECT_EQ(voice->run_pending(), 0u);  // held while paused
        // Stopping must also undo the pause, or the next utterance would be held as well. This
        // shows as a running audio state, or as one resume for the one pause.
        engine.stop();
        EXPECT_EQ(engine.state(), SynthState::ready);
        EXPECT_EQ(voice->pending(), 0u);
        if (audio_interface) {
            EXPECT_EQ(voice->audio_state(), win32::SPAudioState::Running);
        } else {
            EXPECT_EQ(fake_sapi_world().pause_calls, 1);
            EXPECT_EQ(fake_sapi_world().resume_calls, 1);
        }
        engine.pause();  // not busy: nothing
        EXPECT_EQ(engine.state(), SynthState::ready);
    }
}

}  // namespace
}  // namespace lexivore::speechdriver
