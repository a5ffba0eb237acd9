// Spaces requests to a cloud service: callers pass one at a time, at least 1/qps seconds apart.
#pragma once

#include <chrono>
#include <mutex>

namespace lexivore::ocr_engines {

class StrictRateLimiter {
  public:
    // ValueError "QPS must be a positive number." when qps is not above 0.
    explicit StrictRateLimiter(double qps);
    // Blocks until the next request may go; a waiting caller holds up those behind it.
    void wait_for_permission();
    double qps() const { return qps_; }

  private:
    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    double qps_;
    Clock::duration interval_;
    Clock::time_point next_allowed_;
};

// Both Baidu engines share one; Vivo has its own.
StrictRateLimiter& baidu_rate_limiter();
StrictRateLimiter& vivo_rate_limiter();

}  // namespace lexivore::ocr_engines
