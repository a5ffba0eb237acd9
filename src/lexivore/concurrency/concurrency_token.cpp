#include "lexivore/concurrency/concurrency_token.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "lexivore/errors.h"

namespace lexivore {

struct CancellationToken::State {
    int fd = -1;
    // Once seen set, the flag never clears: remember it and spare the system call.
    mutable std::atomic<bool> seen{false};
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {
    state_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->fd < 0) throw_os_error("eventfd");
}

CancellationToken::CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

CancellationToken CancellationToken::adopt_fd(int fd) {
    auto state = std::make_shared<State>();
    state->fd = fd;
    return CancellationToken(std::move(state));
}

void CancellationToken::request_cancellation() const {
    state_->seen.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, i.e. when the flag is already set.
    while (::write(state_->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool CancellationToken::is_cancellation_requested() const {
    if (state_->seen.load(std::memory_order_acquire)) return true;
    pollfd p{state_->fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & POLLIN)) {
        state_->seen.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void CancellationToken::reset() const {
    std::uint64_t count = 0;
    // The descriptor is non-blocking: EAGAIN means the flag was clear already.
    while (::read(state_->fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    state_->seen.store(false, std::memory_order_release);
}

int CancellationToken::fd() const { return state_->fd; }

}  // namespace lexivore
