/*
 * Plays sounds through SDL's disk driver and judges the result by comparing the size of the raw
 * output with that of the WAV files. The driver is chosen during static initialisation, and
 * playing is asynchronous, so tests wait for the player to fall idle before they measure. After
 * each test the player is stopped and the output deleted, so sizes never add up across tests.
 */
#include "lexivore/sounds.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "lexivore/errors.h"
#include "lexivore/platforms/sound_player.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SDL's disk driver writes what would be played into a file; set before any thread exists.
const fs::path kPlayed = fs::path("/tmp") / ("lexivore-sounds-" + std::to_string(::getpid()) + ".raw");
// Initialised after kPlayed because it is defined below it in the same file. Only the side effect
// counts; the value is never read.
[[maybe_unused]] const bool kDiskAudio = [] {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", kPlayed.c_str(), 1);
    return true;
}();

// Bytes of the sound as played: 44.1 kHz, 16-bit, mono (the WAV's data chunk).
std::uintmax_t sample_bytes(const fs::path& wav) { return fs::file_size(wav) - 44; }

class SoundsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stops the player first, so nothing is still writing when the file is removed.
        platforms::stop_sound_player();
        std::error_code ec;
        fs::remove(kPlayed, ec);
    }
    // A failed ASSERT leaves only this helper: a timeout marks the test as failed, but its body
    // carries on.
    void wait_until_quiet() { ASSERT_TRUE(platforms::wait_for_sound_idle(5s)); }
};

TEST_F(SoundsTest, EveryNameHasAGeneratedWavAndOneCachedObject) {
    EXPECT_EQ(sound_names().size(), 12u);
    for (auto name : sound_names()) {
        const SoundFile& sound = sounds(name);
        // Comparing addresses shows that a second lookup returns the same object and not an equal
        // copy.
        EXPECT_EQ(&sound, &sounds(name));
        EXPECT_EQ(sound.path().filename(), std::string(name) + ".wav");
        EXPECT_GT(sample_bytes(sound.path()), 1000u) << name;
    }
    EXPECT_THROW(sounds("no_such_sound"), KeyError);
}

TEST_F(SoundsTest, PlaysTheWholeSoundThroughTheDevice) {
    const SoundFile& sound = sounds("ready");
    sound.play();
    wait_until_quiet();
    // The upper limit below allows 44100 * 2 = 88200 bytes of tail, which is one second of 16-bit
    // mono.
    const auto played = fs::file_size(kPlayed);
    EXPECT_GE(played, sample_bytes(sound.path()));
    // The device closes once the sound and a short tail have played.
    EXPECT_LT(played, sample_bytes(sound.path()) + 44100u * 2u);
}

TEST_F(SoundsTest, ANewSoundReplacesTheOnePlaying) {
    const SoundFile& longer = sounds("section_end");
    const SoundFile& shorter = sounds("navigation");
    longer.play();
    // Gives the longer sound time to start. Had the second one been queued behind it, the file
    // would hold at least both sounds in full.
    std::this_thread::sleep_for(50ms);
    shorter.play();
    wait_until_quiet();
    EXPECT_LT(fs::file_size(kPlayed), sample_bytes(longer.path()) + sample_bytes(shorter.path()));
}

TEST_F(SoundsTest, TheRecorderNotesEverySoundPlayed) {
    const auto record = testing::make_temp_dir("sounds") / "sounds.txt";
    ::setenv("LEXIVORE_TEST_SOUNDS", record.c_str(), 1);
    play_sound("ready");
    wait_until_quiet();
    // Recorded besides played, not instead.
    EXPECT_GE(fs::file_size(kPlayed), sample_bytes(sounds("ready").path()));
    sounds("clipboard").play();
    // An unknown name leaves no line in the record, whereas the missing file after it is still
    // noted, because the note is made from the path and not from successful playback.
    play_sound("no_such_sound");
    SoundFile("/nonexistent/missing.wav").play();
    ::unsetenv("LEXIVORE_TEST_SOUNDS");
    // Played after the variable is unset and absent from the record, so the variable is consulted
    // on each play.
    play_sound("invalid");
    wait_until_quiet();
    EXPECT_EQ(testing::read_file(record), "ready.wav\nclipboard.wav\nmissing.wav\n");
}

TEST_F(SoundsTest, AMissingFilePlaysNothing) {
    SoundFile missing("/nonexistent/sound.wav");
    missing.play();
    EXPECT_TRUE(platforms::wait_for_sound_idle(100ms));
    // The disk driver creates its file on opening, so no file means the device was never opened.
    EXPECT_FALSE(fs::exists(kPlayed));
}

TEST_F(SoundsTest, WithoutADeviceOneLineIsLoggedAndLaterSoundsAreSilent) {
    // The disk driver cannot open a file in a missing folder: no device.
    ::setenv("SDL_DISKAUDIOFILE", "/nonexistent/folder/played.raw", 1);
    testing::LogCapture log("sounds");
    for (auto name : {"ready", "navigation", "section_end"}) {
        sounds(name).play();
        wait_until_quiet();
    }
    ::setenv("SDL_DISKAUDIOFILE", kPlayed.c_str(), 1);
    sounds("ready").play();  // the device is not tried again
    wait_until_quiet();
    int reported = 0;
    // Each comparison adds 1 for a matching line and 0 otherwise; three failed plays have to give
    // a single report.
    for (const auto& line : log.lines()) reported += line.find("Cannot open the sound device") != std::string::npos;
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(fs::exists(kPlayed));
}

}  // namespace
}  // namespace lexivore
