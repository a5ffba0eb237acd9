/*
 * Checks how the hooks turn LEXIVORE_TEST_ environment variables into paths, lists, endpoints and
 * numbers, and how recorded lines reach a file. Settings go in through ScopedVariable, whose
 * destructor puts the process environment back when the scope ends, so one test's values do not
 * leak into the next. The hooks are called while those objects are alive. The recording test does
 * without variables: it passes a file path straight to the hook from several threads.
 */
#include "lexivore/test_hooks.h"

#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lexivore/errors.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

namespace fs = std::filesystem;

// Sets a variable for the test's lifetime and restores what was there.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        // The old value is copied into a string because setenv may make the pointer from getenv
        // stale.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Empty means the variable was not set, so the destructor removes it; a variable set to "" is
    // restored as "".
    std::optional<std::string> old_;
};

TEST(TestHooks, TestBuildsReadTheirVariables) {
    static_assert(test_hooks::enabled);
    const auto dir = testing::make_temp_dir("hooks");
    ScopedVariable runtime("LEXIVORE_TEST_RUNTIME_DIR", (dir / "run").string());
    ScopedVariable credentials("LEXIVORE_TEST_CREDENTIAL_FILE", (dir / "secrets.json").string());
    ScopedVariable registry("LEXIVORE_TEST_REGISTRY_FILE", (dir / "registry.json").string());
    ScopedVariable sounds("LEXIVORE_TEST_SOUNDS", (dir / "sounds.txt").string());
    // Splitting at the commas gives " sapi5", " ", "onecore ", "piper" and "". Trimming and
    // dropping the blank entries leaves three names.
    ScopedVariable engines("LEXIVORE_TEST_FAKE_ENGINES", " sapi5, ,onecore ,piper,");
    ScopedVariable cloud("LEXIVORE_TEST_CLOUD_ENDPOINT_OPEN_AI", "http://127.0.0.1:8123/v1//");
    ScopedVariable empty("LEXIVORE_TEST_FAIL_AT", "");
    ScopedVariable repeat("LEXIVORE_TEST_ANNOUNCE_REPEAT_MS", "25ms");

    EXPECT_EQ(test_hooks::runtime_dir(), dir / "run");
    EXPECT_EQ(test_hooks::credential_file(), dir / "secrets.json");
    EXPECT_EQ(test_hooks::registry_file(), dir / "registry.json");
    EXPECT_EQ(test_hooks::sounds_file(), dir / "sounds.txt");
    EXPECT_EQ(test_hooks::fake_engines(), (std::vector<std::string>{"sapi5", "onecore", "piper"}));
    // Both spellings lead to the suffix OPEN_AI: letters go to upper case, and the hyphen or blank
    // becomes an underscore. Both trailing slashes are dropped from the value.
    EXPECT_EQ(test_hooks::cloud_endpoint("open-ai"), "http://127.0.0.1:8123/v1");
    EXPECT_EQ(test_hooks::cloud_endpoint("Open AI"), "http://127.0.0.1:8123/v1");
    EXPECT_EQ(test_hooks::cloud_endpoint("other"), std::nullopt);
    // Empty is unset; a malformed number is no interval.
    EXPECT_EQ(test_hooks::fail_at(), std::nullopt);
    EXPECT_FALSE(test_hooks::is_set("LEXIVORE_TEST_FAIL_AT"));
    // The leading 25 is not enough; the unit after it spoils the whole value.
    EXPECT_EQ(test_hooks::announce_repeat_ms(), std::nullopt);
    // Only LEXIVORE_TEST_ variables are read through the hooks.
    EXPECT_TRUE(std::getenv("HOME"));
    EXPECT_EQ(test_hooks::variable("HOME"), std::nullopt);
}

// The host has to match as a whole: localhost.example.com begins like a local name but is refused.
// A scheme is required too.
TEST(TestHooks, CloudEndpointsStayOnThisMachine) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:9000", true},
        {"https://localhost:9000/api/", true},
        {"http://[::1]:9000", true},
        {"http://localhost", true},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1.example.com:80", false},
        {"https://api.example.com", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:9000", false},
    };
    for (const auto& c : cases) {
        ScopedVariable url("LEXIVORE_TEST_CLOUD_ENDPOINT_SERVICE", c.url);
        if (c.accepted) {
            EXPECT_TRUE(test_hooks::cloud_endpoint("service").has_value()) << c.url;
        } else {
            // A refused endpoint throws instead of giving nullopt, so it cannot be mistaken for an
            // unset one.
            EXPECT_THROW(test_hooks::cloud_endpoint("service"), ValueError) << c.url;
        }
    }
}

TEST(TestHooks, RecordedLinesStayWholeAcrossThreads) {
    const auto file = testing::make_temp_dir("record") / "lines.txt";
    // Long lines, so that a record written in pieces would show.
    const auto line_of = [](int thread, int n) {
        return std::to_string(thread) + ":" + std::to_string(n) + ":" + std::string(5000, 'x');
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the thread runs.
        // The references stay valid since the threads are joined below.
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) test_hooks::record_line(file, line_of(t, n));
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> expected;
    for (int t = 0; t < 4; ++t) {
        for (int n = 0; n < 50; ++n) expected.insert(line_of(t, n));
    }
    std::istringstream in(testing::read_file(file));
    // The threads interleave in no fixed order, so the lines are compared as sets. A torn or mixed
    // line would be an entry that is not expected.
    std::set<std::string> got;
    for (std::string line; std::getline(in, line);) got.insert(line);
    EXPECT_EQ(got, expected);

    EXPECT_THROW(test_hooks::record_line(file.parent_path() / "missing" / "x.txt", "a"), OSError);
}

}  // namespace
}  // namespace lexivore
