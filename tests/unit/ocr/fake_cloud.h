// A scripted cloud service on loopback for the cloud-engine and download tests: answers by path,
// every request captured with its arrival time. The program reaches it through the cloud-endpoint
// test variables, which point every service at this one server.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lexivore::testing {

// Runs an HTTP or HTTPS server on its own thread and lets a test script its replies and read back
// what was asked. The constructor binds a free port, publishes the address in the environment and
// returns once the server is running; the destructor stops it and joins the thread. Each GET or
// POST is recorded and counted first, then answered by its path's script. The test and server
// threads share scripts, counts and records under one mutex.
struct CapturedRequest {
    std::string method;
    std::string path;
    std::string target;
    httplib::Params params;  // query and form fields
    httplib::Headers headers;
    std::string body;
    std::chrono::steady_clock::time_point at;

    // An absent field and an empty one both give an empty string.
    std::string param(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
    // Header names match without regard to case, as httplib orders its header map that way.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class FakeCloud {
  public:
    // n counts this path's requests from 0.
    using Script = std::function<void(const httplib::Request&, httplib::Response&, int n)>;

    // Both are file paths, handed to httplib's SSLServer.
    struct Tls {
        std::string cert;
        std::string key;
    };
    // With `tls`, the server speaks https with that certificate.
    explicit FakeCloud(std::optional<Tls> tls = std::nullopt) {
        if (tls) {
            server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Script script;
            int n = 0;
            {
                // The lock covers only recording and copying the script. It is released before the
                // script runs, so a script may call requests() or script() without deadlock.
                std::lock_guard lock(mutex_);
                requests_.push_back({req.method, req.path, req.target, req.params, req.headers,
                                     req.body, std::chrono::steady_clock::now()});
                // Counting continues when a path gets a new script: after two requests, the new
                // script's first call sees n = 2.
                n = counts_[req.path]++;
                auto it = scripts_.find(req.path);
                if (it != scripts_.end()) script = it->second;
            }
            if (script) {
                script(req, res, n);
            } else {
                // Paths without a script answer 404 but are still recorded.
                res.status = 404;
            }
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
        // The system picks the port, so it must be bound before the URL can be built.
        port_ = server_->bind_to_any_port("127.0.0.1");
        url_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
        for (const char* name : {"BAIDU", "VIVO", "NVDACN", "PROJECT_FILES", "TESSERACT_MODELS"}) {
            ::setenv((std::string("LEXIVORE_TEST_CLOUD_ENDPOINT_") + name).c_str(), url_.c_str(),
                     1);
        }
        // Listening blocks, hence the thread. The wait below keeps requests from being sent before
        // the server is up.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeCloud() {
        // Stopping makes the listening call return; without it the join would wait forever.
        server_->stop();
        thread_.join();
    }

    void script(const std::string& path, Script s) {
        std::lock_guard lock(mutex_);
        scripts_[path] = std::move(s);
    }
    // The same answer every time.
    void answer(const std::string& path, std::string body, int status = 200,
                std::string type = "application/json") {
        // Captures copies, so the answer outlives the caller's arguments.
        script(path, [body, status, type](const httplib::Request&, httplib::Response& res, int) {
            res.status = status;
            res.set_content(body, type);
        });
    }
    // Returns copies in order of recording; an empty path selects all requests.
    std::vector<CapturedRequest> requests(const std::string& path = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<CapturedRequest> out;
        for (const auto& r : requests_) {
            if (path.empty() || r.path == path) out.push_back(r);
        }
        return out;
    }
    const std::string& url() const { return url_; }

  private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::string url_;
    std::thread thread_;
    // Mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, int> counts_;
    std::vector<CapturedRequest> requests_;
};

}  // namespace lexivore::testing
