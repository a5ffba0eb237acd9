// One Wikipedia lookup against a fake MediaWiki on loopback (requests counted by the fake),
// next to curl sending the same request sequence.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is passed to `posix_spawnp` so that curl
// inherits the environment.
extern char** environ;
#include "lexivore/webservices/wikipedia_lookup.h"

namespace {
using nlohmann::json;
using namespace lexivore;

// Answers on its own thread from the constructor's return to the destructor. Handlers record each
// request's target for the curl benchmark to replay and count it for the lookup benchmark.
class FakeMediaWiki {
public:
    FakeMediaWiki() {
        server_.Get(R"(/(\w+)/w/api\.php)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The server may run handlers on several threads at once, so the list needs the
                // lock. The counter is atomic and is read without it.
                std::lock_guard lock(mutex_);
                targets_.push_back(req.target);
            }
            ++requests_;
            json body;
            // The order decides: a request with both `meta` and `list` gets the site answer, and
            // one with neither gets the page with a 2,000-character extract.
            if (req.has_param("meta")) {
                body = {{"query", {{"general", {{"sitename", "Wikipedia"}}}}}};
            } else if (req.has_param("list")) {
                body = {{"query", {{"search", json::array({{{"title", "Cat"}}})}}}};
            } else {
                body = {{"query",
                         {{"pages", json::array({{{"title", "Cat"},
                                                  {"extract", std::string(2000, 'x')},
                                                  {"fullurl", "https://en.wikipedia.org/wiki/Cat"}}})}}}};
            }
            res.set_content(body.dump(), "application/json");
        });
        // Binding comes before the thread starts, so `port_` is known and fixed by the time anyone
        // calls `base`.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeMediaWiki() {
        // `listen_after_bind` returns after a stop, so joining first would wait for ever.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::atomic<int> requests_{0};
    std::vector<std::string> targets_;
    std::mutex mutex_;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// One server for the whole process, started on first use and shared by both benchmarks, so its
// counts carry over from one to the other.
FakeMediaWiki& fake() {
    static FakeMediaWiki f;
    return f;
}

void BM_WikipediaLookup(benchmark::State& state) {
    webservices::MediaWikiOptions options;
    // The fake's route accepts one word in the place of `{code}`; the braces themselves would not
    // match it.
    options.endpoint_pattern = fake().base() + "/{code}/w/api.php";
    // The counter is never reset, so the difference is used: 30 new requests over 10 iterations
    // make 3 per lookup.
    const int before = fake().requests_;
    for (auto _ : state) {
        auto result = webservices::define_term_using_wikipedia("cat", "en", options);
        benchmark::DoNotOptimize(result);
    }
    state.counters["requests_per_lookup"] =
        static_cast<double>(fake().requests_ - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WikipediaLookup)->Unit(benchmark::kMillisecond);

void BM_CurlSameRequests(benchmark::State& state) {
    {  // one lookup to learn the sequence
        // The lock is held in its own block and released before the lookup below. Held any longer,
        // it would block the fake's handler, and the lookup would wait on an answer that could not
        // come.
        std::lock_guard lock(fake().mutex_);
        fake().targets_.clear();
    }
    webservices::MediaWikiOptions options;
    options.endpoint_pattern = fake().base() + "/{code}/w/api.php";
    webservices::define_term_using_wikipedia("cat", "en", options);
    // A new connection per request, as our client makes them.
    std::vector<std::string> argv{"curl", "-s", "-H", "Connection: close"};
    {
        std::lock_guard lock(fake().mutex_);
        // All targets go into one command line, so a single curl process fetches the whole
        // sequence in order.
        for (const auto& target : fake().targets_) argv.push_back(fake().base() + target);
    }
    std::vector<char*> args;
    // These pointers lead into the strings of `argv`, which must not be changed or outlived from
    // here on. The spawn call needs the closing null pointer.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child as its standard output, so the fetched bodies do not mix with the
        // benchmark's report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&pid, "curl", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // `posix_spawnp` returns the error number itself, so anything but 0 means there is no
        // child to wait for.
        if (spawned != 0) {
            state.SkipWithError("curl cannot be started");
            break;
        }
        // The round ends when curl has exited, so its process start is part of the measured time.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_CurlSameRequests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
