// A real screen reader (Orca, speech off, its debug record on) reading the program's window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "e2e_support.h"
#include "support/pdf_builder.h"

namespace lexivore::testing::e2e {
namespace {

constexpr const char* kOrca = "/usr/bin/orca";
constexpr const char* kDownKeysym = "ff54";
constexpr const char* kSpaceKeysym = "20";
constexpr const char* kHKeysym = "68";

// Orca for as long as it lives. Its debug record goes to a terminal of ours: Python writes a
// file that is a terminal line by line, any other file only when a buffer fills.
class ScreenReader {
public:
    explicit ScreenReader(const fs::path& dir) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string terminal = ::ptsname(master_);
        terminal_ = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0) return;
        termios raw{};
        ::tcgetattr(terminal_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(terminal_, TCSANOW, &raw);
        reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
                std::lock_guard lock(mutex_);
                record_.append(buffer, static_cast<std::size_t>(n));
            }
        });
        auto env = lx::current_environment();
        env["HOME"] = (dir / "orca-home").string();
        fs::create_directories(dir / "orca-home");
        lx::SpawnOptions options;
        options.executable = kOrca;
        // No speech server: what it would say still reaches the debug record.
        options.argv = {kOrca, "--user-prefs", (dir / "orca-prefs").string(), "--disable", "speech",
                        "--debug-file", terminal};
        options.env = &env;
        pid_ = lx::spawn(options);
    }
    ~ScreenReader() {
        if (running()) lx::terminate_and_reap(pid_, 2s);
        // With no writer left the terminal hangs up and the reader's read ends.
        if (terminal_ >= 0) ::close(terminal_);
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
    }
    bool running() {
        return pid_ > 0 && !lx::wait_for_exit(pid_, std::chrono::milliseconds(0)).has_value();
    }
    std::string record() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    bool said(const std::string& text) const {
        return record().find("SPEECH OUTPUT: '" + text + "'") != std::string::npos;
    }
    // Waits while Orca runs; false when it ended or the time passed.
    bool wait_until_said(const std::string& text, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (said(text)) return true;
            if (!running()) return said(text);
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string record_;
    pid_t pid_ = -1;
};

TEST(ScreenReader, OrcaSpeaksTheLineTheCaretMovesToWithDownAndTheNewPageOnATurn) {
    if (!fs::exists(kOrca)) GTEST_SKIP() << "Orca is not installed (scripts/install-deps.sh installs it)";
    PdfSpec spec;
    spec.pages = {pdf_lines({"First line of the notes.", "Second line."}),
                  pdf_lines({"The second page begins.", "Its second line."})};
    const fs::path file = write_file(make_temp_dir("orca-pdf") / "notes.pdf", make_pdf(spec));
    ProgramRun run("orca");
    run.start({"launcher", file.string()});
    ASSERT_TRUE(run.wait_for_signal("app/window_shown"));

    ScreenReader orca(run.dir());
    // Orca reads the focused content view once it has found the window.
    const bool tracking = orca.wait_until_said("First line of the notes.", 90s);
    if (!tracking && !orca.running() && orca.record().empty()) {
        run.send(SIGTERM);
        run.wait();
        GTEST_SKIP() << "Orca could not start here";
    }
    ASSERT_TRUE(tracking) << orca.record();

    const auto press = [](const char* keysym) {
        const auto pressed = lx::run_process({"/usr/bin/python3", kAtspiHelper, "key", keysym}, {},
                                             std::chrono::milliseconds(30s));
        EXPECT_EQ(pressed.returncode, 0) << pressed.stderr_bytes;
    };
    // The PDF's lines end in a blank.
    press(kDownKeysym);
    EXPECT_TRUE(orca.wait_until_said("Second line. ", 30s)) << orca.record();
    // Space is no navigation key to the screen reader: the program speaks the new page, and the
    // caret is where its text starts, so Down reads on from there.
    press(kSpaceKeysym);
    EXPECT_TRUE(orca.wait_until_said("The second page begins.", 30s)) << orca.record();
    press(kDownKeysym);
    EXPECT_TRUE(orca.wait_until_said("Its second line. ", 30s)) << orca.record();

    // An urgent message (the structure key finds nothing) reaches Orca as a notification.
    press(kHKeysym);
    EXPECT_TRUE(orca.wait_until_said("No next Heading.", 30s)) << orca.record();

    run.send(SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(without_expected_errors(run.app_log()).find("ERROR"), std::string::npos) << run.app_log();
}

}  // namespace
}  // namespace lexivore::testing::e2e
