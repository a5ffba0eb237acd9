// Downloads and requests against loopback servers that each test starts and stops.
#include "lexivore/http_tools/http_resource.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/http_tools/remote_json_resource.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::http_tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The value depends on the position: i * 7 alone would repeat after 256 bytes, and i / 251 shifts
// it a little further along. Byte 251, for example, is 1758 & 0xff = 222, not 221. Chunks that are
// lost, doubled or swapped therefore change the content.
std::string pattern_bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
struct SelfSignedCertificate {
    fs::path cert, key;
    SelfSignedCertificate() {
        const auto dir = lexivore::testing::make_temp_dir("tls");
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        // The version field counts from zero, so 2 means version 3, which is needed for
        // extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Starts a minute in the past, so the certificate is already valid when it is used at
        // once, and lasts for an hour.
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed.
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        // A client that connects to an IP address looks for it in this extension. The common name
        // set above would not be enough.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(x, san, -1);
        // X509_add_ext stores a copy, so this one is still ours to free.
        X509_EXTENSION_free(san);
        // Signing covers everything set so far, so it has to come last.
        X509_sign(x, pkey, EVP_sha256());
        BIO* out = BIO_new_file(cert.c_str(), "w");
        PEM_write_bio_X509(out, x);
        BIO_free(out);
        out = BIO_new_file(key.c_str(), "w");
        // No cipher and no passphrase: the server must be able to load the key without asking.
        PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        BIO_free(out);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
};

// A loopback HTTP(S) server on a thread of this process, stopped when it goes out of scope.
class LoopbackServer {
public:
    explicit LoopbackServer(const SelfSignedCertificate* tls = nullptr) {
        if (tls) {
            server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        scheme_ = tls ? "https" : "http";
        // Routes are registered before the thread starts, so the table does not change while
        // requests are being served.
        add_routes();
        // The system picks a free port, so several servers can run side by side, as the redirect
        // tests need.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() before the loop runs would be lost.
        while (!server_->is_running()) std::this_thread::sleep_for(1ms);
    }
    ~LoopbackServer() {
        {
            // The flag changes under the lock that the waiting handlers use, so none can miss the
            // notification between its check and its wait. This comes before stop(), since joining
            // the thread would otherwise sit out the 20 second waits of /stall and /silent.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        server_->stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // How many requests reached `path` so far.
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        // An unknown path is entered with a count of 0, which is why this method is not const.
        return hits_[path];
    }
    // Where /to-other redirects.
    std::string redirect_target;

private:
    void add_routes() {
        auto& s = *server_;
        // Runs before the route handlers, so a handler that asks for hits() already finds its own
        // request counted. Unhandled passes the request on to the routes.
        s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++hits_[req.path];
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // What arrived, as JSON.
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json files = nlohmann::json::object();
            for (const auto& [name, file] : req.files) {
                files[name] = {{"filename", file.filename}, {"type", file.content_type}, {"content", file.content}};
            }
            nlohmann::json reply = {{"method", req.method},
                                    {"type", req.get_header_value("Content-Type")},
                                    {"authorization", req.get_header_value("Authorization")},
                                    {"x-test", req.get_header_value("X-Test")},
                                    {"files", files}};
            // A multipart request is reported through its parts; for all others the raw body is
            // returned.
            if (req.files.empty()) reply["body"] = req.body;
            res.set_content(reply.dump(), "application/json");
        };
        // Answers with status $1 to the first $2 requests, then with success.
        const auto flaky = [this](const httplib::Request& req, httplib::Response& res) {
            // The current request is included in the count. For /flaky/500/1 the first request has
            // 1 <= 1 and fails with 500, and the second has 2 and recovers. The count belongs to
            // the full path, numbers included.
            if (hits(req.path) <= std::stoi(req.matches[2])) {
                res.status = std::stoi(req.matches[1]);
                res.set_content("failed " + std::to_string(res.status), "text/plain");
            } else {
                res.set_content("recovered", "text/plain");
            }
        };
        for (const char* path : {"/echo", R"(/flaky/(\d+)/(\d+))"}) {
            // The two lambdas have different types, so one is converted to Handler to give the
            // expression a common type.
            const auto handler = std::string(path) == "/echo" ? httplib::Server::Handler(echo) : flaky;
            s.Get(path, handler);
            s.Post(path, handler);
            s.Put(path, handler);
            s.Delete(path, handler);
        }
        // Busy once, with a Retry-After of $1.
        s.Get(R"(/retry-after/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            if (hits(req.path) == 1) {
                res.status = 503;
                res.set_header("Retry-After", req.matches[1]);
            } else {
                res.set_content("recovered", "text/plain");
            }
        });
        s.Post(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/echo", std::stoi(req.matches[1]));
        });
        s.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            res.set_content(pattern_bytes(std::stoul(req.matches[1])), "application/octet-stream");
        });
        s.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const std::size_t total = std::stoul(req.matches[1]);
            // The body is generated once and moved into the provider, because the provider is
            // called after this handler has returned.
            res.set_chunked_content_provider("application/octet-stream",
                                             [total, body = pattern_bytes(total)](std::size_t offset, httplib::DataSink& sink) {
                                                 // Sends at most 64 KB per call, with a shorter last
                                                 // piece. done() must be called when the end is
                                                 // reached, since no length was announced.
                                                 const std::size_t n = std::min<std::size_t>(65536, total - offset);
                                                 sink.write(body.data() + offset, n);
                                                 if (offset + n == total) sink.done();
                                                 return true;
                                             });
        });
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("status page", "text/plain");
        });
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The number counts the hops left: /redirect/3 leads through 2 and 1 to 0, so the
            // client follows three redirects.
            const int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content("arrived", "text/plain");
            } else {
                res.set_redirect("/redirect/" + std::to_string(left - 1));
            }
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // The target is read when the request arrives, so a test can set it once both servers have
        // their ports.
        s.Get("/to-other", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(redirect_target);
        });
        // Half of the announced body, then nothing until the server ends.
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // Announces 131072 bytes and sends 65536 of them. The second call waits and then
            // returns false, which breaks off the connection.
            res.set_content_provider(131072, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             const std::string half(65536, 's');
                                             return sink.write(half.data(), half.size());
                                         }
                                         std::unique_lock lock(mutex_);
                                         release_.wait_for(lock, 20s, [this] { return released_; });
                                         return false;
                                     });
        });
        // No answer at all until the server ends.
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            release_.wait_for(lock, 20s, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        // A body shorter than its Content-Length.
        s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
            // Announces 100000 bytes, sends 50000 and then gives up, so the client sees the
            // connection end too early.
            res.set_content_provider(100000, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         const std::string part(50000, 'p');
                                         return sink.write(part.data(), part.size());
                                     });
        });
        // The charset name is in quotes, and byte 0x80 has no printable meaning in strict
        // ISO-8859-1. The decoding test expects the euro sign for it.
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9 \x80", "text/plain; charset=\"ISO-8859-1\"");
        });
        // The header names no charset, so the one in the meta tag has to be found in the content.
        s.Get("/meta", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><meta charset=\"windows-1251\"></head><body>\xcf\xf0\xe8\xe2\xe5\xf2</body></html>",
                            "text/html");
        });
        s.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("gr\xc3\xbc\xc3\x9f end", "text/plain");
        });
        s.Get("/undeclared", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9 cr\xe8me br\xfbl\xe9" "e, caf\xe9 au lait", "text/plain");
        });
        // A byte-order mark followed by two little-endian characters. The length is passed because
        // the text contains NULs.
        s.Get("/utf16", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\xff\xfeh\0i\0", 6), "text/plain");
        });
        s.Get("/big-text", [](const httplib::Request&, httplib::Response& res) {
            std::string text;
            // 20000 lines of 7 bytes make 140000 bytes, which compress very well.
            for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 10) + "\n";
            res.set_content(text, "text/plain");
        });
        s.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
            // The last field shows whether the client offered to accept a compressed answer.
            res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("X-Test") + "|" +
                                req.get_header_value("Accept-Encoding"),
                            "text/plain");
        });
        s.Get("/json/good", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version": "2026.2", "size": 3})", "application/json");
        });
        s.Get("/json/broken", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{not json", "application/json");
        });
        // Valid JSON without the size field, so it fails in the model and not in the parser.
        s.Get("/json/incomplete", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version": "2026.2"})", "application/json");
        });
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
    // Guards hits_ and released_, which the server's threads share with the test. redirect_target
    // is not covered, so set it before sending the request that uses it.
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
    std::map<std::string, int> hits_;
};

// Reads the request to its end. Records are copied one by one, so a test can look at sizes and
// percentages after the body has been checked.
std::string join_chunks(ResourceDownloadRequest& request, std::vector<ResourceDownloadProgress>* records = nullptr) {
    std::string body;
    for (auto& progress : request) {
        body += progress.chunk;
        if (records) records->push_back(progress);
    }
    return body;
}

TEST(DownloadProgress, PercentagesAndMessages) {
    struct Case {
        std::optional<std::uint64_t> total;
        std::uint64_t downloaded;
        int percentage;
        const char* message;
    };
    // Percentages are rounded down: 999 of 1000 bytes is 99, so 100 means complete. More than
    // announced is held at 100, and an empty body counts as 100 without dividing by zero. With an
    // unknown total the percentage stays 0 and the message leaves out the "of" part.
    const Case cases[] = {
        {10485760, 1048576, 10, "Downloaded 1.0 MB of 10.0 MB"},
        {3 * 1048576, 3 * 1048576, 100, "Downloaded 3.0 MB of 3.0 MB"},
        {1000, 999, 99, "Downloaded 0.0 MB of 0.0 MB"},
        {1048576, 3 * 1048576, 100, "Downloaded 3.0 MB of 1.0 MB"},  // more than announced
        {0, 0, 100, "Downloaded 0.0 MB of 0.0 MB"},
        {std::nullopt, 1572864, 0, "Downloaded 1.5 MB"},
        {std::nullopt, 10486, 0, "Downloaded 0.01 MB"},
    };
    for (const auto& c : cases) {
        const auto p = ResourceDownloadProgress::of("x", c.total, c.downloaded);
        EXPECT_EQ(p.percentage, c.percentage) << c.message;
        EXPECT_EQ(p.user_message, c.message);
        // An unknown size is reported as 1, not as 0.
        EXPECT_EQ(p.total_size, c.total.value_or(1));
    }
}

TEST(HttpResource, StreamsAnAnnouncedBodyInHundredthChunks) {
    LoopbackServer server;
    constexpr std::size_t size = 10 << 20;
    auto request = HttpResource(server.url("/bytes/" + std::to_string(size))).download();
    EXPECT_TRUE(request.can_report_progress());
    EXPECT_EQ(request.total_size(), size);
    // Rounded up: 10485760 bytes give chunks of 104858. After 99 of them 104818 bytes remain, so
    // there are exactly 100 records and the last is slightly shorter. Rounding down would leave a
    // small extra chunk.
    EXPECT_EQ(request.chunk_size(), (size + 99) / 100);
    EXPECT_EQ(request.etag(), "\"v1\"");
    EXPECT_EQ(request.content_type(), "application/octet-stream");
    std::vector<ResourceDownloadProgress> records;
    EXPECT_EQ(join_chunks(request, &records), pattern_bytes(size));
    ASSERT_EQ(records.size(), 100u);
    // Written as i + 1 < size because each record is compared with its successor. The last one has
    // its own checks below.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].chunk.size(), request.chunk_size());
        EXPECT_LE(records[i].percentage, records[i + 1].percentage);
    }
    EXPECT_LT(records.back().chunk.size(), request.chunk_size());
    EXPECT_EQ(records.back().percentage, 100);
    EXPECT_EQ(records.back().user_message, "Downloaded 10.0 MB of 10.0 MB");
}

TEST(HttpResource, ChunkedBodyWithoutLengthComesInMegabyteChunks) {
    LoopbackServer server;
    auto request = HttpResource(server.url("/chunked/3000000")).download();
    EXPECT_FALSE(request.can_report_progress());
    EXPECT_EQ(request.chunk_size(), DEFAULT_CHUNK_SIZE);
    std::vector<ResourceDownloadProgress> records;
    EXPECT_EQ(join_chunks(request, &records), pattern_bytes(3000000));
    // The body is cut into full default chunks and a remainder, although the server sent it in
    // pieces of 64 KB. Chunk sizes do not depend on how the data arrives.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].chunk.size(), DEFAULT_CHUNK_SIZE);
    for (const auto& r : records) {
        EXPECT_EQ(r.percentage, 0);
        EXPECT_EQ(r.user_message.find(" of "), std::string::npos) << r.user_message;
    }
}

TEST(HttpResource, FailedAnswersAreConnectionErrors) {
    LoopbackServer server;
    int closed_port;
    {
        // This server is stopped at the end of the block, which leaves a port on which nothing is
        // listening any more.
        LoopbackServer gone;
        closed_port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    // Covers an error status, endless redirects, a refused connection, a scheme other than http
    // and a server that does not answer. All of them must look the same to the caller.
    const std::string urls[] = {
        server.url("/status/404"),
        server.url("/status/500"),
        server.url("/loop"),
        "http://127.0.0.1:" + std::to_string(closed_port) + "/",
        "ftp://127.0.0.1/file",
        server.url("/silent"),
    };
    for (const auto& url : urls) {
        try {
            HttpResource resource(url);
            // Mainly for /silent: the request gives up after 300 ms, long before the server would
            // answer.
            resource.stall_timeout = 300ms;
            // The failure has to come from download() itself, before a chunk is asked for. The
            // message names the address the caller gave, not the last redirect.
            resource.download();
            ADD_FAILURE() << url << " was accepted";
        } catch (const ConnectionError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to get resource from " + url);
        }
    }
}

TEST(HttpResource, FollowsRedirectsWithinTheLimit) {
    LoopbackServer server;
    EXPECT_EQ(HttpResource(server.url("/redirect/3")).get_text(), "arrived");
    // Ten redirects are the limit; the eleventh is an error.
    EXPECT_EQ(HttpResource(server.url("/redirect/10")).get_text(), "arrived");
    EXPECT_THROW(HttpResource(server.url("/redirect/11")).download(), ConnectionError);
}

TEST(HttpResource, VerifiesCertificatesAndRefusesHttpsToHttp) {
    SelfSignedCertificate certificate;
    LoopbackServer plain;
    LoopbackServer secure(&certificate);
    secure.redirect_target = plain.url("/bytes/10");
    // Not trusted: refused.
    EXPECT_THROW(HttpResource(secure.url("/bytes/10")).download(), ConnectionError);

    // Replaces the trusted certificates for the whole process, so it is taken back at the end of
    // the test.
    http_tools::testing::set_trusted_certificates(certificate.cert);
    EXPECT_EQ(HttpResource(secure.url("/bytes/10")).get_bytes(), pattern_bytes(10));
    {
        lexivore::testing::LogCapture capture("http_tools");
        // The certificate is trusted by now, so the refusal can only come from the redirect to
        // plain http. The log entry confirms the reason.
        EXPECT_THROW(HttpResource(secure.url("/to-other")).download(), ConnectionError);
        EXPECT_TRUE(capture.contains("https to http")) << capture.text();
    }
    // From http up to https is fine.
    plain.redirect_target = secure.url("/bytes/10");
    EXPECT_EQ(HttpResource(plain.url("/to-other")).get_bytes(), pattern_bytes(10));
    http_tools::testing::set_trusted_certificates(std::nullopt);
}

TEST(HttpResource, BrokenTransfersAreConnectionErrors) {
    LoopbackServer server;
    for (const char* path : {"/stall", "/short"}) {
        SCOPED_TRACE(path);
        lexivore::testing::LogCapture capture("http_tools");
        HttpResource resource(server.url(path));
        resource.stall_timeout = 300ms;
        // Succeeds, because the headers arrive in full. The fault comes up later, while the chunks
        // are read.
        auto request = resource.download();
        std::size_t received = 0;
        try {
            for (auto& progress : request) received += progress.chunk.size();
            ADD_FAILURE() << "no error";
        } catch (const ConnectionError& e) {
            EXPECT_STREQ(e.what(), "Error downloading resource.");
        }
        // What arrived before the break was already handed out, so callers must be ready to
        // discard a partial result.
        EXPECT_GT(received, 0u);
        EXPECT_TRUE(capture.contains("Failed to download resource from the web")) << capture.text();
    }
}

TEST(HttpResource, CancelDuringAStallEndsTheChunksQuietly) {
    LoopbackServer server;
    HttpResource resource(server.url("/stall"));
    // Far longer than the test should take, so the stall timeout cannot be what ends the loop.
    resource.stall_timeout = 60s;
    auto request = resource.download();
    std::thread canceller([&] {
        // Gives the first half time to arrive, so that the reader is waiting for more when the
        // cancel comes.
        std::this_thread::sleep_for(200ms);
        request.cancel();
    });
    std::size_t received = 0;
    EXPECT_NO_THROW(for (auto& progress : request) received += progress.chunk.size());
    canceller.join();
    EXPECT_TRUE(request.is_cancelled());
    // Every whole chunk of what arrived before the stall.
    EXPECT_EQ(received, 65536 / request.chunk_size() * request.chunk_size());
}

TEST(HttpResource, DownloadToFilesystemCreatesTheFileOnlyWhenComplete) {
    LoopbackServer server;
    const auto dir = lexivore::testing::make_temp_dir("download");
    // Lists everything in the folder, so a temporary file would be noticed as well.
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        return names;
    };

    const auto done = dir / "complete.bin";
    int callbacks = 0;
    HttpResource(server.url("/bytes/300000")).download().download_to_filesystem(done, [&](const auto&) { ++callbacks; });
    EXPECT_EQ(lexivore::testing::read_file(done), pattern_bytes(300000));
    // 300000 bytes make 100 chunks of 3000, with one callback for each.
    EXPECT_EQ(callbacks, 100);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"complete.bin"});

    // An existing destination is refused before the body is read, and left alone.
    auto again = HttpResource(server.url("/bytes/10")).download();
    try {
        // The callback reports a failure if it is called at all, which proves that the check comes
        // before the first chunk.
        again.download_to_filesystem(done, [&](const auto&) { ADD_FAILURE() << "body read"; });
        ADD_FAILURE() << "existing file replaced";
    } catch (const OSError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + done.string() + " already exists.");
    }
    EXPECT_EQ(lexivore::testing::read_file(done), pattern_bytes(300000));

    // Cancelled part way, or broken off: nothing is left behind.
    auto cancelled = HttpResource(server.url("/bytes/300000")).download();
    // Cancels from within the callback, after about three of the 100 chunks. The call then returns
    // without an error, so callers have to ask is_cancelled() to know that there is no file.
    cancelled.download_to_filesystem(dir / "cancelled.bin", [&](const ResourceDownloadProgress& p) {
        if (p.percentage >= 3) cancelled.cancel();
    });
    EXPECT_TRUE(cancelled.is_cancelled());
    EXPECT_THROW(HttpResource(server.url("/short")).download().download_to_filesystem(dir / "short.bin"),
                 ConnectionError);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"complete.bin"});
}

TEST(HttpResource, DownloadToFileRewindsAndWritesEveryChunk) {
    LoopbackServer server;
    std::stringstream file;
    // Leaves the write position at 5. Without going back to the start, "stale" would remain in
    // front of the downloaded bytes.
    file << "stale";
    int callbacks = 0;
    HttpResource(server.url("/bytes/5000")).download().download_to_file(file, [&](const auto&) { ++callbacks; });
    EXPECT_EQ(file.str(), pattern_bytes(5000));
    // Even a small body is cut into hundredths: 5000 bytes give 100 chunks of 50.
    EXPECT_EQ(callbacks, 100);
}

TEST(HttpResource, TextIsDecodedByItsDeclaredCharset) {
    LoopbackServer server;
    struct Case {
        const char* path;
        const char* text;
    };
    // Expected texts are in UTF-8. The first follows web practice, where ISO-8859-1 is read as
    // windows-1252, so 0x80 becomes the euro sign. In the last the byte-order mark selects UTF-16
    // and is not part of the text.
    for (const Case c : {Case{"/latin1", "caf\xc3\xa9 \xe2\x82\xac"},
                         Case{"/meta", "<html><head><meta charset=\"windows-1251\"></head><body>"
                                       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82</body></html>"},
                         Case{"/utf8", "gr\xc3\xbc\xc3\x9f end"},
                         // No charset and not UTF-8: the text decoder's detection decides.
                         Case{"/undeclared", "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, "
                                             "caf\xc3\xa9 au lait"},
                         Case{"/utf16", "hi"}}) {
        EXPECT_EQ(HttpResource(server.url(c.path)).get_text(), c.text) << c.path;
    }
}

TEST(HttpResource, CompressionOnlyForWholeBodies) {
    LoopbackServer server;
    // get_text asks for and decodes a compressed transfer; a file download asks for none.
    const std::string text = HttpResource(server.url("/big-text")).get_text();
    EXPECT_EQ(text.substr(0, 14), "line 0\nline 1\n");
    EXPECT_EQ(text.size(), 140000u);
    // Passing true allows a compressed transfer. Its length would count compressed bytes and not
    // the text, so progress cannot be reported.
    auto compressed = HttpResource(server.url("/big-text")).download(true);
    EXPECT_NE(compressed.headers().count("Content-Encoding"), 0u);
    EXPECT_FALSE(compressed.can_report_progress());
    EXPECT_EQ(compressed.get_text(), text);

    auto plain = HttpResource(server.url("/big-text")).download();
    EXPECT_EQ(plain.headers().count("Content-Encoding"), 0u);
    // Without compression the announced length is the real size, which the percentages of a file
    // download depend on.
    EXPECT_EQ(plain.total_size(), 140000u);
    EXPECT_EQ(plain.get_bytes(), text);
}

TEST(HttpResource, SendsOurUserAgentAndTheGivenHeaders) {
    LoopbackServer server;
    const std::string echoed =
        HttpResource(server.url("/echo-headers"), {{"X-Test", "yes"}, {"user-agent", "other"}}).download().get_text();
    // The caller's "user-agent" is dropped although its case differs from the usual spelling,
    // while X-Test passes through. The empty last field shows that a plain download offers no
    // compression.
    EXPECT_EQ(echoed,
              "lexivore/2026.1 (https://github.com/emberlynxes/lexivore; lexivore@emberlynxes.org)|yes|");
    // A line break in a value could start a new header line. It is refused by the constructor,
    // before any download is begun.
    EXPECT_THROW(HttpResource(server.url("/"), {{"X-Bad", "a\r\nInjected: 1"}}), ValueError);
}

// Retries without waiting long.
constexpr RetryPolicy kQuickRetries{.max_attempts = 3, .first_delay = 1ms, .max_delay = 1000ms};

TEST(HttpRequest, BodiesArriveIntact) {
    LoopbackServer server;
    const auto dir = lexivore::testing::make_temp_dir("upload");
    const auto file = dir / "page.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is uploaded. The NUL shows that the content is not handled as a C string.
    std::ofstream(file, std::ios::binary) << std::string("line\0two\n", 9);
    struct Case {
        HttpMethod method;
        RequestPayload body;
        const char* type;
        std::string body_text;  // when no files are expected
    };
    // Covers text outside ASCII, a NUL in binary data, escaping in forms (a space becomes %20, and
    // "&" and "=" inside a value become %26 and %3D), an empty form value, and a body of 3 MB.
    // Requests without a body carry no content type.
    const Case cases[] = {
        {HttpMethod::Post, RequestBody::json({{"name", "Jürg"}, {"pages", {1, 2}}}), "application/json",
         R"({"name":"Jürg","pages":[1,2]})"},
        {HttpMethod::Put, RequestBody{std::string("\0\x01 bytes", 8)}, "application/octet-stream",
         std::string("\0\x01 bytes", 8)},
        {HttpMethod::Post, FormFields{{{"q", "Jürg & co=1"}, {"empty", ""}}}, "application/x-www-form-urlencoded",
         "q=J%C3%BCrg%20%26%20co%3D1&empty="},
        {HttpMethod::Post, {}, "", ""},
        {HttpMethod::Delete, {}, "", ""},
        {HttpMethod::Delete, RequestBody::json({{"id", 7}}), "application/json", R"({"id":7})"},
        {HttpMethod::Post, RequestBody{std::string(3 << 20, 'b'), "text/plain"}, "text/plain",
         std::string(3 << 20, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.body_text.substr(0, 40));
        const auto reply = send({.method = c.method, .url = server.url("/echo"), .body = c.body}).get_json();
        EXPECT_EQ(reply["method"], method_name(c.method));
        EXPECT_EQ(reply["type"], c.type);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not 3 MB of text.
        EXPECT_TRUE(reply["body"] == c.body_text) << std::string(reply["body"]).size();
    }

    // The first part contains a line break and two dashes, as a boundary line would, and must not
    // end the part early. The second takes its file name from the path, and the third is given one
    // explicitly.
    const auto reply = send({.method = HttpMethod::Post,
                             .url = server.url("/echo"),
                             .body = MultipartForm{{{.name = "note", .data = "a\r\n--b"},
                                                    {.name = "page", .file = file, .content_type = "text/plain"},
                                                    {.name = "cover", .data = "PNG", .filename = "c.png",
                                                     .content_type = "image/png"}}}})
                           .get_json();
    EXPECT_EQ(std::string(reply["type"]).rfind("multipart/form-data; boundary=", 0), 0u) << reply["type"];
    EXPECT_EQ(reply["files"]["note"]["content"], "a\r\n--b");
    EXPECT_EQ(reply["files"]["page"]["content"], std::string("line\0two\n", 9));
    EXPECT_EQ(reply["files"]["page"]["filename"], "page.txt");
    EXPECT_EQ(reply["files"]["page"]["type"], "text/plain");
    EXPECT_EQ(reply["files"]["cover"]["filename"], "c.png");

    // HEAD: the headers of the answer, no body.
    auto head = send({.method = HttpMethod::Head, .url = server.url("/bytes/1000")});
    EXPECT_EQ(head.status(), 200);
    // The announced length is kept although no body follows. A HEAD answer must not be taken for a
    // broken transfer.
    EXPECT_EQ(head.total_size(), 1000u);
    EXPECT_EQ(head.get_bytes(), "");
}

TEST(HttpRequest, RetriesOnlyWhatMayBeRepeated) {
    // hits is the number of requests that must reach the server, retries included.
    struct Case {
        HttpMethod method;
        bool idempotent;
        const char* path;
        int hits;
        bool succeeds;
    };
    // GET, PUT and DELETE may be repeated by their nature, POST only when the caller marks it
    // idempotent. The statuses 429, 500, 502 and 503 are worth another try, while 404 and 409
    // would give the same answer again. With /flaky/429/2 two failures are followed by success on
    // the third and last attempt.
    const Case cases[] = {
        {HttpMethod::Get, false, "/flaky/500/1", 2, true},
        {HttpMethod::Post, false, "/flaky/500/1", 1, false},
        {HttpMethod::Post, true, "/flaky/502/1", 2, true},
        {HttpMethod::Delete, false, "/flaky/503/1", 2, true},
        {HttpMethod::Put, false, "/flaky/429/2", 3, true},
        {HttpMethod::Get, false, "/flaky/404/1", 1, false},
        {HttpMethod::Put, false, "/flaky/409/1", 1, false},
        {HttpMethod::Get, false, "/flaky/500/100", 3, false},  // bounded
        {HttpMethod::Get, false, "/retry-after/0", 2, true},
        // Longer than the policy waits: not retried.
        {HttpMethod::Get, false, "/retry-after/3600", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.path);
        // A new server for each case, because some cases use the same path and the count would
        // carry over.
        LoopbackServer server;
        const HttpRequest request{
            .method = c.method, .url = server.url(c.path), .retry = kQuickRetries, .idempotent = c.idempotent};
        if (c.succeeds) {
            EXPECT_EQ(send(request).get_text(), "recovered");
        } else {
            // A GET keeps the wording that HttpResource uses for its failures; other methods name
            // themselves.
            const std::string what = c.method == HttpMethod::Get
                                         ? "Failed to get resource from "
                                         : "Failed to send " + std::string(method_name(c.method)) + " request to ";
            try {
                send(request);
                ADD_FAILURE() << "reported as a success";
            } catch (const ConnectionError& e) {
                EXPECT_EQ(std::string(e.what()), what + request.url);
            }
        }
        EXPECT_EQ(server.hits(c.path), c.hits);
    }
}

TEST(HttpRequest, ErrorAnswersAreReturnedOnlyWhenAccepted) {
    LoopbackServer server;
    // A 404 is handed back after one request, since accepting an error status does not make it
    // worth retrying.
    auto missing = send({.url = server.url("/flaky/404/1"), .retry = kQuickRetries, .accept_error_status = true});
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.get_text(), "failed 404");
    // Still failing when the retries are spent: the last answer.
    auto broken = send({.url = server.url("/flaky/500/100"), .retry = kQuickRetries, .accept_error_status = true});
    EXPECT_EQ(broken.status(), 500);
    EXPECT_EQ(broken.get_text(), "failed 500");
    // Accepting error answers does not switch the retries off: all three attempts are made first.
    EXPECT_EQ(server.hits("/flaky/500/100"), 3);
    // A redirect is never an answer.
    EXPECT_THROW(send({.url = server.url("/loop"), .accept_error_status = true}), ConnectionError);
}

TEST(HttpRequest, TransportFailuresAreRetriedForIdempotentRequestsOnly) {
    int closed_port;
    {
        LoopbackServer gone;
        closed_port = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    // Nothing listens on the port, so both methods fail before anything is sent. Even then the
    // POST is not repeated, because the rule looks at the request and not at the kind of failure.
    for (const HttpMethod method : {HttpMethod::Get, HttpMethod::Post}) {
        SCOPED_TRACE(method_name(method));
        lexivore::testing::LogCapture capture("http_tools");
        EXPECT_THROW(send({.method = method, .url = url, .retry = kQuickRetries}), ConnectionError);
        // Compares two truth values: the entry must be there for GET and must be missing for POST.
        EXPECT_EQ(capture.contains("attempt 2 of 3"), method == HttpMethod::Get) << capture.text();
        EXPECT_EQ(capture.contains("attempt 3 of 3"), method == HttpMethod::Get) << capture.text();
        EXPECT_FALSE(capture.contains("attempt 4")) << capture.text();
    }
}

TEST(HttpRequest, TotalTimeoutCoversTheAnswerAndTheBody) {
    LoopbackServer server;
    // No answer: a failure, and not one worth repeating.
    EXPECT_THROW(send({.url = server.url("/silent"), .total_timeout = 300ms, .retry = kQuickRetries}),
                 ConnectionError);
    // The first attempt used up the whole 300 ms. The limit covers all attempts together, so no
    // time is left for a second.
    EXPECT_EQ(server.hits("/silent"), 1);
    // An answer whose body stops half way.
    auto stalled = send({.url = server.url("/stall"), .total_timeout = 500ms});
    // send() returned as soon as the headers were there, but the clock keeps running, so reading
    // the body fails once the 500 ms are over.
    EXPECT_THROW(stalled.get_bytes(), ConnectionError);
}

TEST(HttpRequest, CancellingEndsTheWaitBeforeARetry) {
    LoopbackServer server;
    const CancellationToken token;
    // Waits until the first request has reached the server, so the cancel comes after the attempt
    // has begun and not before send() is called.
    std::thread canceller([&] {
        while (server.hits("/flaky/500/100") == 0) std::this_thread::sleep_for(1ms);
        token.request_cancellation();
    });
    // The first answer is a 500, after which the next attempt would be 60 seconds away. The cancel
    // has to end that wait, and it is reported as CancelledError, so callers can tell it from a
    // failed connection.
    EXPECT_THROW(send({.url = server.url("/flaky/500/100"),
                       .retry = {.max_attempts = 3, .first_delay = 60s, .max_delay = 60s},
                       .cancellation = token}),
                 CancelledError);
    canceller.join();
    EXPECT_EQ(server.hits("/flaky/500/100"), 1);
}

TEST(HttpRequest, RedirectedWritesFollowTheirStatus) {
    LoopbackServer server;
    struct Case {
        int status;
        const char* method;
        const char* body;
    };
    // 302 and 303 turn the POST into a GET and drop the body together with its content type. 307
    // and 308 repeat the request unchanged.
    for (const Case c : {Case{303, "GET", ""}, Case{302, "GET", ""}, Case{307, "POST", R"({"a":1})"},
                         Case{308, "POST", R"({"a":1})"}}) {
        SCOPED_TRACE(c.status);
        const auto reply = send({.method = HttpMethod::Post,
                                 .url = server.url("/moved/" + std::to_string(c.status)),
                                 .headers = {{"Authorization", "Bearer secret"}},
                                 .body = RequestBody::json({{"a", 1}})})
                               .get_json();
        EXPECT_EQ(reply["method"], c.method);
        EXPECT_EQ(reply["body"], c.body);
        // The first character of the expected body tells whether there is one; without a body
        // there must be no content type either.
        EXPECT_EQ(reply["type"], *c.body ? "application/json" : "");
        EXPECT_EQ(reply["authorization"], "Bearer secret");  // the same origin
    }
}

TEST(HttpRequest, CredentialsStayWithTheirOrigin) {
    LoopbackServer first;
    // Same address but another port, which makes it a different origin.
    LoopbackServer second;
    first.redirect_target = second.url("/echo");
    const auto reply =
        send({.url = first.url("/to-other"), .headers = {{"authorization", "Bearer secret"}, {"X-Test", "kept"}}})
            .get_json();
    // Credentials are removed when a redirect leads to another origin, even with the header name
    // in lower case. Ordinary headers such as X-Test go along.
    EXPECT_EQ(reply["authorization"], "");
    EXPECT_EQ(reply["x-test"], "kept");
}

TEST(HttpRequest, RequestsThatCannotBeSentAreRefused) {
    LoopbackServer server;
    // A GET must not carry a body, and this is a mistake of the caller, so it is a ValueError and
    // not a connection error.
    EXPECT_THROW(send({.url = server.url("/echo"), .body = RequestBody{"x"}}), ValueError);
    EXPECT_THROW(send({.url = server.url("/echo"), .headers = {{"X-Bad", "a\r\nInjected: 1"}}}), ValueError);
    EXPECT_THROW(send({.method = HttpMethod::Post,
                       .url = server.url("/echo"),
                       .body = MultipartForm{{{.name = "f", .file = lexivore::testing::make_temp_dir("upload") / "gone.txt"}}}}),
                 OSError);
    // All three were refused before anything was sent. For the missing file this means that it is
    // looked up first, so no half-finished upload reaches the server.
    EXPECT_EQ(server.hits("/echo"), 0);
    try {
        // An unsupported scheme counts as a failed connection and names the method and address, as
        // any other failed send does.
        send({.method = HttpMethod::Post, .url = "ftp://127.0.0.1/upload", .body = RequestBody{"x"}});
        ADD_FAILURE() << "ftp accepted";
    } catch (const ConnectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to send POST request to ftp://127.0.0.1/upload");
    }
}

TEST(HttpRequest, RetryDelaysGrowAndRetryAfterIsRead) {
    // The delay is first_delay times growth for each further retry, held at max_delay: 100, 200,
    // 400 and so on.
    const RetryPolicy policy{.first_delay = 100ms, .growth = 2, .max_delay = 1000ms};
    EXPECT_EQ(retry_delay(policy, 1), 100ms);
    EXPECT_EQ(retry_delay(policy, 2), 200ms);
    EXPECT_EQ(retry_delay(policy, 3), 400ms);
    // Without the limit this would be 100 ms times 2 to the power of 59, more than 64 bits can
    // hold, so the calculation must not overflow on the way to the cap.
    EXPECT_EQ(retry_delay(policy, 60), 1000ms);

    // A fixed clock makes the date forms predictable: 07:28:00 is 30 seconds ahead, and 07:00:00
    // has passed and gives 0. Text that is neither a whole number of seconds nor a date gives
    // nullopt, and so does a negative number.
    const auto now = std::chrono::system_clock::from_time_t(1445412450);  // 07:27:30 GMT
    struct Case {
        const char* value;
        std::optional<std::chrono::milliseconds> delay;
    };
    for (const Case c : {Case{"5", 5000ms}, Case{" 0 ", 0ms}, Case{"Wed, 21 Oct 2015 07:28:00 GMT", 30000ms},
                         Case{"Wed, 21 Oct 2015 07:00:00 GMT", 0ms}, Case{"soon", std::nullopt},
                         Case{"", std::nullopt}, Case{"-3", std::nullopt}}) {
        EXPECT_EQ(parse_retry_after(c.value, now), c.delay) << c.value;
    }
}

struct UpdateInfo {
    std::string version;
    int size = 0;
};
// The JSON library finds this function by its name and argument types, so it has to stay in the
// namespace of UpdateInfo. at() throws when a field is missing, which is what makes an incomplete
// answer fail instead of leaving size at 0.
void from_json(const nlohmann::json& j, UpdateInfo& info) {
    j.at("version").get_to(info.version);
    j.at("size").get_to(info.size);
}

TEST(RemoteJsonResource, FetchesAndValidates) {
    LoopbackServer server;
    // The name given here is what error messages use for the model.
    const auto model = JsonModel<UpdateInfo>::from_json("UpdateInfo");
    const auto info = RemoteJsonResource<UpdateInfo>(server.url("/json/good"), model).get();
    EXPECT_EQ(info.version, "2026.2");
    EXPECT_EQ(info.size, 3);

    try {
        RemoteJsonResource<UpdateInfo>(server.url("/json/broken"), model).get();
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // When the answer is not JSON at all, the message has to say which address it came from.
        EXPECT_NE(std::string(e.what()).find(server.url("/json/broken")), std::string::npos) << e.what();
    }
    try {
        RemoteJsonResource<UpdateInfo>(server.url("/json/incomplete"), model).get();
        ADD_FAILURE();
    } catch (const ValueError& e) {
        // When the JSON does not fit the model, the message names the model and shows the received
        // content, so the missing field can be spotted.
        EXPECT_NE(std::string(e.what()).find("UpdateInfo"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("2026.2"), std::string::npos) << e.what();
    }
    try {
        RemoteJsonResource<UpdateInfo>(server.url("/status/404"), model).get();
        ADD_FAILURE();
    } catch (const ConnectionError& e) {
        // A failed request stays a ConnectionError, so callers can tell an unreachable server from
        // bad data. The wording differs from that of a plain download.
        EXPECT_EQ(std::string(e.what()), "Failed to get url " + server.url("/status/404"));
    }
}

}  // namespace
}  // namespace lexivore::http_tools
