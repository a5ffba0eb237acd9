/*
 * Hands out time slots under a mutex, each at least one interval after the last, through limiters
 * shared across the process.
 */
#include "lexivore/ocr_engines/strict_rate_limiter.h"

#include <cmath>
#include <thread>

#include "lexivore/errors.h"

namespace lexivore::ocr_engines {

StrictRateLimiter::StrictRateLimiter(double qps) : qps_(qps) {
    // The negated comparison also catches NaN, which is not above 0.
    if (!(qps > 0) || !std::isfinite(qps)) throw ValueError("QPS must be a positive number.");
    interval_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / qps));
    next_allowed_ = Clock::now();
}

void StrictRateLimiter::wait_for_permission() {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    if (next_allowed_ > now) {
        std::this_thread::sleep_until(next_allowed_);
        now = Clock::now();
    }
    // Counting from the later time means an idle spell earns no burst. At 0.8 requests a second
    // the interval is 1.25 s.
    next_allowed_ = std::max(now, next_allowed_) + interval_;
}

StrictRateLimiter& baidu_rate_limiter() {
    static StrictRateLimiter limiter(0.8);
    return limiter;
}

StrictRateLimiter& vivo_rate_limiter() {
    static StrictRateLimiter limiter(1.0);
    return limiter;
}

}  // namespace lexivore::ocr_engines
