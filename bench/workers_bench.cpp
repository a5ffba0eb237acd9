// The shared pool's submit latency, a worker child's start-up, and its channel's throughput
// against a raw pipe between two processes. The program is also the children it measures.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "lexivore/concurrency/concurrency.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"

namespace {

using namespace lexivore;
namespace process = lexivore::platforms;

constexpr WorkerTask<int()> kFirst{"bench.first"};
constexpr WorkerTask<int(int)> kSmall{"bench.small"};
constexpr WorkerTask<std::string(int, int)> kLarge{"bench.large"};

Generator<int> first() { co_yield 1; }

Generator<int> small(int count) {
    for (int i = 0; i < count; ++i) co_yield i;
}

Generator<std::string> large(int count, int size) {
    const std::string item(static_cast<std::size_t>(size), 'x');
    for (int i = 0; i < count; ++i) co_yield item;
}

void register_bench_tasks() {
    register_worker_task(kFirst, &first);
    register_worker_task(kSmall, &small);
    register_worker_task(kLarge, &large);
}

// argv: --raw-pipe-writer <count> <size>: `count` writes of `size` bytes to fd 3.
int raw_pipe_writer(int count, int size) {
    const std::string record(static_cast<std::size_t>(size), 'x');
    for (int i = 0; i < count; ++i) {
        std::size_t done = 0;
        while (done < record.size()) {
            const ssize_t n = ::write(3, record.data() + done, record.size() - done);
            if (n <= 0) return 1;
            done += static_cast<std::size_t>(n);
        }
    }
    return 0;
}

// The same number of writes of the same size as a channel's records, read to the end.
// `pipe_size` 0 keeps the system's pipe size; the channel asks for 1 MiB.
std::size_t raw_pipe_transfer(int count, int size, int pipe_size = 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    if (pipe_size > 0) ::fcntl(ends[0], F_SETPIPE_SZ, pipe_size);
    process::SpawnOptions options;
    options.argv = {executable_path().string(), "--raw-pipe-writer", std::to_string(count), std::to_string(size)};
    options.fds = {{ends[1], 3}};
    const pid_t pid = process::spawn(options);
    ::close(ends[1]);
    std::string buffer(65536, '\0');
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(ends[0]);
    process::wait_for_exit(pid);
    return total;
}

void BM_SpawnToFirstItem(benchmark::State& state) {
    for (auto _ : state) {
        QueueProcess proc(kFirst(), "bench");
        auto items = proc.iter_queue();
        benchmark::DoNotOptimize(items.next());
        state.PauseTiming();
        while (items.next()) {
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnToFirstItem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelSmallItems(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QueueProcess proc(kSmall(count), "bench");
        long sum = 0;
        for (int item : proc.iter_queue()) sum += item;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ChannelSmallItems)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small int item is a 4-byte length and a 3-byte record; 8 bytes per write is its raw peer.
void BM_RawPipeSmallWrites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(raw_pipe_transfer(count, 8));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RawPipeSmallWrites)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelLargeItems(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    constexpr int kSize = 1 << 20;
    for (auto _ : state) {
        QueueProcess proc(kLarge(count, kSize), "bench");
        std::size_t bytes = 0;
        for (const auto& item : proc.iter_queue()) bytes += item.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * count * std::int64_t{kSize});
}
BENCHMARK(BM_ChannelLargeItems)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPipeLargeWrites(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int pipe_size = static_cast<int>(state.range(1));
    constexpr int kSize = 1 << 20;
    for (auto _ : state) benchmark::DoNotOptimize(raw_pipe_transfer(count, kSize, pipe_size));
    state.SetBytesProcessed(state.iterations() * count * std::int64_t{kSize});
}
BENCHMARK(BM_RawPipeLargeWrites)->Args({1000, 0})->Args({1000, 1 << 20})->Unit(benchmark::kMillisecond)->UseRealTime();

// Submit, run on a pool thread, and get the result back.
void BM_PoolSubmitRoundTrip(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(threaded_worker().submit([] { return 1; }).get());
}
BENCHMARK(BM_PoolSubmitRoundTrip)->Unit(benchmark::kMicrosecond);

// The cost of queuing alone; the futures are awaited outside the timing.
void BM_PoolSubmitOnly(benchmark::State& state) {
    std::vector<Future<int>> futures;
    futures.reserve(1 << 16);
    for (auto _ : state) {
        futures.push_back(threaded_worker().submit([] { return 1; }));
        if (futures.size() == futures.capacity()) {
            state.PauseTiming();
            for (auto& f : futures) f.wait();
            futures.clear();
            state.ResumeTiming();
        }
    }
    for (auto& f : futures) f.wait();
}
BENCHMARK(BM_PoolSubmitOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto code = run_worker_child_if_requested(argc, argv, &register_bench_tasks)) return *code;
    if (argc == 4 && std::string(argv[1]) == "--raw-pipe-writer") {
        return raw_pipe_writer(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
