/*
 * Supplies generator bodies for worker processes, each producing one situation a parent has to
 * cope with: paced output, an error, a hang, endless or bulky output, death by signal,
 * cancellation. register_test_worker_tasks ties each body to the constant that names it, while
 * TestTaskError has a registration of its own. UnregisteredError gets none here, which makes it
 * the unknown case.
 */
#include "test_tasks.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/log_capture.h"

namespace lexivore::testing {

bool has_ended(pid_t pid) {
    // Signal 0 tests for existence without delivering anything. EPERM still means a live process,
    // one of another user, so ESRCH is the errno that counts as ended.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may hold spaces or ')' itself, so the search runs
    // from the end: in "12 (a) b) Z 1" the last ')' is the one before the state letter, which
    // follows after one space.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

namespace {

using std::chrono::milliseconds;

struct Marker {
    std::string path;
    ~Marker() {
        if (!path.empty()) std::ofstream(path) << "cleaned";
    }
};

Generator<int> count(int n, int delay_ms, std::string marker_path) {
    // Lives in the coroutine frame, so the file is written when the loop ends and also when a
    // suspended generator is destroyed early.
    Marker marker{marker_path};
    for (int i = 0; i < n; ++i) {
        if (delay_ms > 0) std::this_thread::sleep_for(milliseconds(delay_ms));
        co_yield i;
    }
}

class UnregisteredError : public LexivoreError {
public:
    using LexivoreError::LexivoreError;
    const char* type_name() const noexcept override { return "UnregisteredError"; }
};

Generator<int> fail_after(int items, std::string type) {
    for (int i = 0; i < items; ++i) co_yield i;
    if (type == "KeyError") throw KeyError("no such key");
    if (type == "TestTaskError") throw TestTaskError("the task failed");
    if (type == "UnregisteredError") throw UnregisteredError("unknown here");
    throw std::out_of_range("index out of range");
}

Generator<int> hang(int items) {
    for (int i = 0; i < items; ++i) co_yield i;
    for (;;) std::this_thread::sleep_for(milliseconds(100));
}

Generator<int> flood() {
    for (int i = 0;; ++i) co_yield i;
}

Generator<std::string> big_items(int size, int count) {
    for (int i = 0; i < count; ++i) {
        std::string item(static_cast<std::size_t>(size), '\0');
        // The bytes run through the full range of 0 to 255 once an item has 256 of them, and
        // neighbouring items differ: item 1 starts with 1, 32, 63.
        for (std::size_t j = 0; j < item.size(); ++j) item[j] = static_cast<char>((j * 31 + i) & 0xff);
        co_yield item;
    }
}

Generator<int> crash(int items, int signal_number) {
    for (int i = 0; i < items; ++i) co_yield i;
    // Keeps the deliberate death from leaving a core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(signal_number, SIG_DFL);  // past any sanitizer's handler
    ::raise(signal_number);
    for (;;) std::this_thread::sleep_for(milliseconds(100));
}

Generator<std::string> wait_for_cancel() {
    const auto token = current_worker_cancellation_token();
    while (!token->is_cancellation_requested()) std::this_thread::sleep_for(milliseconds(5));
    co_yield std::string("saw-cancel");
}

Generator<int> spawn_grandchild() {
    QueueProcess grandchild(kHang(1), "grandchild");
    auto items = grandchild.iter_queue();
    // Waiting for one item proves that the grandchild is running its task before its pid is handed
    // out.
    items.next();
    co_yield static_cast<int>(grandchild.pid());
    for (;;) std::this_thread::sleep_for(milliseconds(100));
}

Generator<Hit> echo(std::string text) {
    worker_log(text);
    Hit first{1, text};
    co_yield first;
    Hit second{2, text + text};
    co_yield second;
}

Generator<std::string> pool_shutdown() {
    LogCapture capture("concurrency");
    auto twice = call_threaded([](int x) { return 2 * x; });
    co_yield "before:" + std::to_string(twice(21).get());
    shutdown_threaded_worker();
    // A second shutdown has to be harmless, and a submission after it has to give a cancelled
    // future.
    shutdown_threaded_worker();
    auto late = twice(1);
    co_yield std::string(late.cancelled() ? "after:cancelled" : "after:ran");
    co_yield std::string(capture.contains("Canceling  background tasks.") ? "logged:shutdown" : "");
    co_yield std::string(capture.contains("Failed to submit function") ? "logged:failed" : "");
}

Generator<int> own_pid() { co_yield static_cast<int>(::getpid()); }

}  // namespace

void register_test_worker_tasks() {
    register_worker_task(kCount, &count);
    register_worker_task(kFailAfter, &fail_after);
    register_worker_task(kHang, &hang);
    register_worker_task(kFlood, &flood);
    register_worker_task(kBigItems, &big_items);
    register_worker_task(kCrash, &crash);
    register_worker_task(kWaitForCancel, &wait_for_cancel);
    register_worker_task(kSpawnGrandchild, &spawn_grandchild);
    register_worker_task(kEcho, &echo);
    register_worker_task(kPoolShutdown, &pool_shutdown);
    register_worker_task(kOwnPid, &own_pid);
}

void register_test_error_types() { register_error_type<TestTaskError>(); }

}  // namespace lexivore::testing
