/*
 * Runs web page documents against a real HTTP server on the loopback address, so that fetching,
 * decoding, link resolution and transfer are tested together. The fixture starts the server on its
 * own thread before each test and shuts it down afterwards, with short fetch time-outs in force
 * meanwhile. A test names a path, opens it through create_document and looks at the text, metadata
 * and links of the result. Each route stands for one condition, such as a compressed body, an
 * endless redirect or a reply that comes too late.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/html_web.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using formats::WebHtmlDocument;

std::string gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format, to match the Content-Encoding the route declares.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after initialisation. With
    // that much room a single deflate call with Z_FINISH can complete the whole output.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused tail, which would otherwise be sent as zero bytes after the compressed
    // data.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

constexpr std::string_view kArticle = R"x(<html><head><title>Site | A long story title</title>
<meta name="author" content="Ann Writer"><meta property="og:site_name" content="The Site"></head><body>
<nav><a href="/">Home</a> <a href="/news">News</a> <a href="/about">About us</a></nav>
<article><h1>A long story title</h1>
<p id="intro">The story starts here, with enough words and commas, to be counted as the main part of the page.</p>
<p>Links: <a href="#part2">down</a>, <a href="/article#part2">same page absolute</a>,
<a href="/other#part2">other path</a>, <a href="next.html">relative</a>, <a href="javascript:alert(1)">script</a>.</p>
<h2 id="part2">Part two</h2>
<p>The second part goes on, again with words, commas, and more words, so that it reads as an article.</p>
</article>
<footer>Copyright and other furniture</footer></body></html>)x";

class WebPage : public ::testing::Test {
protected:
    void SetUp() override {
        register_document_formats();
        // The fetch options are static and outlive the test, so the old values are kept for
        // TearDown to put back.
        saved_ = WebHtmlDocument::fetch_options();
        formats::WebFetchOptions fast = saved_;
        // 700 ms is far below the 10 seconds for which /slow may hold its reply, so that route
        // runs into the time-out.
        fast.total_timeout_ms = 700;
        fast.connect_timeout_ms = 700;
        fast.stall_timeout_ms = 700;
        WebHtmlDocument::set_fetch_options(fast);

        server_.Get("/article", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content(std::string(kArticle), "text/html; charset=utf-8");
        });
        server_.Get("/based", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<base href="/docs/"><p><a href="page2.html">p2</a> <a href="#top">top</a>
                <a href="http://[bad">bad</a></p>)", "text/html");
        });
        // The label says ISO-8859-1, but the page also holds byte 0x80, which the test expects as
        // the euro sign, as in windows-1252.
        server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>L</title><p>caf\xE9 na\xEFve \x80</p>", "text/html; charset=ISO-8859-1");
        });
        server_.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip("<title>G</title><p>packed text</p>"), "application/octet-stream");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<p>not found</p>", "text/html");
        });
        // Redirects to itself, so the fetch can end only when the client gives up.
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wake-ups and a release that happens before the wait
            // begins. Without it, a notification sent early would be lost and the handler would
            // sit out the full time.
            released_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; });
            res.set_content("<p>late</p>", "text/html");
        });
        // A free port picked by the system avoids clashes between test runs. Binding happens
        // before the thread starts, so port_ is known by the time a test builds a URL.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Listening blocks, hence the separate thread. The loop after it holds the test back until
        // the server is running.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void TearDown() override {
        {
            // The flag is set and the waiters are woken before the server is stopped. In the other
            // order, a /slow handler still waiting could delay the shutdown by up to 10 seconds.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
        WebHtmlDocument::set_fetch_options(saved_);
    }

    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

    // Exceptions from create_document pass through, which expect_failure depends on. A document of
    // another class gives a failed expectation and a null pointer.
    std::shared_ptr<WebHtmlDocument> open(std::string_view path, OpenerArgs args = {}) {
        auto doc = std::dynamic_pointer_cast<WebHtmlDocument>(
            create_document(DocumentUri("webpage", url(path), std::move(args))));
        EXPECT_NE(doc, nullptr);
        return doc;
    }

    // Whatever went wrong, the caller must see the same error type and message. An exception of
    // another type is not caught here and fails the test.
    void expect_failure(std::string_view path) {
        try {
            open(path);
            ADD_FAILURE() << path << " opened";
        } catch (const DocumentIOError& e) {
            EXPECT_STREQ(e.what(), "Failed to get html") << path;
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Raised on the server's thread and read by the test, therefore atomic.
    std::atomic<int> hits_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_, since the test thread sets it while a handler may be reading it.
    bool release_ = false;
    formats::WebFetchOptions saved_;
};

// No reading mode is passed, so this is the default view: navigation and footer are gone, and the
// title lacks the "Site | " prefix that the full text view keeps.
TEST_F(WebPage, OpensInTheCleanViewWithLinksMadeAbsolute) {
    auto doc = open("/article");
    const std::string text = utils::utf32_to_utf8(doc->get_content());
    EXPECT_TRUE(text.starts_with("A long story title\nThe story starts here")) << text;
    for (std::string_view gone : {"Home", "About us", "Copyright"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    const BookMetadata metadata = doc->metadata();
    EXPECT_EQ(metadata.title, "A long story title");
    EXPECT_EQ(metadata.author, "Ann Writer");
    EXPECT_EQ(metadata.publisher, "The Site");

    std::map<std::string, std::string> hrefs;
    for (const auto& [range, href] : doc->link_targets()) hrefs[utils::utf32_to_utf8(range.as_slice(doc->get_content()))] = href;
    EXPECT_EQ(hrefs["down"], "#part2");
    // An absolute link back to the page itself is reduced to its fragment, so it can be followed
    // inside the document. The same fragment on another path stays a full URL.
    EXPECT_EQ(hrefs["same page absolute"], "#part2");
    EXPECT_EQ(hrefs["other path"], url("/other#part2"));
    EXPECT_EQ(hrefs["relative"], url("/next.html"));
    EXPECT_EQ(hrefs["script"], "javascript:alert(1)");

    ASSERT_TRUE(doc->anchors().contains("part2"));
    const TextRange part2 = *doc->anchors().find("part2");
    for (const auto& [range, href] : doc->link_targets()) {
        // Three outcomes are possible: a fragment found among the anchors gives a position, an
        // http address is marked external, and the script link gives nothing although it is listed
        // among the targets.
        const auto target = doc->find_link_target(range);
        if (href == "#part2") {
            EXPECT_EQ(target, (LinkTarget{.url = "#part2", .position = part2}));
        } else if (href.starts_with("http")) {
            EXPECT_EQ(target, (LinkTarget{.url = href, .is_external = true}));
        } else {
            EXPECT_EQ(target, std::nullopt) << href;
        }
    }
}

TEST_F(WebPage, FullTextViewKeepsEverything) {
    auto doc = open("/article", {{"reading_mode", static_cast<long long>(ReadingMode::FULL_TEXT_VIEW)}});
    const std::string text = utils::utf32_to_utf8(doc->get_content());
    EXPECT_NE(text.find("Home News About us"), std::string::npos) << text;
    EXPECT_NE(text.find("Copyright"), std::string::npos);
    EXPECT_EQ(doc->metadata().title, "Site | A long story title");
}

TEST_F(WebPage, BaseElementAndUnresolvableLinks) {
    auto doc = open("/based", {{"reading_mode", static_cast<long long>(ReadingMode::FULL_TEXT_VIEW)}});
    std::map<std::string, std::string> hrefs;
    for (const auto& [range, href] : doc->link_targets()) hrefs[utils::utf32_to_utf8(range.as_slice(doc->get_content()))] = href;
    // Relative to the base, and a fragment relative to the base is another page.
    EXPECT_EQ(hrefs, (std::map<std::string, std::string>{{"p2", url("/docs/page2.html")}, {"top", url("/docs/#top")}}));
}

TEST_F(WebPage, EncodingsAndContentEncodings) {
    EXPECT_NE(utils::utf32_to_utf8(open("/latin1")->get_content()).find("caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC"),
              std::string::npos);
    EXPECT_NE(utils::utf32_to_utf8(open("/gzip")->get_content()).find("packed text"), std::string::npos);
}

TEST_F(WebPage, FailuresToGetThePage) {
    expect_failure("/missing");
    expect_failure("/loop");
    expect_failure("/to-file");
    const auto started = std::chrono::steady_clock::now();
    expect_failure("/slow");
    // The limit lies below the handler's 10 seconds, so passing means the client gave up by itself
    // instead of waiting for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    try {
        // A file address given directly must fail in the same way as one reached by redirect.
        create_document(DocumentUri("webpage", "file:///etc/passwd"));
        ADD_FAILURE() << "a file URL was fetched";
    } catch (const DocumentIOError& e) {
        EXPECT_STREQ(e.what(), "Failed to get html");
    }
}

TEST_F(WebPage, ChildProcessReusesTheCarriedHtml) {
    auto doc = open("/article");
    ASSERT_EQ(hits_.load(), 1);
    const DocumentTransfer record = doc->transfer_record();
    ASSERT_TRUE(record.payload.has_value());
    // With the server stopped, the copy can get its content only from the record's payload; the
    // unchanged hit count confirms it.
    server_.stop();
    auto copy = std::dynamic_pointer_cast<WebHtmlDocument>(create_document(record));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_content(), doc->get_content());
    EXPECT_EQ(hits_.load(), 1);
}

}  // namespace
}  // namespace lexivore::testing
