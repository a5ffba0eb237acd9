/*
 * Tests the Piper voices from file names up to finished speech, with a fake runtime in place of
 * real models. The first tests cover the parts separately: parsing voice names, folding sentences
 * and pauses, scanning folders and installing archives. The fixture at the end joins them in an
 * engine that finds its voices on disk and plays into a test device. That device can hold audio
 * back, which keeps the worker busy while a test stops it.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine_recorder.h"
#include "lexivore/speechdriver/piper_engine.h"
#include "support/test_env.h"
#include "support/test_wave_out.h"

namespace lexivore::speechdriver {
namespace {

namespace fs = std::filesystem;
using namespace piper;

// Writes a voice folder with a model file and its JSON config. json_extra is pasted in after the
// audio object, so it must begin with a comma. The model is plain text whose content decides
// whether the fake runtime accepts it: "model" loads and "corrupt model" doesn't.
fs::path make_voice(const fs::path& parent, const std::string& folder, int sample_rate = 22050,
                    const std::string& json_extra = "", bool with_json = true,
                    const std::string& model = "model") {
    const fs::path dir = parent / folder;
    testing::write_file(dir / "x.onnx", model);
    if (with_json) {
        testing::write_file(dir / "x.onnx.json", "{\"audio\": {\"sample_rate\": " +
                                                     std::to_string(sample_rate) + "}" +
                                                     json_extra + "}");
    }
    return dir;
}

TEST(PiperNames, VoiceNameRegexAndLanguages) {
    struct Case {
        std::string name, language, voice, quality;
    };
    // A row with an empty language is a name that must not match. The language part takes as much
    // as it can, so "de-thorsten-x-low" splits into "de-thorsten", "x" and "low" and not into a
    // voice with the quality "x-low". Text after the quality, such as ".tar", is allowed.
    const std::vector<Case> cases{
        {"voice-en-us-amy-low", "en-us", "amy", "low"},
        {"voice_de_thorsten-medium", "de", "thorsten", "medium"},
        {"voice-de-thorsten-x-low", "de-thorsten", "x", "low"},
        {"voice-en-gb-alan-low.tar", "en-gb", "alan", "low"},
        {"my-voice-en-us-amy-low", "", "", ""},
        {"voice-en-us-amy-great", "", "", ""},
    };
    for (const auto& c : cases) {
        std::smatch m;
        // match_continuous ties the match to the start of the name, which is why "my-voice-..."
        // fails. The end stays open.
        const bool found = std::regex_search(c.name, m, VOICE_NAME_REGEX,
                                             std::regex_constants::match_continuous);
        EXPECT_EQ(found, !c.language.empty()) << c.name;
        if (!found) continue;
        // The parts are read by group number, so adding or removing a group in the expression
        // shifts these indexes.
        EXPECT_EQ(m[2].str(), c.language) << c.name;
        EXPECT_EQ(m[5].str(), c.voice) << c.name;
        EXPECT_EQ(m[7].str(), c.quality) << c.name;
    }
    EXPECT_EQ(normalize_language("en_us"), "en-US");
    EXPECT_EQ(normalize_language("de"), "de");
    // Only the first two parts are kept, with the second in capitals, so the region "cn" is lost.
    EXPECT_EQ(normalize_language("zh-hans-cn"), "zh-HANS");
    EXPECT_EQ(PAUSE_VALUE_MAP.at(PauseSpec::extra_small), 100);
    EXPECT_EQ(RATE_VALUE_MAP.at(RateSpec::not_set), std::nullopt);
    EXPECT_EQ(VOLUME_VALUE_MAP.at(VolumeSpec::default_), 100);
    EXPECT_GE(BATCH_SIZE, 2);
}

TEST(PiperFolding, ParagraphSentencesBecomeOneAndSilenceIsExact) {
    SpeechUtterance u;
    u.add_bookmark("pb");
    // Ten elements go in: a mark, three sentences each with a zero pause, an empty text, a pause
    // and a mark. Five come out, with the three sentences joined by spaces into one element, so a
    // zero pause doesn't split a paragraph.
    for (const char* s : {"One.", "Two.", "Three."}) {
        u.add_sentence(s);
        u.add_pause(std::int64_t{0});
    }
    u.add_text("");
    u.add_pause(PauseSpec::medium);
    u.add_bookmark("pe");
    const auto folded = combine_sentences_and_pauses(u.speech_sequence());
    // The size is asserted because the next line indexes into the result.
    ASSERT_EQ(folded.size(), 5u);
    const auto* sentence = std::get_if<SentenceWithPause>(&folded[1]);
    ASSERT_NE(sentence, nullptr);
    EXPECT_EQ(sentence->text, "One. Two. Three.");
    EXPECT_EQ(sentence->pause, 0);

    // A sample takes two bytes and fractions are dropped: 1 ms at 22050 Hz is 22.05 samples, so 22
    // samples or 44 bytes. 100 ms at 16000 Hz is 1600 samples, so 3200 bytes.
    EXPECT_EQ(SilenceTask(1, 22050).bytes().size(), 44u);  // 22 samples
    EXPECT_EQ(SilenceTask(100, 16000).bytes().size(), 3200u);
}

TEST(PiperScan, SortsAndSkipsBrokenVoicesWithoutHidingOthers) {
    const fs::path root = testing::make_temp_dir("voices");
    make_voice(root, "voice-en-us-amy-low");
    make_voice(root, "voice-en-gb-alan-low", 16000, ", \"speaker_id_map\": {\"b\": 1, \"a\": 0}");
    // The unusable entries fail in different ways: no config, a config that isn't JSON, a model
    // the runtime refuses, a folder with another name, and a plain file named like a voice. The
    // scan must pass over them all and still return the two good ones.
    const fs::path no_json = make_voice(root, "voice-fr-fr-siwis-low", 22050, "", false);
    testing::write_file(make_voice(root, "voice-de-de-eva-low") / "x.onnx.json", "{not json");
    make_voice(root, "voice-es-es-ana-low", 22050, "", true, "corrupt model");
    fs::create_directories(root / "not-a-voice");
    testing::write_file(root / "voice-it-it-file-low", "a file, not a folder");

    win32::FakePiperRuntime runtime;
    const auto voices = PiperTextToSpeechSystem::load_voices_from_directory(root, runtime);
    ASSERT_EQ(voices.size(), 2u);
    // The result is sorted and not in order of creation: en-GB was made second but comes first.
    EXPECT_EQ(voices[0]->key, "en-GB-alan-low");
    EXPECT_EQ(voices[0]->name, "Alan");
    EXPECT_EQ(voices[0]->sample_rate, 16000);
    EXPECT_EQ(voices[0]->speakers, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(voices[1]->key, "en-US-amy-low");
    try {
        // Loading a single voice throws for the same folder that the scan passes over silently,
        // and the message names its absolute path.
        PiperTextToSpeechSystem::load_voice(no_json, runtime);
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not load voice from `" + fs::absolute(no_json).string() + "`");
    }

    PiperTextToSpeechSystem tts(voices);
    // The first voice in the list and its first speaker are selected without being asked for.
    EXPECT_EQ(tts.voice(), "en-GB-alan-low");
    EXPECT_EQ(tts.speaker(), "a");
    EXPECT_THROW(tts.set_speaker("c"), SpeakerNotFoundError);
    // The language is normalized before the lookup, so "en_us" finds the en-US voice. That voice
    // has no speaker map and therefore offers the single name "default".
    tts.set_language("en_us");
    EXPECT_EQ(tts.voice(), "en-US-amy-low");
    EXPECT_EQ(tts.get_speakers(), (std::vector<std::string>{"default"}));
    EXPECT_THROW(tts.set_language("fr"), VoiceNotFoundError);
    EXPECT_THROW(tts.set_voice("xx"), VoiceNotFoundError);
    // Zero doesn't mean slowest or silent here: it reads back as the defaults, 50 for the rate and
    // 100 for the volume.
    tts.set_rate(0);
    tts.set_volume(0);
    EXPECT_EQ(tts.rate(), 50);
    EXPECT_EQ(tts.volume(), 100);
    EXPECT_THROW(PiperTextToSpeechSystem({}), VoiceNotFoundError);
}

// A .tar.gz with the given members: name -> content, or a link or device for "@link"/"@dev".
fs::path make_archive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    // libarchive needs the filter and format to be set before the file is opened, and each entry's
    // header to be written before its data.
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, content] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_perm(e, 0644);
        if (content == "@link") {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, "/etc/passwd");
        } else if (content == "@dev") {
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdev(e, 0x0103);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            // The size is part of the tar header, so it must be known before the header is
            // written. Links and devices have no data and therefore no size.
            archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        }
        archive_write_header(a, e);
        if (content != "@link" && content != "@dev") {
            archive_write_data(a, content.data(), content.size());
        }
        archive_entry_free(e);
    }
    // Closing writes what is still buffered and the end of the archive, so the file can be read
    // only after this.
    archive_write_close(a);
    archive_write_free(a);
    return path;
}

TEST(PiperInstall, ExtractsTheVoiceAndRefusesWhatLeadsElsewhere) {
    const fs::path work = testing::make_temp_dir("install");
    const fs::path dest = work / "voices";
    const auto good = make_archive(work / "voice-en-us-amy-low.tar.gz",
                                   {{"amy/README", "x"},
                                    {"amy/en_US-amy-low.onnx", "model"},
                                    {"amy/en_US-amy-low.onnx.json", "{}"},
                                    {"amy/MODEL_CARD", "card"}});
    // The installed folder is named after the archive, not after the "amy" folder inside it, whose
    // level is dropped. The model, its config and MODEL_CARD are taken over, while README is left
    // out.
    EXPECT_EQ(PiperTextToSpeechSystem::install_voice(good, dest), "voice-en-us-amy-low");
    EXPECT_EQ(testing::read_file(dest / "voice-en-us-amy-low" / "en_US-amy-low.onnx"), "model");
    EXPECT_TRUE(fs::exists(dest / "voice-en-us-amy-low" / "MODEL_CARD"));
    EXPECT_FALSE(fs::exists(dest / "voice-en-us-amy-low" / "README"));
    // Installed again over itself: the folder may exist.
    EXPECT_EQ(PiperTextToSpeechSystem::install_voice(good, dest), "voice-en-us-amy-low");

    // The cases are, in order: a climbing path, an absolute path, a model that is a link, a config
    // that is a device, a missing config, and an archive whose own name isn't a voice name.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        bad{
            {"voice-en-us-amy-low.tar.gz", {{"../x.onnx", "m"}, {"x.onnx.json", "{}"}}},
            {"voice-en-us-amy-low.tar.gz", {{"/tmp/x.onnx", "m"}, {"x.onnx.json", "{}"}}},
            {"voice-en-us-amy-low.tar.gz", {{"x.onnx", "@link"}, {"x.onnx.json", "{}"}}},
            {"voice-en-us-amy-low.tar.gz", {{"x.onnx", "m"}, {"x.onnx.json", "@dev"}}},
            {"voice-en-us-amy-low.tar.gz", {{"x.onnx", "m"}}},
            {"amy-low.tar.gz", {{"x.onnx", "m"}, {"x.onnx.json", "{}"}}},
        };
    int i = 0;
    for (const auto& [name, members] : bad) {
        // Most of the archives share one file name, so each case gets its own folder. This also
        // keeps a file left by one case from being mistaken for the result of another.
        const fs::path folder = work / ("bad" + std::to_string(i++));
        fs::create_directories(folder);
        const auto archive = make_archive(folder / name, members);
        EXPECT_THROW(PiperTextToSpeechSystem::install_voice(archive, folder / "voices"),
                     ValueError)
            << name << " " << members.front().first;
        // In the device and missing-config cases the model itself is a good file, yet it must not
        // be left behind either.
        EXPECT_FALSE(fs::exists(folder / "voices" / "voice-en-us-amy-low" / "x.onnx"));
    }
}

struct PiperEngineTest : ::testing::Test {
    // The device and the voices have to be in place before the engine is constructed. The voices
    // directory is emptied first, so the engine finds exactly these two.
    void SetUp() override {
        out->auto_play = true;
        set_wave_out_backend(out);
        const fs::path voices = get_piper_voices_directory();
        fs::remove_all(voices);
        make_voice(voices, "voice-en-us-amy-low");
        make_voice(voices, "voice-en-gb-alan-low", 16000);
        engine = std::make_unique<PiperSpeechEngine>();
        recorder.attach(*engine);
    }
    void TearDown() override {
        // A worker may still be waiting for held audio. Playing everything releases it, and
        // auto_play keeps later writes from waiting, so destroying the engine can't hang. The
        // engine is destroyed before the recorder, which its handlers use.
        out->play_all();
        out->auto_play = true;
        engine.reset();
        set_wave_out_backend(nullptr);
    }
    std::shared_ptr<testing::TestWaveOut> out = std::make_shared<testing::TestWaveOut>();
    std::unique_ptr<PiperSpeechEngine> engine;
    testing::EngineRecorder recorder;
};

TEST_F(PiperEngineTest, SpeaksInOrderAndPlaysAudioWithoutReportingIt) {
    EXPECT_TRUE(PiperSpeechEngine::check());
    const auto voices = engine->get_voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].desc, "Alan, English (United Kingdom) (low)");
    EXPECT_EQ(engine->voice()->id, "en-GB-alan-low");

    SpeechUtterance u;
    u.add_bookmark("ub");
    u.add_sentence("Hello there.");
    u.add_pause(std::int64_t{1});
    u.add_audio("/nonexistent/ding.wav");
    u.add_text("\n.");
    u.add_bookmark("ue");
    engine->speak(u);
    recorder.wait_for("state 0");
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"state 1", "mark ub", "mark ue", "state 0"}));
    // At 16 kHz: 320 samples of tone per character, then the 1 ms pause as 16 samples.
    EXPECT_EQ(out->written_bytes(), std::string("Hello there.").size() * 320 * 2 + 16 * 2);
}

TEST_F(PiperEngineTest, UnknownVoiceFailsButEarlierJobsStayQueued) {
    SpeechUtterance u;
    u.add_bookmark("before");
    VoiceInfo unknown{.id = "xx-XX-nobody-low", .name = "Nobody", .desc = "",
                      .language = i18n::LocaleInfo("en")};
    // The unknown voice sits between a mark and some text, so speak() has already queued the mark
    // when it throws. The mark must still be reported afterwards.
    u.append({SpeechElementKind::start_voice, unknown});
    u.add_text("never");
    EXPECT_THROW(engine->speak(u), VoiceNotFoundError);
    recorder.wait_for("mark before");
    EXPECT_EQ(engine->tts().voice(), "en-GB-alan-low");  // the options were put back
}

TEST_F(PiperEngineTest, StopInALongParagraphDropsJobsAndReportsReadyOnce) {
    out->auto_play = false;  // the device holds the audio: the worker waits in playback
    SpeechUtterance u;
    for (int i = 0; i < 20; ++i) {
        u.add_bookmark("m" + std::to_string(i));
        u.add_text("A rather long sentence number " + std::to_string(i) + ".");
    }
    engine->speak(u);
    // Waiting for the first mark makes sure that stop() meets a worker already inside the
    // paragraph, with later jobs still queued.
    recorder.wait_for("mark m0");
    engine->stop();
    EXPECT_EQ(engine->queued_jobs(), 0u);
    // Taken without waiting, so the ready report must have been made by the time stop() returns.
    // Emptying the list also lets the wait below see only the next utterance's "state 0".
    auto events = recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "state 0"), 1);
    EXPECT_EQ(events.back(), "state 0");
    EXPECT_EQ(std::count(events.begin(), events.end(), "mark m5"), 0);

    // Without this the device would hold the next utterance's audio too, and its ready report
    // would not come.
    out->auto_play = true;
    SpeechUtterance next;
    next.add_bookmark("again");
    next.add_text("Back.");
    engine->speak(next);
    recorder.wait_for("state 0");
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"state 1", "mark again", "state 0"}));
}

}  // namespace
}  // namespace lexivore::speechdriver
