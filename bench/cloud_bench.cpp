// Managed downloads and the cloud throttle: a 200 MB download from loopback next to curl -o, its
// SHA-256 next to sha256sum, extracting a 200 MB package next to bsdtar -xf, and 20 throttled
// permissions at Baidu's and Vivo's rates.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lexivore/http_tools/http_resource.h"
#include "lexivore/ocr_engines/strict_rate_limiter.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/safe_extract.h"

namespace {
namespace fs = std::filesystem;
using namespace lexivore;

// Sets each in-process operation against a command-line program doing the same work on the same
// input, while the throttle is set against a computed time. The inputs are made on first use and
// then kept: one temporary folder, one loopback server on its own thread, and one big.bin that
// feeds both the hashing and the zip package. After the benchmarks have run, main removes the
// folder with everything in it. The size is 200 * 1,048,576 = 209,715,200 bytes, a whole number of
// MiB, which the block loop in big_file relies on.
constexpr std::size_t kSize = 200u << 20;

fs::path work_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "lexivore-cloud-bench-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so the string must be writable, and afterwards
        // it holds the real folder name.
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

// Serves kSize bytes in 1 MiB pieces from one buffer.
class BulkServer {
  public:
    BulkServer() : piece_(1 << 20, 'z') {
        // The handlers capture this, so the object must not move while the server runs; the static
        // in server() keeps it in place.
        server_.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                kSize, "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The minimum keeps the last piece within the promised size. Every piece has
                    // the same bytes, so the offset does not matter.
                    const std::size_t n = std::min(length, piece_.size());
                    (void)offset;
                    sink.write(piece_.data(), n);
                    return true;
                });
        });
        // Binding comes before the thread starts, so port_ is already set when url() is called.
        // The system picks a free port.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until the server stops, hence the thread. The loop after it
        // holds the constructor back until requests can be answered.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BulkServer() {
        // stop() makes listen_after_bind return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }

  private:
    std::string piece_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

BulkServer& server() {
    static BulkServer instance;
    return instance;
}

// ru_maxrss is the peak of the whole process, in kilobytes on Linux, and it never falls. A
// difference of two readings therefore shows only growth past the earlier peak: 50,000 then 58,000
// gives 8,000, and a run that stays below the old peak gives 0.
long max_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Download200MB(benchmark::State& state) {
    const fs::path file = work_folder() / "ours.bin";
    const long before = max_rss_kb();
    for (auto _ : state) {
        fs::remove(file);
        http_tools::HttpResource(server().url()).download().download_to_filesystem(file);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(max_rss_kb() - before);
    fs::remove(file);
}
BENCHMARK(BM_Download200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlDownload200MB(benchmark::State& state) {
    const fs::path file = work_folder() / "curl.bin";
    // The quotes keep a temporary path with spaces in one argument. Starting the shell and curl is
    // part of the measured time.
    const std::string command = "curl -s -o '" + file.string() + "' " + server().url();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    fs::remove(file);
}
BENCHMARK(BM_CurlDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

const fs::path& big_file() {
    static const fs::path file = [] {
        const fs::path f = work_folder() / "big.bin";
        std::ofstream out(f, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < kSize >> 20; ++i) {
            // Changes every 97th byte and leaves the others zero, so the file compresses well but
            // its blocks differ: at j = 97, block 0 gets 97 and block 1 gets 98.
            for (std::size_t j = 0; j < block.size(); j += 97) block[j] = static_cast<char>(i + j);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // The stream closes as the lambda ends, so the file is complete before a caller gets its
        // path.
        return f;
    }();
    return file;
}

void BM_Sha256(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(utils::generate_file_sha256(big_file()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sum(benchmark::State& state) {
    const std::string command = "sha256sum '" + big_file().string() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

const fs::path& big_zip() {
    static const fs::path zip = [] {
        const fs::path z = work_folder() / "package.zip";
        // Changing into the folder first makes the archive store the bare name big.bin instead of
        // a full path.
        const std::string command =
            "cd '" + work_folder().string() + "' && zip -q -1 package.zip big.bin";
        // Called only for its effect: big.bin must exist before zip runs.
        big_file();
        if (std::system(command.c_str()) != 0) std::abort();
        return z;
    }();
    return zip;
}

void BM_SafeExtractDeflate(benchmark::State& state) {
    const fs::path out = work_folder() / "ours";
    for (auto _ : state) {
        // Clears the output of the round before, so each round extracts into a folder that does
        // not exist yet.
        fs::remove_all(out);
        utils::ExtractOptions options;
        options.flush = false;
        utils::safe_extract(big_zip(), out, {}, options);
    }
    fs::remove_all(out);
}
BENCHMARK(BM_SafeExtractDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BsdtarDeflate(benchmark::State& state) {
    const fs::path out = work_folder() / "bsdtar";
    for (auto _ : state) {
        fs::remove_all(out);
        // bsdtar's -C needs an existing folder, so it is made again after each removal.
        fs::create_directories(out);
        const std::string command =
            "bsdtar -xf '" + big_zip().string() + "' -C '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) state.SkipWithError("bsdtar failed");
    }
    fs::remove_all(out);
}
BENCHMARK(BM_BsdtarDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

// 20 permissions: 19 intervals after the first, immediate one.
void BM_Throttle20(benchmark::State& state) {
    // Benchmark arguments are whole numbers, so rates are passed in hundredths: 80 means 0.8
    // permissions a second.
    const double qps = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        // A new limiter for each round, so no waiting time is carried over from an earlier one.
        ocr_engines::StrictRateLimiter limiter(qps);
        for (int i = 0; i < 20; ++i) limiter.wait_for_permission();
    }
    // For comparison with the measured time: 19 / 0.8 = 23.75 s for the argument 80, and 19 s for
    // 100.
    state.counters["expected_s"] = 19.0 / qps;
}
BENCHMARK(BM_Throttle20)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code form does not throw, so a failed removal leaves the exit code at 0. If no
    // benchmark used the folder, this call creates it and removes it again.
    fs::remove_all(work_folder(), ec);
    return 0;
}
