/*
 * Plays generated samples through SDL into a file and looks for them there, then checks how an
 * environment variable shapes the engine table. The SDL settings are made in a global test
 * environment, which GoogleTest sets up before the first test runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/speechdriver/wave_player.h"
#include "support/test_env.h"

namespace lexivore::speechdriver {
namespace {

namespace fs = std::filesystem;

// SDL takes its driver once, when audio first starts, whichever test of this program that is:
// every test gets the disk driver, which writes what a device plays to a file, in real time.
class DiskAudio : public ::testing::Environment {
  public:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", capture().c_str(), 1);
    }
    static const fs::path& capture() {
        // Created once, on first use, so the path given to SDL is the one the test reads later.
        static const fs::path file = testing::make_temp_dir("sdl") / "capture.raw";
        return file;
    }
};
// GoogleTest takes ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const disk_audio =
    ::testing::AddGlobalTestEnvironment(new DiskAudio);

TEST(SdlWaveOut, PlaysThroughTheDiskDriver) {
    const fs::path& capture = DiskAudio::capture();
    set_wave_out_backend(nullptr);

    std::string pcm(22050 * 2 / 5, '\0');  // 200 ms
    // Low bytes run from 0x10 to 0x4f, so no sample is zero and the sound can be told from
    // silence.
    for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i] = static_cast<char>(0x10 + (i / 2) % 64);
    int done = 0;
    {
        WavePlayer player(1, 22050, 16, WAVE_MAPPER, false, true);
        player.feed(pcm.substr(0, pcm.size() / 2));
        // The callback belongs to the second half, so done is 1 only after idle has waited for it.
        player.feed(pcm.substr(pcm.size() / 2), [&] { ++done; });
        player.idle();
        EXPECT_EQ(done, 1);
        player.close();
    }
    const std::string written = testing::read_file(capture);
    EXPECT_NE(written.find(pcm.substr(0, 400)), std::string::npos);
    EXPECT_FALSE(isInError());
    EXPECT_FALSE(getOutputDeviceNames().empty());
}

TEST(EngineTable, FakesOnlyThroughTheTestHook) {
    ::setenv("LEXIVORE_TEST_FAKE_ENGINES", "piper, sapi5,piper", 1);
    const auto& engines = TTS_ENGINES();
    std::vector<std::string> names;
    for (const auto* e : engines) names.push_back(e->name);
    // The space is trimmed and the repeated piper dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"piper", "sapi5", "onecore", "espeakng"}));
    EXPECT_TRUE(std::none_of(engines.begin(), engines.end(),
                             [](const auto* e) { return e->name == "dummy"; }));
}

}  // namespace
}  // namespace lexivore::speechdriver
