// The add route's checks, the pool of worker processes behind it, and one add from a reader's
// request to a search hit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "lexivore/bookshelf/bookshelf_add_request.h"
#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_executor.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/bookshelf/bookshelf_server_route.h"
#include "lexivore/local_server/router.h"
#include "shelf_fixture.h"

namespace lexivore::bookshelf {
namespace {

using document::DocumentUri;
using lexivore::testing::write_file;
using testing::ShelfTest;
namespace fs = std::filesystem;

// Follows an add through its layers: add_to_bookshelf_view checks the request body and hands an
// AddDocumentJob to a queue function, LocalBookshelfProcessExecutor runs such jobs in worker
// processes, and the last test joins both behind a real HTTP server. Workers write to the database
// file named in the job, and the tests read the result back from the same file. Work is finished
// only after wait_idle, so searches and counts come after it. This helper builds a complete body
// in which only the URI varies.
std::string body_for(const std::string& uri) {
    return nlohmann::json{{"document_uri", uri}, {"category", nullptr}, {"tags", nlohmann::json::array()},
                          {"database_file", "/elsewhere.sqlite"}, {"should_add_to_fts", true}}
        .dump();
}

TEST_F(ShelfTest, TheRouteChecksItsBodyBeforeAnythingOpens) {
    const std::string text_uri = DocumentUri::from_filename(write_file(dir / "a.txt", "text").string()).to_uri_string();
    const fs::path fifo = dir / "pipe.txt";
    // Opening a FIFO for reading blocks until something writes to it, so a check that opened this
    // one would hang the test instead of answering 400.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string web = DocumentUri("webpage", "http://192.0.2.1/never-fetched").to_uri_string();
    const std::string missing = DocumentUri::from_filename((dir / "missing.txt").string()).to_uri_string();
    const std::string fifo_uri = DocumentUri::from_filename(fifo.string()).to_uri_string();

    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string text;  // the start of the answer
    };
    // The cases with a wrong type carry the URI "x", and their answers name the bad field instead
    // of a failed open, so the field checks run before the document is looked at. The huge body is
    // 100 MiB of spaces: it is not valid JSON either, so 413 shows that the size is checked before
    // parsing.
    const std::vector<Case> cases = {
        {"not json", "{nope", 400, "Invalid request body"},
        {"not an object", "[1]", 400, "Invalid request body"},
        {"no uri", R"({"tags": []})", 400, "Invalid request body: document_uri"},
        {"uri not text", R"({"document_uri": 5})", 400, "Invalid request body: document_uri"},
        {"tags not a list", R"({"document_uri": "x", "tags": "a"})", 400, "Invalid request body: tags"},
        {"tag not text", R"({"document_uri": "x", "tags": [1]})", 400, "Invalid request body: tags"},
        {"category a number", R"({"document_uri": "x", "category": 3})", 400, "Invalid request body: category"},
        {"flag a string", R"({"document_uri": "x", "should_add_to_fts": "yes"})", 400, "Invalid request body: should"},
        {"huge", std::string(100 << 20, ' '), 413, "Request body too large"},
        {"not a uri", body_for("<script>"), 400, "Failed to open document: <script>"},
        {"web page", body_for(web), 400, "Document is an internal document: " + web},
        {"missing file", body_for(missing), 400, "Failed to open document: " + missing},
        {"fifo", body_for(fifo_uri), 400, "Failed to open document: " + fifo_uri},
        {"good", body_for(text_uri), 200, R"({"status":"OK","document_uri":)"},
    };
    std::vector<AddDocumentJob> queued;
    for (const auto& c : cases) {
        // This queue only records the job and reports it as accepted, so no worker is started
        // here.
        const auto answer = add_to_bookshelf_view(c.body, [&](AddDocumentJob job) {
            queued.push_back(std::move(job));
            return true;
        });
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.body.starts_with(c.text)) << c.name << ": " << answer.body;
        // Refusals are plain text; only the 200 answer has another content type.
        EXPECT_EQ(answer.content_type.starts_with("text/plain"), c.status != 200) << c.name;
    }
    // One job for all the cases: a refused body must not reach the queue.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].document_uri, text_uri);
    // The server writes its own file, whatever the client names.
    EXPECT_EQ(fs::path(queued[0].database_file), file);
}

// Job for a document file, run as the route would queue it.
AddDocumentJob job_for(const fs::path& path, const fs::path& database) {
    // The last value names the database the worker opens; it has to be the fixture's file for this
    // process to find the result.
    return {DocumentUri::from_filename(path.string()).to_uri_string(), "", {}, true, database.string()};
}

TEST_F(ShelfTest, EightWorkerProcessesAddAtOnce) {
    LocalBookshelfProcessExecutor pool;
    for (int i = 0; i < 24; ++i) {
        // The file is written before its job is submitted, so a worker cannot start on a document
        // that is not there yet.
        ASSERT_TRUE(pool.submit(job_for(write_file(dir / ("doc" + std::to_string(i) + ".txt"), "worker text " + std::to_string(i)), file)));
    }
    // The jobs run in other processes; without this wait the counts below would be read too early.
    pool.wait_idle();
    EXPECT_EQ(pool.finished_jobs(), 24u);
    EXPECT_EQ(pool.failed_jobs(), 0u);
    const auto pids = pool.worker_pids();
    // The set drops repeated ids, so its size is the number of distinct processes.
    EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).size(), kBookshelfWorkerProcesses);
    // Finding all 24 from this process shows that no worker's write was lost to another's.
    EXPECT_EQ(DocumentFTSIndex::search_for_term("worker").size(), 24u);
    pool.shutdown();
    // After shutdown a job is turned down with false.
    EXPECT_FALSE(pool.submit(job_for(dir / "doc0.txt", file)));
}

TEST_F(ShelfTest, AWorkerKilledMidJobIsReplacedAndAReAddRepairs) {
    // With a single worker, the first pid listed must be the process that holds the stuck job, and
    // the next job must go to its replacement.
    LocalBookshelfProcessExecutor pool(1);
    // A FIFO holds the worker inside its job until it is killed.
    const fs::path fifo = dir / "stuck.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(pool.submit(job_for(fifo, file)));
    // The pid list may still be empty just after submit, so the loop below polls until the worker
    // shows up.
    std::vector<pid_t> pids;
    while ((pids = pool.worker_pids()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pids[0], SIGKILL);
    // The wait must end although the job never completed: a killed worker's job counts as failed,
    // not as still running.
    pool.wait_idle();
    EXPECT_EQ(pool.failed_jobs(), 1u);

    // A record left with fewer pages than its document has (an add cut short) is repaired.
    const fs::path text = write_file(dir / "repair.txt", "repaired words");
    {
        // A book without pages, stored under the text file's URI, gives a record with zero pages
        // for a file that does have text.
        auto doc = testing::book(text.string(), {});
        add_document_to_bookshelf(*doc, DocumentUri::from_filename(text.string()));
    }
    // Read before the new add so that its id can be compared afterwards.
    const auto before = *Document::get_by_uri(DocumentUri::from_filename(text.string()));
    ASSERT_EQ(before.page_count(), 0);
    ASSERT_TRUE(pool.submit(job_for(text, file)));
    pool.wait_idle();
    // Only the repair is counted as finished; the killed job stays with the failures.
    EXPECT_EQ(pool.finished_jobs(), 1u);
    // The list pids still holds the killed worker's id, so a different one proves a new process.
    EXPECT_NE(pool.worker_pids().at(0), pids[0]);
    const auto hits = DocumentFTSIndex::search_for_term("repaired");
    ASSERT_EQ(hits.size(), 1u);
    // The same id means the missing pages were added to the existing record and no second record
    // was made.
    EXPECT_EQ(hits[0].document_id, before.id);
}

TEST_F(ShelfTest, ADocumentAddedThroughTheServerIsFoundByTitleAndContent) {
    const std::string token = "secret-token";
    httplib::Server server;
    // The system picks a free port, so parallel runs do not collide.
    const int port = server.bind_to_any_port("127.0.0.1");
    // The server's own router with the route its booting receiver mounts, behind its checks.
    local_server::Router router({port, token});
    // The route is added before the server starts to listen, so the first request finds it.
    _add_document_index_endpoint(router);
    router.install(server);
    std::thread serving([&] { server.listen_after_bind(); });
    // Bound and listening already: a connection waits in the backlog until accepted.

    const fs::path text = write_file(dir / "Through The Server.txt", "served content arrives");
    // Goes through the client code that a reader process uses; the list and the collection given
    // here are checked on the stored record at the end.
    issue_add_document_request("127.0.0.1:" + std::to_string(port), token, DocumentUri::from_filename(text.string()),
                               "Read Later", {"mine"});
    // The route queues the add for the shared pool and does not do it itself, so the search must
    // wait for the pool.
    local_bookshelf_process_executor().wait_idle();
    // Without the token the route refuses before reading the body.
    httplib::Client client("127.0.0.1", port);
    // The file in this body does not exist, which would give 400 with a good token; 403 shows that
    // the token is checked first.
    const auto refused = client.Post(std::string(ADD_TO_BOOKSHELF_URL_PREFIX),
                                     {{std::string(kLocalServerTokenHeader), "wrong"}},
                                     R"({"document_uri": "file:///nowhere.txt"})", "application/json");
    // The result is false when no answer came at all, and must be tested before it is
    // dereferenced.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // stop makes the listening call return, and join would wait forever without it.
    server.stop();
    serving.join();

    const auto content = DocumentFTSIndex::search_for_term("served");
    ASSERT_EQ(content.size(), 1u);
    // "server" occurs only in the file's name, so a hit shows that the title was taken from there.
    const auto title = DocumentFTSIndex::search_for_term("server", "title");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].document_id, content[0].document_id);
    const auto doc = *content[0].document();
    EXPECT_EQ(doc.category_name(), "Read Later");
    EXPECT_EQ(doc.tag_names(), std::vector<std::string>{"mine"});
}

}  // namespace
}  // namespace lexivore::bookshelf
