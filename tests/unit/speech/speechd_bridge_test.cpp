// The OneCore engine on a private speech-dispatcher: its own runtime folder and socket, the
// eSpeak NG module, audio into libao's null driver. Skipped when the server cannot start.
#include <gtest/gtest.h>
#include <signal.h>
#include <speech-dispatcher/libspeechd.h>

#include <chrono>
#include <thread>

#include "engine_recorder.h"
#include "lexivore/platforms/process.h"
#include "lexivore/speechdriver/onecore_engine.h"
#include "lexivore/speechdriver/win32/speechd_voxbridge.h"
#include "lexivore/utils/files.h"
#include "support/test_env.h"

// libspeechd splits a voice list by calling strstr from each line to the end of the whole reply;
// the sanitizers' strstr check measures the rest of the reply every time, which turns the
// hundreds of eSpeak NG voices into minutes. None of our code calls strstr.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_strstr=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "intercept_strstr=0"; }
#endif

namespace lexivore::speechdriver {
namespace {

namespace fs = std::filesystem;
using win32::SpeechDispatcherVoxbridge;

class PrivateServer {
  public:
    PrivateServer() {
        const auto program = utils::find_on_path("speech-dispatcher");
        if (!program) {
            why_not = "speech-dispatcher is not installed";
            return;
        }
        if (!fs::exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng")) {
            why_not = "the eSpeak NG module of speech-dispatcher is not installed";
            return;
        }
        root = testing::make_temp_dir("speechd");
        const char* home = std::getenv("HOME");
        // Audio goes nowhere: libao's null driver, read from the test's own home.
        testing::write_file(fs::path(home ? home : root.c_str()) / ".libao",
                            "default_driver=null\n");
        testing::write_file(root / "conf" / "speechd.conf",
                            "LogLevel 2\nAudioOutputMethod \"libao\"\n"
                            "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                            "DefaultModule espeak-ng\nDefaultLanguage \"en\"\n");
        testing::write_file(root / "conf" / "modules" / "espeak-ng.conf", "");
        fs::create_directories(root / "log");
        socket = root / "sock";
        pid = platforms::spawn_detached({program->string(), "-s", "-t", "0", "-C",
                                         (root / "conf").string(), "-S", socket.string(), "-P",
                                         (root / "pid").string(), "-L", (root / "log").string()});
        ::setenv("SPEECHD_ADDRESS", ("unix_socket:" + socket.string()).c_str(), 1);
        // Readiness, not speed: a server that never listens makes the tests skip.
        for (int i = 0; i < 200 && !SpeechDispatcherVoxbridge::available(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!SpeechDispatcherVoxbridge::available()) why_not = "the private server did not start";
    }
    ~PrivateServer() { kill(); }
    void kill() {
        if (pid > 0) ::kill(pid, SIGTERM);
        pid = -1;
    }
    fs::path root, socket;
    pid_t pid = -1;
    std::string why_not;
};

struct SpeechdTest : ::testing::Test {
    static void SetUpTestSuite() { server = new PrivateServer(); }
    static void TearDownTestSuite() {
        delete server;
        ::unsetenv("SPEECHD_ADDRESS");
    }
    void SetUp() override {
        if (!server->why_not.empty()) GTEST_SKIP() << server->why_not;
        win32::set_voxbridge_provider(SpeechDispatcherVoxbridge::provider());
        engine = std::make_unique<OcSpeechEngine>();
        recorder.attach(*engine);
    }
    void TearDown() override {
        engine.reset();
        win32::set_voxbridge_provider(nullptr);
    }
    static SpeechUtterance sentences(const std::string& tag, int count) {
        SpeechUtterance u;
        u.add_bookmark(tag + "-start");
        for (int i = 0; i < count; ++i) {
            u.add_sentence("This is sentence " + std::to_string(i) + " of part " + tag + ".");
        }
        u.add_bookmark(tag + "-end");
        return u;
    }
    static PrivateServer* server;
    std::unique_ptr<OcSpeechEngine> engine;
    testing::EngineRecorder recorder;
};
PrivateServer* SpeechdTest::server = nullptr;

TEST_F(SpeechdTest, VoicesAndTwoUtterancesSpokenInOrderWithoutInternalMarks) {
    const auto voices = engine->get_voices();
    ASSERT_FALSE(voices.empty());
    EXPECT_TRUE(std::none_of(voices.begin(), voices.end(),
                             [](const auto& v) { return v.id.find('+') != std::string::npos; }));
    engine->configure({.voice = voices.front().id});
    engine->speak(sentences("a", 3));
    engine->speak(sentences("b", 2));
    auto events = recorder.wait_for("mark b-end");
    events = recorder.wait_for("state 0", static_cast<int>(std::count(events.begin(), events.end(),
                                                                      "state 0")) + 1);
    std::vector<std::string> marks;
    for (const auto& e : events) {
        if (e.starts_with("mark ")) marks.push_back(e);
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"mark a-start", "mark a-end", "mark b-start",
                                               "mark b-end"}));
    EXPECT_EQ(events.front(), "state 1");
    EXPECT_EQ(events.back(), "state 0");
}

TEST_F(SpeechdTest, AnotherClientCuttingInGivesReadyAndAKilledServerToo) {
    engine->speak(sentences("long", 400));
    ASSERT_TRUE(recorder.wait_long_for("mark long-start")) << recorder.dump();
    char* error = nullptr;
    SPDConnection* other =
        spd_open2("other", "main", nullptr, SPD_MODE_SINGLE, nullptr, false, &error);
    free(error);
    ASSERT_NE(other, nullptr);
    // A screen reader's important speech cuts ours.
    spd_say(other, SPD_IMPORTANT, "Interrupting.");
    ASSERT_TRUE(recorder.wait_long_for("state 0")) << recorder.dump();
    auto events = recorder.take();
    spd_close(other);
    EXPECT_EQ(std::count(events.begin(), events.end(), "mark long-end"), 0);
    EXPECT_EQ(engine->state(), SynthState::ready);

    // The server goes away in mid-utterance: the bridge notices and reports ready.
    engine->speak(sentences("again", 400));
    ASSERT_TRUE(recorder.wait_long_for("mark again-start")) << recorder.dump();
    engine->pause();
    EXPECT_EQ(engine->state(), SynthState::paused);
    engine->resume();
    EXPECT_EQ(engine->state(), SynthState::busy);
    server->kill();
    ASSERT_TRUE(recorder.wait_long_for("state 0")) << recorder.dump();
    EXPECT_EQ(engine->state(), SynthState::ready);
    engine->speak(sentences("dead", 1));  // refused at once: ready again, nothing hangs
    EXPECT_TRUE(recorder.wait_long_for("state 0", 2)) << recorder.dump();
}

}  // namespace
}  // namespace lexivore::speechdriver
