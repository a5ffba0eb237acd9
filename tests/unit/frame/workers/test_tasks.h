// Worker tasks that the workers test program runs in its own children.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <msgpack.hpp>

#include "lexivore/concurrency/concurrency.h"

namespace lexivore::testing {

// Every item of a worker's answer.
template <class Item>
std::vector<Item> drain(Generator<Item> items) {
    std::vector<Item> out;
    for (auto& item : items) out.push_back(item);
    return out;
}

// A pid that is no longer a running process of ours (reaped, or a zombie of someone else).
bool has_ended(pid_t pid);

struct Hit {
    int page = 0;
    std::string text;
    MSGPACK_DEFINE(page, text);
};

// A registered error type of the tests (raised in the child, re-raised in the parent).
LEXIVORE_DEFINE_ERROR(TestTaskError, ValueError);

// 0 .. n-1, a pause of `delay_ms` before each; writes `marker` when its clean-up runs.
inline constexpr WorkerTask<int(int, int, std::string)> kCount{"test.count"};
// `items` items, then the error named by `type`.
inline constexpr WorkerTask<int(int, std::string)> kFailAfter{"test.fail-after"};
// `items` items, then nothing more for ever.
inline constexpr WorkerTask<int(int)> kHang{"test.hang"};
// Items as fast as they can be written, without end.
inline constexpr WorkerTask<int()> kFlood{"test.flood"};
// `count` strings of `size` bytes each.
inline constexpr WorkerTask<std::string(int, int)> kBigItems{"test.big-items"};
// `items` items, then the child dies by `signal`.
inline constexpr WorkerTask<int(int, int)> kCrash{"test.crash"};
// Waits, producing nothing, until its token is set; then yields "saw-cancel".
inline constexpr WorkerTask<std::string()> kWaitForCancel{"test.wait-for-cancel"};
// Starts a child of its own (kHang), yields that child's pid, then hangs.
inline constexpr WorkerTask<int()> kSpawnGrandchild{"test.spawn-grandchild"};
// Sends `text` to the parent's log, then yields its argument back as hits.
inline constexpr WorkerTask<Hit(std::string)> kEcho{"test.echo"};
// Checks the shared pool's shutdown in a process of its own; yields what it saw.
inline constexpr WorkerTask<std::string()> kPoolShutdown{"test.pool-shutdown"};

// The child's own pid, once.
inline constexpr WorkerTask<int()> kOwnPid{"test.own-pid"};

void register_test_worker_tasks();
void register_test_error_types();

}  // namespace lexivore::testing
