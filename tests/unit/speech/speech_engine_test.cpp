/*
 * Checks what callers may expect of a speech engine: how one is chosen, how settings are applied,
 * how voices are ordered, and that instances of one class do not disturb each other. The fake
 * helper stores a script under a name and returns the class for that name; engines created from it
 * then act on that script, for example by failing on creation or refusing a voice. Errors are
 * checked by type and often by exact text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/speechdriver/speech_engine.h"
#include "support/log_capture.h"

namespace lexivore::speechdriver {
namespace {

// Each test uses fake classes of its own name, so scripts never leak between tests.
const EngineClass& fake(const std::string& name, FakeEngineScript script = {}) {
    auto& s = fake_engine_script(name);
    // The stored voices are saved before the script is overwritten and put back if the new script
    // names none, so a test can change one field and still have voices.
    const auto voices = s.voices;
    s = std::move(script);
    if (s.voices.empty()) s.voices = voices;
    return *fake_engine_class(name);
}

TEST(EngineChoice, ByNameAndFallback) {
    const auto& sapi = fake("sapi5");
    const auto& piper = fake("piper");
    const std::vector<const EngineClass*> engines{&sapi, &piper};

    // "sapi" finds the class named sapi5, so the lookup is more than a plain comparison of names.
    EXPECT_EQ(&get_engine(engines, std::string("sapi")), &sapi);
    EXPECT_EQ(&get_engine(engines, std::string("piper")), &piper);
    // The dummy is refused by name like an engine that is not in the list. The last name holds a
    // byte that is not valid UTF-8, and it must appear unchanged in the message.
    for (const std::string name : {"dummy", "onecore", "no such \xff engine"}) {
        try {
            get_engine(engines, name);
            ADD_FAILURE() << name;
        } catch (const LookupError& e) {
            EXPECT_EQ(std::string(e.what()), "Engine '" + name + "' was not found.");
        }
    }
    EXPECT_EQ(sapi.display_name, "Microsoft Speech API version 5 (SAPI 5}");

    testing::LogCapture log("speechdriver");
    // Two ways to be unusable: fail-a throws when created, fail-b reports itself unavailable.
    // Without a requested name, both are logged and skipped, which leaves the dummy.
    fake("fail-a", {.fail_on_create = true});
    fake("fail-b", {.available = false});
    const std::vector<const EngineClass*> failing{fake_engine_class("fail-a"),
                                                  fake_engine_class("fail-b")};
    const auto& chosen = get_engine(failing, std::nullopt);
    EXPECT_EQ(chosen.name, "dummy");
    EXPECT_TRUE(log.contains("Fallback check failed for engine: fail-a"));
    EXPECT_TRUE(log.contains("Fallback check failed for engine: fail-b"));
    auto dummy = chosen.create();
    // The dummy accepts speech without becoming busy, so code waiting for the ready state is not
    // held up.
    dummy->speak(SpeechUtterance());
    EXPECT_EQ(dummy->state(), SynthState::ready);
    EXPECT_EQ(dummy->volume(), 100);
    EXPECT_FALSE(dummy->voice());

    const std::vector<const EngineClass*> mixed{fake_engine_class("fail-a"), &piper};
    EXPECT_EQ(&get_engine(mixed, std::nullopt), &piper);
    try {
        fake_engine_class("fail-b")->create();
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Could not load fail-b speech engine.");
    }
}

TEST(EngineContract, ConfigureTakesDefaultsForMinusOneAndRefusedValues) {
    const auto& cls =
        fake("onecore", {.refused_voices = {"fake-fr"}, .lowest_value = 10, .highest_value = 90});
    auto engine = cls.create();
    // The script accepts values from 10 to 90, so pitch 95 is refused while volume 40 is kept.
    engine->configure({.voice = "fake-fr", .rate = -1, .pitch = 95, .volume = 40});
    // The refused voice falls back to the first usable one; -1 and 95 give the defaults.
    EXPECT_EQ(engine->voice()->id, "fake-en-us");
    EXPECT_EQ(engine->rate(), 20);
    EXPECT_EQ(engine->pitch(), 50);
    EXPECT_EQ(engine->volume(), 40);

    // configure quietly replaces an unknown voice, whereas set_voice_from_string throws for the
    // same name.
    engine->configure({.voice = "unknown"});
    EXPECT_EQ(engine->voice()->id, "fake-en-us");
    try {
        engine->set_voice_from_string("unknown");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid voice unknown");
    }

    const auto& mute = fake("mute", {.refused_voices = {"fake-en-us", "fake-fr"}});
    auto silent = mute.create();
    // With each voice refused there is nothing to fall back to, so here configure does throw.
    EXPECT_THROW(silent->configure({.voice = "fake-fr"}), ValueError);
    EXPECT_FALSE(get_first_available_voice(mute));
    EXPECT_THROW(
        silent->bind(EngineEvent::speech_progress, [](const void*, const EngineEventValue&) {}),
        NotImplementedError);
}

TEST(EngineContract, VoicesByLanguageKeepTheEngineOrder) {
    FakeEngineScript script;
    const auto voice = [](std::string id, const char* lang, int key) {
        return VoiceInfo{.id = std::move(id),
                         .name = "n",
                         .desc = "",
                         .language = i18n::LocaleInfo(lang),
                         .sort_key = key};
    };
    script.voices = {voice("b", "en_GB", 2), voice("a", "en_US", 1), voice("c", "en", 1),
                     voice("f", "fr", 0)};
    const auto& cls = fake("ordered", script);
    auto engine = cls.create();
    // Plain "en" also matches the regional voices. Sorting by key puts a and c, both 1, before b
    // with 2; the tie keeps their listed order.
    const auto en = engine->get_voices_by_language(i18n::LocaleInfo("en"));
    std::vector<std::string> ids;
    for (const auto& v : en) ids.push_back(v.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b"}));
    // These two differ in id and language but share a sort key, so equality must not be used to
    // tell voices apart.
    EXPECT_TRUE(en[0] == en[1]);
    EXPECT_EQ(get_first_available_voice(cls, i18n::LocaleInfo("fr"))->id, "f");
    EXPECT_FALSE(get_first_available_voice(cls, i18n::LocaleInfo("de")));
}

TEST(EngineContract, InstancesAreIndependent) {
    // Speech stays queued, so the other instance can come and go while live still has an utterance
    // waiting.
    const auto& cls = fake("independent", {.auto_play = false});
    auto live = cls.create();
    std::vector<std::string> events;
    live->bind(EngineEvent::bookmark_reached, [&](const void*, const EngineEventValue& v) {
        events.push_back("mark " + std::get<std::string>(v));
    });
    live->bind(EngineEvent::state_changed, [&](const void*, const EngineEventValue& v) {
        events.push_back("state " + std::to_string(static_cast<int>(std::get<SynthState>(v))));
    });
    live->configure({.voice = "fake-fr", .rate = 33});
    SpeechUtterance u;
    u.add_text("a");
    u.add_bookmark("one");
    u.add_bookmark("two");
    live->speak(u);

    {
        // A short-lived instance, as the settings page and the voice search make them.
        auto other = cls.create();
        other->configure({.voice = "fake-en-us", .rate = 90});
        other->speak(u);
        // Must clear this instance's own queue and leave the one in live alone.
        other->stop();
        other->close();
    }
    EXPECT_FALSE(get_first_available_voice(cls, i18n::LocaleInfo("en"))->id.empty());

    EXPECT_EQ(live->voice()->id, "fake-fr");
    EXPECT_EQ(live->rate(), 33);
    auto* raw = static_cast<FakeSpeechEngine*>(live.get());
    // Still one utterance waiting, and no event has reached the handlers bound to live.
    EXPECT_EQ(raw->queued(), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(raw->play_next());
    // The state changes enclose the marks, and the marks come in the order they were added.
    EXPECT_EQ(events, (std::vector<std::string>{"state 1", "mark one", "mark two", "state 0"}));
    const auto log = take_fake_engine_log("independent");
    // The log is kept per engine name, not per instance, so it holds both utterances; the first is
    // from live, with its French voice.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("xml:lang=\"fr-FR\""), std::string::npos);
}

}  // namespace
}  // namespace lexivore::speechdriver
