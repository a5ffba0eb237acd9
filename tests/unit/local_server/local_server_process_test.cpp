// The server as its own process, started as clients start it. Every test moves the runtime
// folder (so it has a port file of its own), lets the server take any free port, and ends every
// server it started by its pid.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/epub_serve/epub_serving_app.h"
#include "lexivore/epub_serve/web_viewer_client.h"
#include "lexivore/local_server/discovery.h"
#include "lexivore/local_server/local_server_subcommand.h"
#include "lexivore/local_server/port_file.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/hashing.h"
#include "server_fixtures.h"
#include "support/test_env.h"

namespace lexivore::local_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kExecutable = LEXIVORE_EXECUTABLE;

// Signal 0 only asks whether the pid exists. A zombie still counts as alive, so for an ended child
// this turns false once it has been reaped.
bool is_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls `condition` every 20 ms, up to a minute: long enough for a loaded machine.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // Asks once more, since the condition may have come true during the last pause.
    return condition();
}

void end_server(pid_t pid) {
    // The check for positive pids matters: kill with 0 signals the caller's whole process group,
    // and with -1 every process it may signal.
    if (pid <= 0 || !is_alive(pid)) return;
    ::kill(pid, SIGTERM);
    // SIGTERM comes first so that the server can tidy up, which the test of the unpacked folder
    // relies on. SIGKILL follows if it has not gone within a minute.
    if (!eventually([&] { return !is_alive(pid); })) ::kill(pid, SIGKILL);
    eventually([&] { return !is_alive(pid); });
}

// The servers log from processes of their own, so their messages are looked up in the files. The
// order of the files is unspecified, which is why the tests only search for single messages.
std::string log_text() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(logs_path())) {
        if (entry.is_regular_file()) text += testing::read_file(entry.path());
    }
    return text;
}

class LocalServerProcess : public ::testing::Test {
  protected:
    // The environment is set before any server starts because children inherit it. Discovery in
    // this process then looks for the port file in the same folder as the servers. The idle limit
    // is cleared so that a value from outside cannot end a server in the middle of a test.
    LocalServerProcess() {
        ::setenv("LEXIVORE_TEST_RUNTIME_DIR",
                 (testing::make_temp_dir("runtime") / "lexivore").c_str(), 1);
        ::setenv("LEXIVORE_TEST_LOCAL_SERVER_PORT", "0", 1);
        ::unsetenv("LEXIVORE_TEST_LOCAL_SERVER_IDLE_SECONDS");
    }
    ~LocalServerProcess() override {
        // Also runs when an ASSERT left the test early. Servers that a test already ended are
        // skipped by end_server.
        for (const pid_t pid : pids_) end_server(pid);
        ::unsetenv("LEXIVORE_TEST_LOCAL_SERVER_PORT");
    }
    pid_t start() {
        pids_.push_back(run_subcommand_in_a_new_process({"local_server"}, kExecutable));
        return pids_.back();
    }
    std::optional<PublishedServer> wait_for_server() {
        std::optional<PublishedServer> server;
        // The lambda stores each result outside itself, so the last one is still there after the
        // wait; it is empty if no server came.
        eventually([&] { return (server = get_published_server()).has_value(); });
        return server;
    }
    // The servers discovery started for this test (found by their runtime folder), to end.
    void adopt_discovered_servers() {
        // Discovery hands out an address but no pid, so the process is searched for by the runtime
        // folder in its environment, which is unique to this test.
        const std::string marker =
            std::string("LEXIVORE_TEST_RUNTIME_DIR=") + std::getenv("LEXIVORE_TEST_RUNTIME_DIR");
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Folders in /proc with purely numeric names are processes; the rest is skipped.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string args = testing::read_file(entry.path() / "cmdline");
            std::string env = testing::read_file(entry.path() / "environ");
            // Entries in environ are separated by NUL bytes. With line breaks instead, marker plus
            // "\n" matches up to the end of an entry, so "/tmp/a/lexivore" is not found in
            // "/tmp/a/lexivore2".
            for (char& c : env) c = c == '\0' ? '\n' : c;
            if (args.find("local_server") != std::string::npos &&
                (env + "\n").find(marker + "\n") != std::string::npos) {
                pids_.push_back(std::stoi(name));
            }
        }
    }
    static int status_of(int port, const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        const auto response = client.Get(path);
        // -1 is no HTTP status, so a server that cannot be reached fails a comparison with a plain
        // number.
        return response ? response->status : -1;
    }

    std::vector<pid_t> pids_;
};

TEST_F(LocalServerProcess, DiscoveryStartsTheServerOnceAndASecondServerLeavesAtOnce) {
    const DiscoveryOptions options{60s, 50ms, kExecutable};
    const std::string netloc = get_local_server_netloc(options);
    const auto server = get_published_server();
    ASSERT_TRUE(server);
    EXPECT_EQ(netloc, "http://127.0.0.1:" + std::to_string(server->port));
    EXPECT_EQ(server->token.size(), 64u);
    // The file holds the token, so it must be readable and writable for its owner alone.
    EXPECT_EQ(fs::status(local_server_port_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Its routes are mounted: the web viewer answers.
    EXPECT_EQ(status_of(server->port, "/web_viewer/?epub=epubs/" + std::string(40, '0')), 404);
    // Asking again has to find the running server and not start another; the single pid found
    // further down confirms it.
    EXPECT_EQ(get_local_server_netloc(options), netloc);

    const auto second = platforms::run_process({kExecutable.string(), "local_server"}, {}, 60s);
    // Finding a server already there is a normal outcome for the second one, not an error.
    EXPECT_EQ(second.returncode, 0);
    EXPECT_NE(
        log_text().find("Local server is already running at port " + std::to_string(server->port)),
        std::string::npos);
    EXPECT_EQ(get_published_server(), server);

    // The server that discovery started is ended by its pid.
    adopt_discovered_servers();
    ASSERT_EQ(pids_.size(), 1u);
    end_server(pids_.front());
    // The file stays, but nobody holds it any more: no server is seen.
    EXPECT_TRUE(fs::exists(local_server_port_file()));
    EXPECT_FALSE(get_published_server());
}

TEST_F(LocalServerProcess, AfterKill9AFreshServerStarts) {
    const pid_t first = start();
    const auto before = wait_for_server();
    ASSERT_TRUE(before);
    ::kill(first, SIGKILL);
    // SIGKILL leaves no time for cleaning up, so the port file remains. Its lock goes with the
    // process, and that is what makes the next lookup come back empty.
    ASSERT_TRUE(eventually([&] { return !is_alive(first); }));
    EXPECT_FALSE(get_published_server());
    start();
    const auto after = wait_for_server();
    ASSERT_TRUE(after);
    // A new token shows that the answer comes from the second server and not from what the first
    // one left in the file.
    EXPECT_NE(after->token, before->token);
    EXPECT_EQ(status_of(after->port, "/web_viewer/?epub=x"), 404);
}

TEST_F(LocalServerProcess, OfTwoRacingServersOnePublishesAndTheOtherEnds) {
    const pid_t a = start();
    const pid_t b = start();
    const auto server = wait_for_server();
    ASSERT_TRUE(server);
    // Either may win. The two values differ once exactly one of them has ended, whichever it is.
    ASSERT_TRUE(eventually([&] { return is_alive(a) != is_alive(b); }));
    EXPECT_EQ(status_of(server->port, "/web_viewer/?epub=x"), 404);
    EXPECT_EQ(get_published_server(), server);
    // The other one lost the lock, or came late enough to find the winner published.
    const std::string log = log_text();
    EXPECT_TRUE(log.find("The local server could not start") != std::string::npos ||
                log.find("Local server is already running at port") != std::string::npos);
}

TEST_F(LocalServerProcess, ATakenDefaultPortOnEitherLoopbackMeansAnotherPort) {
    for (const int family : {AF_INET, AF_INET6}) {
        const int port = find_free_port();
        // SOCK_CLOEXEC keeps the server started below from inheriting this socket, which would
        // hold the port even after it is closed here.
        const int blocker = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(blocker, 0);
        int bound = -1;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(static_cast<std::uint16_t>(port));
            address.sin6_addr = in6addr_loopback;
            bound = ::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        if (bound != 0) {
            ::close(blocker);
            continue;  // no IPv6 loopback here
        }
        ::listen(blocker, 1);
        // Has to be false for each family in turn: a port that is taken on just one of the two
        // loopback addresses is not free.
        EXPECT_FALSE(is_free_port(port));
        ::setenv("LEXIVORE_TEST_LOCAL_SERVER_PORT", std::to_string(port).c_str(), 1);
        const pid_t pid = start();
        const auto server = wait_for_server();
        ASSERT_TRUE(server);
        EXPECT_NE(server->port, port);
        EXPECT_EQ(status_of(server->port, "/web_viewer/?epub=x"), 404);
        // Ended before the next round, because a server started while this one is published would
        // leave at once.
        end_server(pid);
        ::close(blocker);
    }
}

TEST_F(LocalServerProcess, AClientKilledMidRequestLeavesTheServerServing) {
    const pid_t pid = start();
    const auto server = wait_for_server();
    ASSERT_TRUE(server);
    const fs::path book = testing::make_temp_dir("killed-client") / "big.epub";
    // Big enough that the answer is still being written when the client is gone.
    testing::write_zip(book, {{"mimetype", "application/epub+zip", false, true},
                              {"big.bin", std::string(48u << 20, 'x'), false, true}});
    {
        httplib::Client client("127.0.0.1", server->port);
        const auto opened =
            client.Post("/web_viewer/open_epub", {{std::string(kTokenHeader), server->token}},
                        "{\"filename\": \"" + book.string() + "\"}", "application/json");
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->status, 200);
    }
    const std::string uid = utils::generate_sha1hash(book);
    // A client process that asks for the big file, reads a little and is killed.
    const auto curl = utils::find_on_path("curl");
    // Without curl this step is left out, and the readers below still break off their requests.
    if (curl) {
        const pid_t client =
            platforms::spawn({curl->string(),
                              {curl->string(), "-s", "--limit-rate", "100k", "-o", "/dev/null",
                               "http://127.0.0.1:" + std::to_string(server->port) +
                                   "/web_viewer/epubs/" + uid + "/big.bin"}});
        // At about 100 KB a second the 48 MiB would take some eight minutes, so after 300 ms the
        // transfer is far from done.
        std::this_thread::sleep_for(300ms);
        ::kill(client, SIGKILL);
        // Reaps the killed client, which would otherwise stay as a zombie.
        platforms::wait_for_exit(client);
    }
    // A reader that stops reading and closes at once.
    for (int i = 0; i < 3; ++i) {
        httplib::Client client("127.0.0.1", server->port);
        // Returning false makes the client library abandon the transfer at the first piece of the
        // body.
        client.Get("/web_viewer/epubs/" + uid + "/big.bin",
                   [](const char*, std::size_t) { return false; });
    }
    // Writing to a connection whose reader has gone can raise SIGPIPE, which by default ends the
    // process; the server has to survive that.
    EXPECT_TRUE(is_alive(pid));
    EXPECT_EQ(status_of(server->port, "/web_viewer/?epub=x"), 404);
}

TEST_F(LocalServerProcess, AnIdleServerWithNothingOpenEnds) {
    ::setenv("LEXIVORE_TEST_LOCAL_SERVER_IDLE_SECONDS", "1", 1);
    const pid_t pid = start();
    // The server must be seen running first, or one that failed at its start would pass for one
    // that ended from idleness.
    ASSERT_TRUE(wait_for_server());
    EXPECT_TRUE(eventually([&] { return !is_alive(pid); }));
    EXPECT_FALSE(get_published_server());
    ::unsetenv("LEXIVORE_TEST_LOCAL_SERVER_IDLE_SECONDS");
}

TEST_F(LocalServerProcess, DiscoveryTimesOutWhenNoServerComes) {
    try {
        // /bin/true exits at once and publishes nothing, so the wait can only end by running out
        // of time.
        get_local_server_netloc({200ms, 20ms, fs::path("/bin/true")});
        FAIL() << "no time-out";
    } catch (const platforms::TimeoutError& error) {
        EXPECT_STREQ(error.what(), "Server timed out. Failed to start the server.");
    }
}

TEST_F(LocalServerProcess, TheReaderAsksTheServerToOpenABookAndGetsTheViewerAddress) {
    const fs::path book = testing::make_temp_dir("reader-side") / "book.epub";
    testing::write_epub(book);
    const DiscoveryOptions options{60s, 50ms, kExecutable};
    const std::string url = epub_serve::retreive_web_viewer_url(book.string(), options);
    // Called before the checks, so that the server is ended even if one of them fails.
    adopt_discovered_servers();
    ASSERT_EQ(pids_.size(), 1u);
    const auto server = get_published_server();
    ASSERT_TRUE(server);
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port);
    EXPECT_EQ(url, base + "/web_viewer/?epub=epubs/" + utils::generate_sha1hash(book));
    EXPECT_EQ(status_of(server->port, url.substr(base.size())), 200);
    EXPECT_EQ(status_of(server->port,
                        "/web_viewer/epubs/" + utils::generate_sha1hash(book) + "/OEBPS/c1.xhtml"),
              200);
    // The server refuses a device file, and the caller sees that refusal as a ConnectionError.
    EXPECT_THROW(epub_serve::retreive_web_viewer_url("/dev/zero", options), ConnectionError);

    // Ended while the book is open, the server leaves no unpacked folder behind.
    const auto unpack_root = epub_serve::EpubServingPaths::defaults().unpack_root;
    // Checked beforehand, since an empty folder at the end would otherwise prove nothing. No
    // waiting is needed then, as end_server returns after the process has gone.
    EXPECT_FALSE(fs::is_empty(unpack_root));
    end_server(pids_.front());
    EXPECT_TRUE(fs::is_empty(unpack_root));
}

TEST(PortFile, OneHolderAtATimeAndOnlyAHeldFileCounts) {
    const fs::path dir = testing::make_temp_dir("port-file");
    const fs::path path = dir / "local_server.port.x";
    {
        // The lock lasts as long as this object, so the braces decide when the file is given up.
        auto held = PortFile::acquire(path);
        ASSERT_TRUE(held);
        EXPECT_FALSE(read_port_file(path));  // held, nothing written yet
        held->publish({4321, std::string(64, 'c')});
        EXPECT_EQ(read_port_file(path), (PublishedServer{4321, std::string(64, 'c')}));
        // Has to fail within one process as well, so the lock must belong to the holder and not to
        // the process as a whole.
        EXPECT_FALSE(PortFile::acquire(path));
    }
    // What a dead server left: readable, but no longer locked; the next holder drops it.
    EXPECT_FALSE(read_port_file(path));
    {
        auto next = PortFile::acquire(path);
        ASSERT_TRUE(next);
        // The port and token written by the earlier holder must not reappear under the new lock,
        // or clients would be sent to a server that is gone.
        EXPECT_FALSE(read_port_file(path));
    }

    // A link planted in its place is neither followed nor trusted.
    const fs::path link = dir / "local_server.port.link";
    // The link leads to an existing port file that nobody holds, so the refusal can only be about
    // the link itself.
    fs::create_symlink(path, link);
    EXPECT_THROW(PortFile::acquire(link), OSError);
    EXPECT_FALSE(read_port_file(link));
}

}  // namespace
}  // namespace lexivore::local_server
