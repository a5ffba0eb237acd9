// The web viewer in a real browser: headless Chromium, driven by playwright-core, opens a book
// from the local server, turns a page and closes it; the book opened again comes back there.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lexivore/epub_serve/web_viewer_client.h"
#include "lexivore/local_server/discovery.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "support/test_env.h"
#include "unit/local_server/server_fixtures.h"

namespace lexivore::epub_serve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kScript =
    fs::path(LEXIVORE_SOURCE_DIR) / "tests/e2e/web_viewer/web_viewer_browser.js";
const fs::path kNodeModules = fs::path(LEXIVORE_BINARY_DIR) / "web_viewer_npm/node_modules";

// The line of the script's output that starts with `key`, without it.
std::string output_value(const std::string& output, const std::string& key) {
    // The trailing space in the search keeps a longer key that merely begins with this one from
    // matching. A key that is absent gives an empty string, which the test treats as a failure.
    const auto at = output.find(key + " ");
    if (at == std::string::npos) return {};
    // For "POSITION abc\n" the key is found at 0 and the line break at 12, so the value starts at
    // 9 and has 12 - 0 - 8 - 1 = 3 characters. Without a final line break the value runs to the
    // end of the output.
    const auto end = output.find('\n', at);
    return output.substr(at + key.size() + 1,
                         end == std::string::npos ? end : end - at - key.size() - 1);
}

// Finds the server by what the process table shows, because it is started through discovery and
// the test holds no handle to it. A process counts when its command line mentions local_server and
// its environment carries this test's runtime directory, so servers of other runs are left alone.
std::vector<pid_t> servers_of_this_test() {
    std::vector<pid_t> pids;
    const std::string marker =
        std::string("LEXIVORE_TEST_RUNTIME_DIR=") + std::getenv("LEXIVORE_TEST_RUNTIME_DIR") + "\n";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Entries of /proc whose names are not all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string env = testing::read_file(entry.path() / "environ");
        // The kernel separates environment entries with NUL bytes. Turned into line breaks, they
        // let the marker end in one and match the whole value, not a longer path that begins the
        // same way.
        for (char& c : env) c = c == '\0' ? '\n' : c;
        if (testing::read_file(entry.path() / "cmdline").find("local_server") !=
                std::string::npos &&
            env.find(marker) != std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

TEST(WebViewerInABrowser, ReadTurnCloseAndReopenAtTheStoredPosition) {
    const auto chromium = utils::find_on_path("chromium");
    const auto node = utils::find_on_path("node");
    if (!chromium || !node || !fs::exists(kNodeModules / "playwright-core")) {
        GTEST_SKIP() << "chromium, node or playwright-core is missing";
    }
    const fs::path dir = testing::make_temp_dir("web-viewer-e2e");
    ::setenv("LEXIVORE_TEST_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("LEXIVORE_TEST_LOCAL_SERVER_PORT", "0", 1);
    const fs::path book = dir / "book.epub";
    testing::write_epub(book, 3, "e2e");
    const local_server::DiscoveryOptions discovery{60s, 50ms, fs::path(LEXIVORE_EXECUTABLE)};

    // Copied after the two setenv calls, so the browser script sees the test's settings as well.
    // NODE_PATH lets Node find playwright-core in the build tree, and HOME keeps the browser's
    // files inside the temporary directory.
    auto env = platforms::current_environment();
    env["NODE_PATH"] = kNodeModules.string();
    env["HOME"] = (dir / "browser-home").string();
    const auto browse = [&](const std::string& url, const std::string& mode,
                            const std::string& position) {
        std::vector<std::string> argv{node->string(), kScript.string(), chromium->string(), url,
                                      mode};
        // The first run has no position to pass, so the script then gets one argument fewer.
        if (!position.empty()) argv.push_back(position);
        return platforms::run_process(argv, {}, 100s, env);
    };

    const std::string url = retreive_web_viewer_url(book.string(), discovery);
    const auto read = browse(url, "read", "");
    ASSERT_EQ(read.returncode, 0) << read.stdout_bytes << read.stderr_bytes;
    const std::string position = output_value(read.stdout_bytes, "POSITION");
    ASSERT_FALSE(position.empty()) << read.stdout_bytes;

    // The page's close reaches the server: the book's files are gone.
    const auto server = local_server::get_published_server();
    ASSERT_TRUE(server);
    httplib::Client client("127.0.0.1", server->port);
    // The book's identifier is the last path segment: a URL ending in "/abc" gives "abc".
    const std::string uid = url.substr(url.rfind('/') + 1);
    bool closed = false;
    // The close arrives some time after the browser exits, so the chapter is requested up to 500
    // times, 20 ms apart. A failed connection does not count as closed; a reply with status 400
    // does.
    for (int i = 0; i < 500 && !closed; ++i) {
        const auto answer = client.Get("/web_viewer/epubs/" + uid + "/OEBPS/c1.xhtml");
        closed = answer && answer->status == 400;
        if (!closed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(closed);

    // A new URL is requested because closing the page ended the first one.
    const auto reopened =
        browse(retreive_web_viewer_url(book.string(), discovery), "reopen", position);
    EXPECT_EQ(reopened.returncode, 0) << reopened.stdout_bytes << reopened.stderr_bytes;
    EXPECT_NE(output_value(reopened.stdout_bytes, "URL").find("cfi="), std::string::npos)
        << reopened.stdout_bytes;

    for (const pid_t pid : servers_of_this_test()) {
        ::kill(pid, SIGTERM);
        // Signal 0 delivers nothing and only tells whether the process still exists. The wait is
        // bounded at about ten seconds for each server.
        for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    }
}

}  // namespace
}  // namespace lexivore::epub_serve
