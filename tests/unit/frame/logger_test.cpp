/*
 * Checks the log files that the program's loggers write: the record format, the split by level,
 * repeated configuration, tracebacks, and the sink's filtering and sharing. Most tests configure a
 * pair of files with a fresh suffix, log through get_logger() and then read the files back, which
 * works only because records reach the file without a separate flush. Configurations add up and
 * the level is process-wide, so a test that changes the level has to restore it.
 */
#include "lexivore/logger.h"

#include <regex.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "lexivore/log_sinks.h"
#include "lexivore/paths.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

std::string read_log(const std::string& name) { return testing::read_file(logs_path(name)); }

// Configurations last for the process: a repeated run of a test gets logs of its own.
std::string fresh_suffix(const std::string& stem) {
    // Counts over the whole process, so a repeated test gets "records1" first and a higher number
    // later, and never reads its own earlier records.
    static int runs = 0;
    return stem + std::to_string(++runs);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The time stamps a record written within the last few seconds may carry.
std::set<std::string> recent_stamps() {
    std::set<std::string> stamps;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Allows five seconds back and one ahead, 7 stamps in all, so a slow run or a change of second
    // does not fail the test.
    for (std::time_t t = now - 5; t <= now + 1; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char text[32];
        stamps.insert(std::string(text, std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local)));
    }
    return stamps;
}

TEST(Logger, RecordsCarryLevelLoggerTimeAndThread) {
    const auto suffix = fresh_suffix("records");
    configure_logger(suffix);
    auto log = get_logger("tests");
    log->info("from the main thread");
    pid_t worker_tid = 0;
    std::thread([&] {
        set_current_thread_name("lexivore_threaded_worker_1");
        // Written in the worker and read after join(), which makes the value visible here without
        // a lock.
        worker_tid = ::gettid();
        log->warn("from a worker\nsecond line");
    }).join();
    // Sets no name, to see the one that the logger makes up.
    std::thread([&] { log->critical("unnamed"); }).join();

    const std::string text = read_log("lexivore." + suffix + ".log");
    // POSIX regex: std::regex trips false warnings in sanitizer builds.
    regex_t record;
    ASSERT_EQ(::regcomp(&record,
                        "(DEBUG|INFO|WARNING|ERROR|CRITICAL) - lexivore\\.tests - "
                        "([0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}) - "
                        "([^ ]+) \\(([0-9]+)\\):\n",
                        REG_EXTENDED),
              0);
    const auto stamps = recent_stamps();
    std::vector<std::string> levels, threads, ids;
    regmatch_t groups[5];
    // Match offsets count from the current position, so moving on by the end of the whole match
    // finds the next header and skips the message text between them.
    for (const char* at = text.c_str(); ::regexec(&record, at, 5, groups, 0) == 0;
         at += groups[0].rm_eo) {
        auto group = [&](int i) { return std::string(at + groups[i].rm_so, at + groups[i].rm_eo); };
        levels.push_back(group(1));
        EXPECT_TRUE(stamps.count(group(2))) << group(2);
        threads.push_back(group(3));
        ids.push_back(group(4));
    }
    ::regfree(&record);
    EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "WARNING", "CRITICAL"})) << text;
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], "MainThread");
    EXPECT_EQ(threads[1], "lexivore_threaded_worker_1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(threads[2].rfind("Thread-", 0), 0u) << threads[2];
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(ids[0], std::to_string(::getpid()));
    EXPECT_EQ(ids[1], std::to_string(worker_tid));
    EXPECT_TRUE(contains(text, "):\nfrom the main thread\nWARNING - ")) << text;
    // A message with several lines is written as it stands, without repeating the header.
    EXPECT_TRUE(contains(text, "):\nfrom a worker\nsecond line\nCRITICAL - ")) << text;
}

TEST(Logger, LevelsDecideWhichLogGetsARecord) {
    const auto suffix = fresh_suffix("levels");
    configure_logger(suffix);
    auto log = get_logger("tests");
    log->debug("a debug record");
    log->error("an error record");
    // Has to reach a logger that was handed out earlier as well as the program's root logger.
    set_log_level(spdlog::level::warn);
    log->info("below the level");
    program_logger()->info("below the level too");
    // Restores the level for the tests that follow, which expect debug records to be written.
    set_log_level(spdlog::level::debug);

    const auto app = read_log("lexivore." + suffix + ".log");
    const auto errors = read_log("error." + suffix + ".log");
    EXPECT_TRUE(contains(app, "a debug record"));
    EXPECT_TRUE(contains(app, "an error record"));
    EXPECT_FALSE(contains(errors, "a debug record"));
    EXPECT_TRUE(contains(errors, "ERROR - lexivore.tests - "));
    // One search covers both suppressed records, as the second message begins with the first.
    EXPECT_FALSE(contains(app, "below the level"));
}

TEST(Logger, EachConfigurationAddsAPairOfLogs) {
    const auto first = fresh_suffix("first"), second = fresh_suffix("second");
    configure_logger(first);
    get_logger("tests")->info("before the second");
    // Adds a second pair without closing the first: later records go to both, while the new files
    // hold nothing from before.
    configure_logger(second);
    get_logger("tests")->error("after the second");

    EXPECT_TRUE(contains(read_log("lexivore." + first + ".log"), "before the second"));
    EXPECT_TRUE(contains(read_log("lexivore." + first + ".log"), "after the second"));
    EXPECT_TRUE(contains(read_log("error." + first + ".log"), "after the second"));
    EXPECT_FALSE(contains(read_log("lexivore." + second + ".log"), "before the second"));
    EXPECT_TRUE(contains(read_log("error." + second + ".log"), "after the second"));

    configure_logger();  // the GUI process's pair has no suffix
    EXPECT_TRUE(fs::exists(logs_path("lexivore.log")));
    EXPECT_TRUE(fs::exists(logs_path("error.log")));
}

// Kept out of line so that the function has a stack frame of its own, whose name the traceback
// must show.
[[gnu::noinline]] void fail_deep_inside() { throw ValueError("the cause"); }

TEST(Logger, LogExceptionAppendsTheTraceback) {
    const auto suffix = fresh_suffix("exception");
    configure_logger(suffix);
    try {
        fail_deep_inside();
    } catch (const std::exception& e) {
        log_exception(*get_logger("tests"), "Could not open the book", e);
    }
    const auto text = read_log("error." + suffix + ".log");
    // The order is fixed: the message, then the type and text of the exception, then the stack.
    EXPECT_TRUE(contains(text, "):\nCould not open the book\nValueError: the cause\n")) << text;
    EXPECT_TRUE(contains(text, "fail_deep_inside")) << text;
}

TEST(LogFileSink, KeepsOnlyProgramRecords) {
    const auto file = testing::make_temp_dir("sink") / "only.log";
    auto sink = std::make_shared<LogFileSink>(file, true);
    // The name must be "lexivore" itself or continue with a dot; a bare prefix test would let
    // "lexivorex" through.
    const std::pair<std::string, bool> cases[] = {{"lexivore", true},
                                                  {"lexivore.reader", true},
                                                  {"lexivorex", false},
                                                  {"lexivore_", false},
                                                  {"other.lib", false}};
    // These loggers are temporary and not registered, so their names cannot clash with those of
    // the program.
    for (const auto& [name, kept] : cases) spdlog::logger(name, sink).info("record of {}", name);
    const auto text = testing::read_file(file);
    for (const auto& [name, kept] : cases) {
        EXPECT_EQ(contains(text, "record of " + name + "\n"), kept) << name;
    }
}

// Two writers of one log (another process of the same kind, or a second configuration) append
// to it; only a writer that finds no other empties it.
TEST(LogFileSink, SharedLogsAreAppendedNotClobbered) {
    const auto file = testing::make_temp_dir("sink") / "shared.log";
    testing::write_file(file, "left from the last run\n");
    {
        auto first = std::make_shared<LogFileSink>(file, true);
        spdlog::logger a("lexivore.a", first);
        a.info("one");
        // Opens the file while the first writer is still alive, so "one" must survive.
        auto second = std::make_shared<LogFileSink>(file, true);
        spdlog::logger b("lexivore.b", second);
        b.info("two");
        // The first writer has to add at the current end of the file; writing at its own old
        // position would overwrite "two".
        a.info("three");
    }
    const auto text = testing::read_file(file);
    EXPECT_FALSE(contains(text, "left from the last run"));
    // The newline in front shows that the word begins a message line and is not part of a header.
    for (const char* word : {"\none\n", "\ntwo\n", "\nthree\n"}) EXPECT_TRUE(contains(text, word)) << word;
    EXPECT_LT(text.find("one"), text.find("two"));
    EXPECT_LT(text.find("two"), text.find("three"));

    // Both writers were destroyed at the end of the block above, so this one finds no other and
    // empties the file on opening.
    LogFileSink fresh(file, true);  // the others are gone: a new run starts empty
    EXPECT_EQ(testing::read_file(file), "");
}

}  // namespace
}  // namespace lexivore
