/*
 * Tests the document tables on a real SQLite file: finding or creating rows, matching URIs,
 * stamps, reading positions, competing writers and a process killed while it saves. The program's
 * functions use a connection that belongs to the calling thread, while scalar() and
 * other_connection() read or lock the same file from outside. The crash test starts this test
 * program a second time with a single disabled test enabled. That child gets the database path and
 * record id through the environment and reports its saves through a pipe.
 */
#include "lexivore/database/documents.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "database_fixture.h"
#include "lexivore/database/annotations.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace lexivore::database::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(DatabaseTest, GetOrCreateMatchesAllThreeColumns) {
    const auto a = get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt);
    // The missing hash has to match the stored NULL. A plain SQL comparison with NULL is never
    // true and would lead to a second insert.
    EXPECT_EQ(get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt).id, a.id);
    const auto b = get_or_create_document<Book>("T", "lxv://txt/b.txt", "h");
    EXPECT_NE(b.id, a.id);
    EXPECT_EQ(get_or_create_document<Book>("T", "lxv://txt/b.txt", "h").id, b.id);
    // Same URI, other title: a second row would break the unique URI.
    EXPECT_THROW(get_or_create_document<Book>("Other", "lxv://txt/a.txt", std::nullopt),
                 DatabaseError);
    // The refused insert left nothing behind.
    EXPECT_EQ(scalar("SELECT count(*) FROM book"), "2");
}

TEST_F(DatabaseTest, BareUriMatchingIsExactText) {
    const char* stored[] = {
        "lxv://txt/a_b%25.txt",          // the bare URI itself
        "lxv://txt/a_b%25.txt?page=1",   // with opener arguments
        "lxv://txt/aXb%25.txt",          // what "_" would match under LIKE
        "lxv://txt/a_b%25.txt2",         // longer name
        "lxv://txt/a_b%25.txtx?page=1",  // longer name with arguments
        "lxv://txt/a_b%2599txt",         // what "%" would match under LIKE
        "lxv://txt/a_b%25.txt/more",
    };
    for (const char* uri : stored) get_or_create_document<RecentDocument>("t", uri, std::nullopt);
    auto& db = connection();
    std::vector<std::string> found;
    for (const auto& r : find_documents_by_bare_uri<RecentDocument>(db, "lxv://txt/a_b%25.txt")) {
        found.push_back(r.uri);
    }
    // Rows three to seven each break one shortcut, such as LIKE without escaping or a bare prefix
    // test.
    EXPECT_EQ(found, (std::vector<std::string>{stored[0], stored[1]}));
    EXPECT_EQ(delete_documents_by_bare_uri<RecentDocument>(db, "lxv://txt/a_b%25.txt"), 2);
    // Seven rows were stored and two deleted.
    EXPECT_EQ(scalar("SELECT count(*) FROM recent_document"), "5");
}

TEST_F(DatabaseTest, StampsChangeOnlyWithTheRow) {
    auto pinned = get_or_create_document<PinnedDocument>("T", "lxv://txt/a.txt", std::nullopt);
    const auto created = pinned.last_opened_on;
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(pinned.is_pinned);
    unpin(pinned);  // already unpinned: nothing written
    EXPECT_EQ(get_record<PinnedDocument>(connection(), pinned.id)->last_opened_on, created);
    pin(pinned);
    const auto stored = get_record<PinnedDocument>(connection(), pinned.id).value();
    EXPECT_TRUE(stored.is_pinned);
    EXPECT_GT(stored.last_opened_on, created);
    // The object passed to pin() carries the same stamp as its row, so the caller need not read it
    // again.
    EXPECT_EQ(stored.last_opened_on, pinned.last_opened_on);

    auto recent = get_or_create_document<RecentDocument>("T", "lxv://txt/a.txt", std::nullopt);
    const auto before = recent.last_opened_on;
    record_open(recent);
    EXPECT_GT(recent.last_opened_on, before);
    EXPECT_EQ(get_record<RecentDocument>(connection(), recent.id)->last_opened_on,
              recent.last_opened_on);
    const auto text = scalar("SELECT last_opened_on FROM recent_document");
    EXPECT_EQ(text.size(), 26u);
    // Parsing the stored text gives exactly the stamp held in memory, so no precision is lost on
    // the way to the file.
    EXPECT_EQ(parse_timestamp(text), recent.last_opened_on);

    clear_all<RecentDocument>();
    clear_all<PinnedDocument>();
    // The two counts are joined as strings, so two empty tables give "00".
    EXPECT_EQ(scalar("SELECT count(*) FROM recent_document") +
                  scalar("SELECT count(*) FROM pinned_document"),
              "00");
}

TEST_F(DatabaseTest, WorkerThreadSaveIsVisibleToTheGuiThreadWhenItReturns) {
    auto info = get_or_create_document<DocumentPositionInfo>("T", "lxv://txt/a.txt", std::nullopt);
    ASSERT_EQ(info.get_last_position(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // The worker gets the id by value and saves through its own thread's connection, not the one
    // of this thread.
    std::thread worker([id = info.id] { EXPECT_TRUE(save_position(id, 5, 120)); });
    worker.join();
    // The GUI thread's own connection, opened before the save, sees it at once...
    EXPECT_EQ(get_record<DocumentPositionInfo>(connection(), info.id)->get_last_position(),
              (std::pair<std::int64_t, std::int64_t>{5, 120}));
    // ...and so does any other reader of the file.
    EXPECT_EQ(scalar("SELECT last_page || ',' || last_position FROM document_position_info"),
              "5,120");

    // This form takes the record itself and updates it along with the row.
    EXPECT_TRUE(save_position(info, 6, 7));
    EXPECT_EQ(info.get_last_position(), (std::pair<std::int64_t, std::int64_t>{6, 7}));
    EXPECT_TRUE(save_position(info, 6, 7));  // unchanged: still a saved position
    delete_all_records<DocumentPositionInfo>(connection());
    // With the row gone there is nothing to update, and the result says so instead of a new row
    // being made.
    EXPECT_FALSE(save_position(info, 1, 1));
}

TEST_F(DatabaseTest, ConcurrentWritersAllSucceed) {
    const auto book = get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt);
    constexpr int kThreads = 4, kWrites = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                try {
                    Bookmark b;
                    b.book_id = book.id;
                    b.page_number = t;
                    b.position = i;
                    add_annotation(b);
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    // A writer outside the program holds the file for a moment too.
    {
        auto db = other_connection();
        // IMMEDIATE takes the write lock at once, without a write. This connection may wait up to
        // five seconds for the threads to let it in, and they in turn must wait out the 100 ms.
        db.exec("BEGIN IMMEDIATE");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        db.exec("COMMIT");
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with 40 writes each make 160 rows, so a lost write shows even if nothing was
    // thrown.
    EXPECT_EQ(scalar("SELECT count(*) FROM bookmark"), std::to_string(kThreads * kWrites));
}

TEST_F(DatabaseTest, AHeldWriteLockTimesOutWithAClearError) {
    DatabaseOptions options;
    options.path = path_;
    // The short timeout keeps the test quick, as the lock below is not released before the write
    // gives up.
    options.busy_timeout = std::chrono::milliseconds(50);
    init_database(options);
    auto db = other_connection();
    db.exec("BEGIN IMMEDIATE");
    try {
        get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt);
        ADD_FAILURE() << "wrote while another connection held the lock";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    db.exec("ROLLBACK");
}

// Run by the test below in a child process of its own: saves positions until killed and
// reports on fd 3 every save that has returned.
TEST(PositionSaveCrash, DISABLED_ChildSavesUntilKilled) {
    const char* file = std::getenv("LEXIVORE_TEST_CRASH_DATABASE");
    const char* id = std::getenv("LEXIVORE_TEST_CRASH_RECORD");
    // Without both variables the test was not started by its parent, and it returns at once
    // instead of looping for ever.
    if (!file || !id) return;
    set_connection_settings(ConnectionSettings{file});
    for (std::int64_t i = 1;; ++i) {
        // The position is ten times the page, so the parent can tell whether both values come from
        // the same save.
        save_position(std::atoll(id), i, i * 10);
        // The number is sent after the save has returned, so each reported line stands for a
        // committed position.
        const auto line = std::to_string(i) + "\n";
        if (::write(3, line.data(), line.size()) < 0) std::_Exit(2);
    }
}

TEST_F(DatabaseTest, KillDuringPositionSavesKeepsTheLastCommittedPosition) {
    const auto info =
        get_or_create_document<DocumentPositionInfo>("T", "lxv://txt/a.txt", std::nullopt);
    // No connection of this thread may stay open while the child writes, so that the later open
    // starts afresh from what the killed process left.
    close_thread_connection();
    int fds[2];
    // With close-on-exec the child does not keep stray copies of either end.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Above 3, so that the child's fd 3 is a fresh copy without close-on-exec.
    for (int& fd : fds) {
        // If the pipe had been given descriptor 3 itself, copying it onto 3 would change nothing
        // and the exec would close it.
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
        fd = high;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    // The child's own test output is dropped; its reports use descriptor 3.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("LEXIVORE_TEST_CRASH_DATABASE=" + path_.string());
    env.push_back("LEXIVORE_TEST_CRASH_RECORD=" + std::to_string(info.id));
    std::vector<char*> envp;
    // The pointers are taken once the list is complete, because adding strings could move the
    // earlier ones.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PositionSaveCrash.DISABLED_ChildSavesUntilKilled";
    // Without this flag the filter alone would not run a test whose name starts with DISABLED_.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    std::string reported;
    auto reported_saves = [&] { return std::count(reported.begin(), reported.end(), '\n'); };
    char buffer[256];
    bool killed = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // A child that hangs is killed after 30 seconds of silence. The loop then goes on to
        // read(), which drains the pipe and ends.
        if (::poll(&p, 1, 30000) <= 0) {
            ADD_FAILURE() << "the child reported nothing for 30 s";
            ::kill(pid, SIGKILL);
            killed = true;
        }
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        // The parent closed its write end after the spawn, so the pipe ends when the child dies.
        // Had it stayed open, this read would wait for ever.
        if (n <= 0) break;
        reported.append(buffer, static_cast<std::size_t>(n));
        // Reading goes on after the kill, since lines sent before it may still be in the pipe and
        // the last of them is the one that counts.
        if (!killed && reported_saves() >= 30) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    ::close(fds[0]);
    int status = 0;
    // Waiting makes sure that the child is gone, along with its locks, before the database is
    // opened again.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    // The next start opens cleanly with the last committed position: the last one reported,
    // or one more whose report the kill cut off.
    const auto last_line_start = reported.rfind('\n', reported.size() - 2);
    const auto last =
        std::stoll(reported.substr(last_line_start == std::string::npos ? 0 : last_line_start + 1));
    DatabaseOptions options;
    options.path = path_;
    init_database(options);
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    const auto stored = get_record<DocumentPositionInfo>(connection(), info.id).value();
    EXPECT_TRUE(stored.last_page == last || stored.last_page == last + 1)
        << stored.last_page << " after " << last;
    // If 30 was the last report, the row may hold 30 with 300 or 31 with 310. A mixed pair would
    // mean that half a save was kept.
    EXPECT_EQ(stored.last_position, stored.last_page * 10);
}

}  // namespace
}  // namespace lexivore::database::testing
