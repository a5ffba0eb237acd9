// The real program: start-up, shutdown, the launcher's document forms and the fatal report.
// GCC 12 warns falsely inside its own <regex> at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <thread>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::testing::e2e {
namespace {

// The order a normal session records its start-up and closing signals in. Tests compare a whole
// record with it, or its first five entries, and the termination test counts on the fifth being
// app/shuttingdown, so a signal added here means changing the 5 and the 4 used there.
const std::vector<std::string> kStartAndStop = {"app/booting", "app/starting", "app/started",
                                                "app/window_shown", "app/shuttingdown"};

TEST(AppStart, StartsWritesItsFilesAndExitsZeroOnClose) {
    ProgramRun run("close");
    // The window closes itself once shown, so run() can return without a signal being sent. If the
    // program hung, run() would kill it after 60 seconds and return nothing, which fails the
    // comparison with 0 as well.
    run.set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
    ASSERT_EQ(run.run({}), 0) << run.stderr_text();
    // The comparison covers the whole record, so a missing, repeated or reordered signal fails it.
    EXPECT_EQ(run.signals(), kStartAndStop);
    const std::string log = run.app_log();
    for (const char* line : {"Starting Lexivore.", "Running Lexivore from source.", "Debug mode is on.",
                             "Setting up the configuration subsystem.", "Registering services.",
                             "The application has started successfully.", "Shutting down the application.",
                             "The application has exited gracefully."}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(fs::exists(run.logs() / "error.log"));
    EXPECT_TRUE(fs::exists(run.logs() / "wx.log"));
    EXPECT_NE(read_text(run.data() / "config" / "lexivore.ini").find("[general]"), std::string::npos);
    // No subcommand: no command-line logs.
    EXPECT_FALSE(fs::exists(run.logs() / "lexivore.commandline.log"));
}

TEST(AppStart, TheWindowAndItsContentViewAreNamedForScreenReaders) {
    ProgramRun run("names");
    run.start({});
    ASSERT_TRUE(run.wait_for_signal("app/window_shown"));
    // The listing is taken while the program is alive and kept as text, so the program can be
    // stopped before the names are checked and a wrong name leaves no process behind.
    const std::string objects = accessible_objects();
    run.send(SIGTERM);
    ASSERT_EQ(run.wait(), 0);
    EXPECT_NE(objects.find("frame: Lexivore"), std::string::npos) << objects;
    // With no document the content view is named after its label, the no-document status.
    EXPECT_NE(objects.find("text: Press (Ctrl + O) to open a document"), std::string::npos) << objects;
}

TEST(AppStart, ToolkitAssertionsAndEventHandlerErrorsAreLoggedAndTheProgramGoesOn) {
    ProgramRun run("faults");
    // The faults are injected first and the close request is still honoured, so exit code 0 and
    // the closing log line together show that neither fault ended the program.
    run.set("LEXIVORE_TEST_FAULTS_WHEN_SHOWN", "1").set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
    ASSERT_EQ(run.run({}), 0);
    const std::string log = run.app_log();
    EXPECT_NE(log.find("WARNING - lexivore.app"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(, line \d+:\nassert "?[^:]*"?: injected assertion)"))) << log;
    EXPECT_NE(log.find("Unhandled error in an event handler\nRuntimeError: injected event handler failure"),
              std::string::npos);
    EXPECT_NE(log.find("The application has exited gracefully."), std::string::npos);
}

TEST(AppStart, TerminationSignalsEndTheSessionWithExitCodeZero) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        // Each signal gets a new run with its own folder, so the signal record and the log hold
        // one session only.
        ProgramRun run("signal");
        run.start({});
        ASSERT_TRUE(run.wait_for_signal("app/window_shown"));
        run.send(signal_number);
        if (signal_number == SIGTERM) run.send(SIGTERM);  // twice is harmless
        // wait() gives a negative number for a process killed by a signal, such as -15 for
        // SIGTERM, so 0 means that the program caught the signal and ended by itself.
        ASSERT_EQ(run.wait(), 0) << run.stderr_text();
        auto seen = run.signals();
        // This has to stop the test when the record is short: the iterator arithmetic below would
        // otherwise run past the end of the vector.
        ASSERT_GE(seen.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5), kStartAndStop);
        // A second SIGTERM may add another shutdown entry, so the length is left open. From index
        // 4, the first shutdown, nothing but shutdown entries may follow.
        for (auto it = seen.begin() + 4; it != seen.end(); ++it) EXPECT_EQ(*it, "app/shuttingdown");
        EXPECT_NE(run.app_log().find("The application has exited gracefully."), std::string::npos);
    }
}

TEST(AppStart, LauncherOpensAFilePathAUriAndItsBase64Form) {
    const fs::path file = write_file(make_temp_dir("doc") / "book.txt", "Some text.\n");
    const auto uri = document::DocumentUri("txt", file.string());
    // One way to name the same document on the command line, with a log line that this form must
    // produce.
    struct Case {
        std::string argument;
        std::string logged;
    };
    // The three arguments differ but lead to one document, so the opening line checked in the loop
    // is the same for each. The Base64 form is expected to be logged in its decoded form.
    const std::vector<Case> cases = {
        {file.string(), "The application was invoked with a file: " + file.string()},
        {uri.to_uri_string(), "The application was invoked with a uri: " + uri.to_uri_string()},
        {uri.base64_encode(), "Opening document: " + uri.to_uri_string()},
    };
    for (const auto& c : cases) {
        ProgramRun run("launcher");
        run.set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
        ASSERT_EQ(run.run({"launcher", c.argument}), 0) << c.argument;
        const std::string log = run.app_log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.argument;
        // Exactly one opening per launch: 0 would mean the argument was dropped, 2 that the
        // document was opened twice.
        EXPECT_EQ(count_of(log, "Opening document: " + uri.to_uri_string()), 1) << c.argument;
        // The command line also wrote the command-line logs.
        EXPECT_NE(read_text(run.logs() / "lexivore.commandline.log")
                      .find("The application is running in command line mode."),
                  std::string::npos);
    }
}

TEST(AppStart, LauncherWithTheNullDeviceOpensNothing) {
    ProgramRun run("null");
    run.set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
    // The global option stands before the subcommand and the subcommand's own option after it.
    ASSERT_EQ(run.run({"--debug", "launcher", "--restarted", "/dev/null"}), 0);
    const std::string log = run.app_log();
    EXPECT_EQ(count_of(log, "Invalid or unknown document uri: /dev/null"), 1);
    // The null device exists as a path, so these two checks make sure that it was neither opened
    // nor taken for an ordinary file.
    EXPECT_EQ(log.find("Opening document"), std::string::npos);
    EXPECT_EQ(log.find("invoked with a file"), std::string::npos);
}

TEST(AppStart, LauncherWithAnUnsupportedFileKeepsTheWindow) {
    const fs::path file = write_file(make_temp_dir("doc") / "book.unknown-format", "data");
    ProgramRun run("unsupported");
    // start() is used rather than run() because the message box waits for a button, which the test
    // has to press while the program is running.
    run.start({"launcher", file.string()});
    ASSERT_TRUE(run.wait_for_signal("app/window_shown"));
    // The helper's output goes here, so a failed press can show what was found on the screen.
    const std::string box = (run.dir() / "box.txt").string();
    EXPECT_EQ(press_dialog_button("The format of the given document is not supported by Lexivore.",
                                  "OK", box),
              0)
        << read_text(box);
    run.send(SIGTERM);  // the window outlived the message
    ASSERT_EQ(run.wait(), 0) << run.stderr_text();
    const std::string log = run.app_log();
    EXPECT_NE(log.find("Unsupported file format"), std::string::npos);
    EXPECT_EQ(log.find("Failed to start Lexivore"), std::string::npos);
}

TEST(AppStart, ADamagedReadingDatabaseIsMovedAsideAndTheUserToldOnce) {
    ProgramRun run("damaged-db");
    fs::create_directories(run.data() / "database");
    // An SQLite file starts with a fixed header, which 5000 letters x do not have. The file must
    // be in place before the program starts.
    write_file(run.data() / "database" / "database.sqlite", std::string(5000, 'x'));
    run.start({});
    ASSERT_TRUE(run.wait_for_signal("app/window_shown")) << run.stderr_text();
    const std::string box = (run.dir() / "box.txt").string();
    EXPECT_EQ(press_dialog_button("The reading database was damaged", "OK", box), 0) << read_text(box);
    EXPECT_NE(read_text(box).find("database.sqlite.corrupt-"), std::string::npos) << read_text(box);
    run.send(SIGTERM);
    ASSERT_EQ(run.wait(), 0) << run.stderr_text();
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(run.data() / "database")) {
        // rfind with position 0 tests for a prefix, so a new database.sqlite beside the damaged
        // one is not counted.
        if (entry.path().filename().string().rfind("database.sqlite.corrupt-", 0) == 0) {
            ++kept;
            // The damaged file must be kept byte for byte, so that its contents are not lost.
            EXPECT_EQ(read_text(entry.path()), std::string(5000, 'x'));
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(run.app_log().find("Failed to start Lexivore"), std::string::npos);
}

TEST(AppStart, LauncherWithAMissingFileOrAFolderSaysTheDocumentDoesNotExist) {
    const fs::path dir = make_temp_dir("absent");
    // One path does not exist and the other exists but is a folder. Both must lead to the same
    // message.
    for (const fs::path& named : {dir / "missing.pdf", dir}) {
        SCOPED_TRACE(named.string());
        ProgramRun run("absent");
        run.start({"launcher", named.string()});
        ASSERT_TRUE(run.wait_for_signal("app/window_shown"));
        const std::string box = (run.dir() / "box.txt").string();
        EXPECT_EQ(press_dialog_button("The document does not exist.", "OK", box), 0) << read_text(box);
        run.send(SIGTERM);
        ASSERT_EQ(run.wait(), 0) << run.stderr_text();
    }
}

TEST(AppStart, AnnouncementsReachTheOutputUnlessSwitchedOff) {
    for (bool allowed : {true, false}) {
        ProgramRun run("announce");
        if (!allowed) {
            // Only the run with announcements off gets a settings file. The other has none, so it
            // also checks that they are on by default.
            write_file(run.data() / "config" / "lexivore.ini",
                       "[general]\nannounce_ui_messages = False\n");
        }
        const fs::path recorded = run.dir() / "announcements.txt";
        run.set("LEXIVORE_TEST_ANNOUNCEMENTS", recorded.string())
            .set("LEXIVORE_TEST_ANNOUNCE_WHEN_SHOWN", "Bookmark added")
            .set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
        ASSERT_EQ(run.run({}), 0);
        if (allowed) {
            // The order counts: speech first, then braille, each once.
            EXPECT_EQ(read_lines(recorded),
                      (std::vector<std::string>{"speak: Bookmark added", "braille: Bookmark added"}));
        } else {
            EXPECT_FALSE(fs::exists(recorded));
        }
    }
}

// The fatal report's record format: "<dd/mm/YYYY HH:MM:SS> lexivore CRITICAL: <text>".
const std::regex kFatalTitle(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d lexivore CRITICAL: Failed to start Lexivore)");

TEST(AppStart, SourceTreeFatalErrorGoesToStandardErrorOnly) {
    ProgramRun run("fatal-source");
    // Without installed() the program runs as a source-tree copy, whose report is expected on
    // standard error, with no log file named and no failed message box mentioned.
    run.set("LEXIVORE_TEST_FAIL_AT", "bootstrap");
    ASSERT_EQ(run.run({}), 1);
    const std::string err = run.stderr_text();
    EXPECT_TRUE(std::regex_search(err, kFatalTitle)) << err;
    EXPECT_NE(err.find("A fatal error has occured. Please check the log for more details."), std::string::npos);
    EXPECT_NE(err.find("ERROR DETAILS:\nRuntimeError: Start-up failure injected at bootstrap"),
              std::string::npos);
    EXPECT_EQ(err.find("The log has been written"), std::string::npos);
    EXPECT_EQ(err.find("Failed to report error graphically"), std::string::npos);
}

TEST(AppStart, InstalledCopyFatalErrorWritesTheErrorsLog) {
    for (const char* step : {"bootstrap", "app_starting"}) {
        ProgramRun run("fatal-installed");
        // installed() has to come before home() is used, which is an empty path until then.
        // Removing DISPLAY makes the message box impossible.
        run.installed().set("LEXIVORE_TEST_FAIL_AT", step).unset("DISPLAY");
        ASSERT_EQ(run.run({}), 1) << step;
        const fs::path report = run.home() / "lexivore.errors.log";
        const std::string text = read_text(report);
        EXPECT_TRUE(std::regex_search(text, kFatalTitle)) << text;
        // The report names its own location, so the path is compared in full.
        EXPECT_NE(text.find("The log has been written to the file:\n" + report.string()), std::string::npos);
        EXPECT_NE(text.find(std::string("Start-up failure injected at ") + step), std::string::npos);
        // No display: the box could not be shown, which is said too.
        EXPECT_NE(text.find("Failed to report error graphically"), std::string::npos);
        EXPECT_EQ(run.stderr_text(), "");  // no console for a packaged copy
    }
}

TEST(AppStart, InstalledCopyLeavesAFailingServiceOutUnlessDebugging) {
    ProgramRun run("service-installed");
    run.installed().set("LEXIVORE_TEST_FAILING_SERVICE", "1").set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN", "1");
    ASSERT_EQ(run.run({}), 0);
    // installed() removes the test data folder from the environment, so app_log() would look in
    // the wrong place. The log is under the private HOME instead.
    const std::string log = read_text(run.installed_logs() / "lexivore.log");
    EXPECT_NE(log.find("Running an installed copy of Lexivore."), std::string::npos);
    EXPECT_NE(log.find("Debug mode is off."), std::string::npos);
    EXPECT_NE(log.find("Failed to register service failing_test_service"), std::string::npos);
    // A service whose registration failed must not leave a receiver behind that still answers
    // signals.
    EXPECT_EQ(log.find("failing_test_service receiver fired"), std::string::npos);
    EXPECT_EQ(run.signals(), kStartAndStop);
}

TEST(AppStart, InstalledCopyInDebugModeTurnsAFailingServiceIntoTheFatalReport) {
    ProgramRun run("service-debug");
    // The constructor removes LEXIVORE_DEBUG from the inherited environment, so debug mode has to
    // be asked for here.
    run.installed().set("LEXIVORE_TEST_FAILING_SERVICE", "1").set("LEXIVORE_DEBUG", "1");
    run.start({});
    // The report's message box: read and dismissed over AT-SPI.
    const std::string box = run.dir() / "box.txt";
    const int pressed = press_dialog_button("A fatal error has occured", "OK", box);
    // The process is collected before the press result is checked. If the button was not pressed,
    // wait() kills the program after its timeout and nothing is left running.
    ASSERT_EQ(run.wait(), 1);
    EXPECT_EQ(pressed, 0) << read_text(box);
    EXPECT_NE(read_text(box).find("The log has been written to the file:"), std::string::npos);
    const std::string report = read_text(run.home() / "lexivore.errors.log");
    EXPECT_NE(report.find("Set-up failure injected into failing_test_service"), std::string::npos);
    // Here a display exists and the box was shown, unlike in the run without DISPLAY.
    EXPECT_EQ(report.find("Failed to report error graphically"), std::string::npos);
    const std::string log = read_text(run.installed_logs() / "lexivore.log");
    EXPECT_NE(log.find("Debug mode is on."), std::string::npos);
    EXPECT_EQ(log.find("failing_test_service receiver fired"), std::string::npos);
}

TEST(AppStart, TheFatalReportBoxGivesWayToATerminationSignal) {
    ProgramRun run("fatal-sigterm");
    run.installed().set("LEXIVORE_TEST_FAILING_SERVICE", "1").set("LEXIVORE_DEBUG", "1");
    run.start({});
    bool shown = false;
    // The box is only looked for, not pressed, because it must still be open when the signal
    // arrives. Up to 60 looks with half a second between them allow at least 30 seconds.
    for (int i = 0; i < 60 && !shown; ++i) {
        shown = accessible_objects().find("A fatal error has occured") != std::string::npos;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(shown) << accessible_objects();
    run.send(SIGTERM);
    // Nobody presses the button, so the signal alone has to end the program. An empty result means
    // that it was still running after 20 seconds and was killed.
    const auto status = run.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the box held the program";
    // Either an error exit code or death by the signal, such as 1 or -15, is accepted. Only 0
    // would wrongly report a successful start.
    EXPECT_NE(*status, 0);
}

}  // namespace
}  // namespace lexivore::testing::e2e
