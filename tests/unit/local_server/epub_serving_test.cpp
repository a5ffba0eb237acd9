/*
 * Drives the EPUB app through its HTTP routes: opening unpacks a book into a folder, the viewer
 * page and the book's files are then served, and closing stores the reading position and removes
 * the folder. The fixture's tests hand requests to a Router with dispatch, while the
 * EpubServingServer tests mostly go through a served router and an HTTP client, where ranges and
 * parallel requests can be tried. Each test has a temporary root holding the history file and the
 * "unpacked" folder, so the number of folders in there tells how many books are unpacked at that
 * moment.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "lexivore/epub_serve/epub_serving_app.h"
#include "lexivore/local_server/request_checks.h"
#include "lexivore/utils/hashing.h"
#include "server_fixtures.h"
#include "support/test_env.h"

namespace lexivore::epub_serve {
namespace {

namespace fs = std::filesystem;
using local_server::Router;
using testing::dispatch;
using testing::FakeRequest;

// Given both to the router as its identity and to the requests as a header, so the two agree
// unless a test drops the header.
const std::string kToken(64, 'f');
const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};
const std::pair<std::string, std::string> kTokenHeader{std::string(local_server::kTokenHeader),
                                                       kToken};

// What the page's encodeURIComponent makes of its query.
std::string encode_component(std::string_view text) {
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and a byte such as 0xC3 has to
    // come out as %C3.
    for (const unsigned char c : text) {
        if (std::isalnum(c) ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// History and unpacked books go under the test's own root, while the viewer's pages and scripts
// are the real ones from the source tree.
EpubServingPaths paths_in(const fs::path& root) {
    return {root / "history.sqlite",
            fs::path(LEXIVORE_SOURCE_DIR) / "resources/readium_js_viewer_lite",
            fs::path(LEXIVORE_SOURCE_DIR) / "resources/readium_js_viewer_lite/templates",
            root / "unpacked"};
}

// Counts direct subfolders and ignores files. It throws when `dir` does not exist, so the app must
// have created the folder by then, even if no book was opened.
std::size_t folders_in(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) count += entry.is_directory() ? 1 : 0;
    return count;
}

// Folders are removed on a thread of their own.
bool becomes_empty(const fs::path& dir) {
    // Waits up to 500 times 10 ms, about five seconds. The final count is taken afresh, so a
    // removal during the last pause still counts.
    for (int i = 0; i < 500 && folders_in(dir) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return folders_in(dir) == 0;
}

FakeRequest open_request(const fs::path& file) {
    return {"POST",
            "/web_viewer/open_epub",
            nlohmann::json{{"filename", file.string()}}.dump(),
            {kJson, kTokenHeader}};
}

// Carries no token, unlike the request to open: a close is expected to succeed without one.
FakeRequest close_request(const std::string& uid, const std::string& position) {
    return {"DELETE",
            "/web_viewer/close_epub",
            nlohmann::json{{"book_uid", uid}, {"position_url", position}}.dump(),
            {kJson}};
}

// The app is shared between the router and the fixture, so a test can ask it directly whether it
// is busy. Port 4000 is just part of the identity given to the router; it comes back in the
// redirect addresses.
class EpubServingTest : public ::testing::Test {
  protected:
    EpubServingTest() : root_(testing::make_temp_dir("epub-serve")), router_({4000, kToken}) {
        app_ = std::make_shared<EpubServingApp>(paths_in(root_));
        router_.mount(std::string(EPUB_SERVE_APP_PREFIX), app_);
        book_ = root_ / "book.epub";
        testing::write_epub(book_, 3, "one");
    }
    httplib::Response send(const FakeRequest& request) { return dispatch(router_, request); }
    std::string open(const fs::path& file) {
        const auto response = send(open_request(file));
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. If the answer was an error in plain text, the parse below throws and ends the
        // test.
        EXPECT_EQ(response.status, 200) << response.body;
        return nlohmann::json::parse(response.body).at("book_uid").get<std::string>();
    }
    fs::path unpacked() const { return root_ / "unpacked"; }

    fs::path root_;
    Router router_;
    std::shared_ptr<EpubServingApp> app_;
    fs::path book_;
};

TEST_F(EpubServingTest, OpensServesAndClosesABookOnceWhateverItsPath) {
    const std::string uid = open(book_);
    EXPECT_EQ(uid, utils::generate_sha1hash(book_));
    EXPECT_TRUE(is_book_uid(uid));
    fs::copy_file(book_, root_ / "copy.epub");
    // The uid follows from the file's content and not from its path, so the copy gets the same uid
    // and shares the folder that is already unpacked.
    EXPECT_EQ(open(root_ / "copy.epub"), uid);
    EXPECT_EQ(folders_in(unpacked()), 1u);
    EXPECT_TRUE(app_->is_busy());

    const auto page = send({"GET", "/web_viewer/?epub=epubs/" + uid});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("lexivore_viewer.js"), std::string::npos);
    const auto chapter = send({"GET", "/web_viewer/epubs/" + uid + "/OEBPS/c1.xhtml"});
    EXPECT_EQ(chapter.status, 200);
    EXPECT_NE(chapter.body.find("Chapter 1 paragraph 3."), std::string::npos);
    EXPECT_EQ(chapter.get_header_value("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(chapter.get_header_value("Content-Type"), "application/xhtml+xml");
    EXPECT_EQ(send({"GET", "/web_viewer/scripts/lexivore_viewer.js"}).status, 200);
    EXPECT_EQ(send({"GET", "/web_viewer/css/viewer.css"}).get_header_value("Content-Type"),
              "text/css; charset=utf-8");
    EXPECT_EQ(send({"GET", "/web_viewer/scripts/missing.js"}).status, 404);

    // The probes and other methods on book files: "Moved Permanently" without a Location.
    for (const FakeRequest& probe :
         {FakeRequest{"HEAD", "/web_viewer/epubs/" + uid},
          FakeRequest{"HEAD", "/web_viewer/epubs/" + std::string(40, '0')},
          FakeRequest{"HEAD", "/web_viewer/epubs/" + uid + "/OEBPS/c1.xhtml"},
          FakeRequest{"PUT", "/web_viewer/epubs/" + uid + "/OEBPS/c1.xhtml"}}) {
        // The answer must not depend on whether the book is open: forty zeros name no open book,
        // yet get the same 301 as the real uid.
        const auto moved = send(probe);
        EXPECT_EQ(moved.status, 301) << probe.method << " " << probe.target;
        EXPECT_EQ(moved.body, "Moved Permanently");
        EXPECT_FALSE(moved.has_header("Location"));
    }

    // The blanks around the uid have to be trimmed: the answer names the bare uid, and the book
    // really is closed.
    const auto closed = send(close_request(" " + uid + " ", ""));
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(nlohmann::json::parse(closed.body), (nlohmann::json{{"deleted", uid}}));
    EXPECT_TRUE(becomes_empty(unpacked()));
    EXPECT_FALSE(app_->is_busy());

    // After the close the routes answer differently: a book file gives 400 with an explanation,
    // the viewer page a 404 in HTML, and a second close a 404 in plain text.
    const auto gone = send({"GET", "/web_viewer/epubs/" + uid + "/OEBPS/c1.xhtml"});
    EXPECT_EQ(gone.status, 400);
    EXPECT_NE(gone.body.find("Cannot retreive content. Probably the eBook has been closed."),
              std::string::npos);
    const auto no_page = send({"GET", "/web_viewer/?epub=epubs/" + uid});
    EXPECT_EQ(no_page.status, 404);
    EXPECT_NE(no_page.body.find("<title>404 Not Found</title>"), std::string::npos);
    const auto unknown = send(close_request(uid, ""));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "Unown book uid " + uid);
}

TEST_F(EpubServingTest, ReopeningGoesBackToTheStoredPositionWithOneRedirect) {
    std::string uid = open(book_);
    // The slashes are already encoded here, so encode_component turns %2F into %252F. One decoding
    // on the server gives back exactly this string.
    const std::string position = "?epub=epubs%2F" + uid + "&cfi=epubcfi(%2F6%2F4!%2F4%2F2)";
    // The page sends its query percent-encoded once more.
    ASSERT_EQ(send(close_request(uid, encode_component(position))).status, 200);
    uid = open(book_);
    const auto first = send({"GET", "/web_viewer/?epub=epubs/" + uid});
    ASSERT_EQ(first.status, 302);
    const std::string location = first.get_header_value("Location");
    const std::string prefix = "http://127.0.0.1:4000/web_viewer/?";
    ASSERT_TRUE(location.starts_with(prefix)) << location;
    // The origin is cut off because a request target starts at the path. This second request
    // already carries the position, so it must get the page itself; another redirect would send a
    // browser round in a loop.
    const auto second = send({"GET", location.substr(std::string("http://127.0.0.1:4000").size())});
    EXPECT_EQ(second.status, 200) << location;

    // A later close replaces the one row of the book.
    ASSERT_EQ(send(close_request(uid, "%3Fepub%3Depubs%2F" + uid + "%26cfi%3Dother")).status, 200);
    uid = open(book_);
    // In this close the slash after "epubs" was encoded just once, so one decoding leaves it
    // plain. The stored query has to be recognised as this book's in that form too.
    EXPECT_NE(send({"GET", "/web_viewer/?epub=epubs/" + uid})
                  .get_header_value("Location")
                  .find("cfi=other"),
              std::string::npos);
}

TEST_F(EpubServingTest, AStoredQueryRedirectsOnlyToThisBookAndNeverBreaksTheHeader) {
    const std::string uid = open(book_);
    const fs::path other_book = root_ / "other.epub";
    // The arguments differ from those of the fixture's book, so the content and therefore the uid
    // differ. With equal content both names would stand for one book.
    testing::write_epub(other_book, 1, "two");
    const std::string other = open(other_book);
    struct Case {
        std::string stored;
        bool redirects;
    };
    // In the last case %0D%0A has to stay encoded in the Location header. Written out as a real
    // line break it would end the header, and the text after it would count as a header of its
    // own.
    const Case cases[] = {
        {"?epub=epubs%2F" + other + "&cfi=x", false},  // another book
        {"?cfi=x", false},                             // no book at all
        {"?epub=epubs%2F" + uid + "&cfi=a%0D%0ALocation:%20http://evil.example", true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(send(close_request(uid, encode_component(c.stored))).status, 200);
        // Opened again so that the page can be asked for, and so that the next round has an open
        // book to close.
        open(book_);
        const auto page = send({"GET", "/web_viewer/?epub=epubs/" + uid});
        EXPECT_EQ(page.status, c.redirects ? 302 : 200) << c.stored;
        const std::string location = page.get_header_value("Location");
        EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos) << location;
        if (c.redirects) {
            EXPECT_TRUE(location.starts_with("http://127.0.0.1:4000/web_viewer/?")) << location;
            EXPECT_NE(location.find("%0D%0A"), std::string::npos) << location;
        }
    }
}

TEST_F(EpubServingTest, OpenRefusesWhatIsNotAReadableRegularFile) {
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end.
    // The kind of file therefore has to be checked before its content is read, or this test would
    // hang.
    const fs::path fifo = root_ / "fifo.epub";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(root_ / "folder.epub");
    struct Case {
        std::string body;
        std::string answer;
    };
    // "[]" and the number 5 are valid JSON, so they get past the parser and have to be refused for
    // lacking a usable name. The empty name counts as missing and not as a bad file.
    const Case cases[] = {
        {"{not json", "Malformed JSON body"},
        {"{}", "Missing epub file name"},
        {"[]", "Missing epub file name"},
        {R"({"filename": 5})", "Missing epub file name"},
        {R"({"filename": ""})", "Missing epub file name"},
        {nlohmann::json{{"filename", (root_ / "folder.epub").string()}}.dump(),
         "Bad epub file: " + (root_ / "folder.epub").string()},
        {nlohmann::json{{"filename", fifo.string()}}.dump(), "Bad epub file: " + fifo.string()},
        {R"({"filename": "/dev/zero"})", "Bad epub file: /dev/zero"},
        {nlohmann::json{{"filename", (root_ / "missing.epub").string()}}.dump(),
         "Bad epub file: " + (root_ / "missing.epub").string()},
    };
    for (const auto& c : cases) {
        const auto response =
            send({"POST", "/web_viewer/open_epub", c.body, {kJson, kTokenHeader}});
        EXPECT_EQ(response.status, 400) << c.body;
        EXPECT_EQ(response.body, c.answer);
        EXPECT_EQ(response.get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
    // Without the token, or as a cross-origin simple request, nothing is opened.
    auto no_token = open_request(book_);
    // The content type stays right, so the 403 can come from the absent token alone.
    no_token.headers = {kJson};
    EXPECT_EQ(send(no_token).status, 403);
    auto simple = open_request(book_);
    // The reverse case: the token is right, but text/plain is a type that a browser sends to
    // another origin without asking first.
    simple.headers = {
        {"Content-Type", "text/plain"}, kTokenHeader, {"Origin", "http://evil.example"}};
    EXPECT_EQ(send(simple).status, 415);
    EXPECT_EQ(send(close_request("x", "")).status, 404);
    EXPECT_EQ(send({"DELETE", "/web_viewer/close_epub", "{", {kJson}}).status, 400);
    // Covers all the requests above at once: none of them may leave a folder behind.
    EXPECT_EQ(folders_in(unpacked()), 0u);
}

TEST_F(EpubServingTest, FilesOutsideTheirFolderAreNeverServed) {
    const std::string uid = open(book_);
    // One copy lies two levels above the book's files and one lies a single level above, so both
    // "../../secret.txt" and "../secret.txt" point at something real. Without them a 404 would
    // prove nothing.
    testing::write_file(root_ / "secret.txt", "top secret");
    testing::write_file(unpacked() / "secret.txt", "top secret");
    const std::string book = "/web_viewer/epubs/" + uid + "/";
    const std::string scripts = "/web_viewer/scripts/";
    // The doubly encoded form turns into "%2e%2e" after one decoding and into ".." after a second,
    // so it catches a path decoded twice. The two forms with the root's full path matter because
    // joining an absolute path to a std::filesystem::path replaces the folder in front of it.
    const std::string attacks[] = {
        "../secret.txt",
        "../../secret.txt",
        "OEBPS/../../secret.txt",
        "%2e%2e/secret.txt",
        "%2e%2e/%2e%2e/secret.txt",
        "%252e%252e/%252e%252e/secret.txt",
        "..%2f..%2fsecret.txt",
        "..%5c..%5csecret.txt",
        "..\\..\\secret.txt",
        "/" + root_.string().substr(1) + "/secret.txt",
        "%2f" + root_.string().substr(1) + "/secret.txt",
        "OEBPS/c1.xhtml%00.png",
        "OEBPS",
        "",
    };
    for (const auto& attack : attacks) {
        // Books and scripts are served from different folders, so each path is tried below both.
        for (const auto& base : {book, scripts}) {
            const auto response = send({"GET", base + attack});
            // The exact status is left open, since the paths may be refused for different reasons;
            // what counts is that none succeeds and none shows the text.
            EXPECT_NE(response.status, 200) << base << attack;
            EXPECT_EQ(response.body.find("top secret"), std::string::npos) << base << attack;
        }
    }
    // A doubled slash still names a file inside the book, so it has to be served: the checks must
    // not turn away harmless paths.
    EXPECT_EQ(send({"GET", book + "OEBPS//c1.xhtml"}).status, 200);
}

TEST_F(EpubServingTest, HostileArchivesStayInsideTheirFolder) {
    const fs::path hostile = root_ / "hostile.epub";
    testing::write_zip(hostile, {{"mimetype", "application/epub+zip", false, true},
                                 {"../../escaped.txt", "out"},
                                 {"/abs/escaped.txt", "abs"},
                                 {"..\\..\\back.txt", "back"},
                                 {"link", "/etc", true},
                                 {"link2/passwd", "inside"},
                                 {"OEBPS/ok.txt", "fine"}});
    const std::string uid = open(hostile);
    // From the book's own folder "../../" leads to the root and "../" to the unpacked folder, so
    // these are the places where a climbing entry would land.
    EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists(unpacked() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(root_ / "back.txt"));
    const std::string base = "/web_viewer/epubs/" + uid + "/";
    EXPECT_EQ(send({"GET", base + "OEBPS/ok.txt"}).body, "fine");
    // Such entries are kept, with the leading parts that climb or start at the root dropped:
    // "../../escaped.txt" becomes "escaped.txt" and "/abs/escaped.txt" becomes "abs/escaped.txt".
    EXPECT_EQ(send({"GET", base + "escaped.txt"}).body, "out");
    EXPECT_EQ(send({"GET", base + "abs/escaped.txt"}).body, "abs");
    // The link was never written: nothing of /etc shows through it.
    const auto link = send({"GET", base + "link/passwd"});
    EXPECT_NE(link.status, 200);
    EXPECT_EQ(link.body.find("root:"), std::string::npos);
}

TEST(EpubServingServer, CorruptAndBombArchivesFailWithAServerErrorAndTheServerLives) {
    const fs::path root = testing::make_temp_dir("epub-serve-bad");
    // Starts with the signature of a zip entry, so a look at the first four bytes would accept it
    // and the failure has to come from reading the archive.
    testing::write_file(root / "corrupt.epub", "PK\x03\x04 this is not a zip archive at all");
    // 64 MiB of zeros shrink to a small fraction of that, so the size of the archive says little
    // about what unpacking would write.
    testing::write_zip(root / "bomb.epub", {{"mimetype", "application/epub+zip", false, true},
                                            {"zeros.bin", std::string(64u << 20, '\0')}});
    testing::write_epub(root / "good.epub");
    // The router is built in a callback because its identity includes the port, which is handed in
    // there.
    testing::ServedRouter served([&](int port) {
        auto router = std::make_unique<Router>(local_server::ServerIdentity{port, kToken});
        router->mount(std::string(EPUB_SERVE_APP_PREFIX),
                      std::make_shared<EpubServingApp>(paths_in(root)));
        return router;
    });
    auto client = served.client();
    const httplib::Headers token{{std::string(local_server::kTokenHeader), kToken}};
    for (const char* name : {"corrupt.epub", "bomb.epub"}) {
        const auto body = nlohmann::json{{"filename", (root / name).string()}}.dump();
        const auto response = client.Post("/web_viewer/open_epub", token, body, "application/json");
        ASSERT_TRUE(response) << name;
        // A 500 and not the 400 for a bad file: these are regular, readable files, and it is the
        // unpacking that fails.
        EXPECT_EQ(response->status, 500) << name;
        // The error text must not give away where the files lie on this machine.
        EXPECT_EQ(response->body.find(root.string()), std::string::npos);
    }
    EXPECT_EQ(folders_in(root / "unpacked"), 0u);
    const auto body = nlohmann::json{{"filename", (root / "good.epub").string()}}.dump();
    // The same server, after two failed openings, still has to open a proper book.
    const auto good = client.Post("/web_viewer/open_epub", token, body, "application/json");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
}

TEST(EpubServingServer, LargeFilesArriveWholeAndInRanges) {
    const fs::path root = testing::make_temp_dir("epub-serve-large");
    std::string big(3u << 20, '\0');
    // The pattern repeats only after 65536 bytes, so a piece taken from a slightly wrong offset
    // does not match. At i = 100 the value is 791900 >> 8 = 3093, whose low byte is 21.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 8);
    testing::write_zip(root / "book.epub", {{"mimetype", "application/epub+zip", false, true},
                                            {"OEBPS/image.png", big, false, true}});
    testing::ServedRouter served([&](int port) {
        auto router = std::make_unique<Router>(local_server::ServerIdentity{port, kToken});
        router->mount(std::string(EPUB_SERVE_APP_PREFIX),
                      std::make_shared<EpubServingApp>(paths_in(root)));
        return router;
    });
    auto client = served.client();
    const auto body = nlohmann::json{{"filename", (root / "book.epub").string()}}.dump();
    const auto opened =
        client.Post("/web_viewer/open_epub", {{std::string(local_server::kTokenHeader), kToken}},
                    body, "application/json");
    ASSERT_TRUE(opened);
    const std::string path = "/web_viewer/epubs/" +
                             nlohmann::json::parse(opened->body).at("book_uid").get<std::string>() +
                             "/OEBPS/image.png";
    const auto whole = client.Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(whole->get_header_value("Content-Security-Policy"), "sandbox");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(whole->body == big);
    // Both ends of an HTTP range are inclusive: 1000000 to 1000099 is 100 bytes.
    const auto part = client.Get(path, {{"Range", "bytes=1000000-1000099"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_TRUE(part->body == big.substr(1000000, 100));
}

TEST(EpubServingServer, FiftyParallelOpensOfOneBookUnpackItOnce) {
    const fs::path root = testing::make_temp_dir("epub-serve-parallel");
    testing::write_epub(root / "book.epub", 20);
    testing::ServedRouter served([&](int port) {
        auto router = std::make_unique<Router>(local_server::ServerIdentity{port, kToken});
        router->mount(std::string(EPUB_SERVE_APP_PREFIX),
                      std::make_shared<EpubServingApp>(paths_in(root)));
        return router;
    });
    const auto body = nlohmann::json{{"filename", (root / "book.epub").string()}}.dump();
    std::mutex mutex;
    std::set<std::string> answers;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) {
        threads.emplace_back([&] {
            // A client for each thread, so that the requests travel over connections of their own
            // and can overlap.
            auto client = served.client();
            // Opening is idempotent: a connection the small listen backlog dropped is tried again.
            const auto post = [&] {
                return client.Post("/web_viewer/open_epub",
                                   {{std::string(local_server::kTokenHeader), kToken}}, body,
                                   "application/json");
            };
            auto response = post();
            // At most three tries in total. An answer with an error status counts as a response
            // and is not repeated, so it shows up as a failure below.
            for (int attempt = 1; attempt < 3 && !response; ++attempt) response = post();
            // Locked only after the request is done. Held any earlier, it would put the openings
            // in a row and the test would no longer see them overlap.
            std::lock_guard guard(mutex);
            if (!response || response->status != 200) {
                ADD_FAILURE() << (response ? std::to_string(response->status)
                                           : httplib::to_string(response.error()));
                ++failures;
                return;
            }
            answers.insert(response->body);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    // Equal bodies collapse in the set, so one entry means that all threads were told the same
    // thing.
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(folders_in(root / "unpacked"), 1u);
}

TEST(EpubServingServer, FoldersLeftByAnEarlierServerGoAtStartAndTheRestAtTheEnd) {
    const fs::path root = testing::make_temp_dir("epub-serve-stale");
    // Written before the app exists, to stand for a folder that another run left behind.
    testing::write_file(root / "unpacked" / "book-stale" / "x.txt", "old");
    testing::write_epub(root / "book.epub");
    {
        Router router({4000, kToken});
        auto app = std::make_shared<EpubServingApp>(paths_in(root));
        router.mount(std::string(EPUB_SERVE_APP_PREFIX), app);
        // Checked without waiting: the old folder has to be gone once the app is constructed and
        // mounted.
        EXPECT_EQ(folders_in(root / "unpacked"), 0u);
        EXPECT_EQ(dispatch(router, open_request(root / "book.epub")).status, 200);
        EXPECT_EQ(folders_in(root / "unpacked"), 1u);
    }
    // The end of the scope destroys the router and the app while the book is still open. Its
    // folder has to be gone by then, again without waiting.
    EXPECT_EQ(folders_in(root / "unpacked"), 0u);
}

}  // namespace
}  // namespace lexivore::epub_serve
