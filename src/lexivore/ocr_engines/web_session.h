// The retrying HTTP session every cloud engine sends through: 3 attempts in all after connection
// and read failures and after 429, 500, 502, 503 and 504, POST included, with back-off from
// 0.5 s (0.5, 1 s) and Retry-After honoured up to kMaxRetryAfter (a longer one ends the retries).
#pragma once

#include <chrono>

#include "lexivore/http_tools/http_request.h"

namespace lexivore::ocr_engines {

inline constexpr std::chrono::milliseconds kMaxRetryAfter{8000};

class WebSession {
  public:
    explicit WebSession(http_tools::RetryPolicy policy) : policy_(policy) {}
    // Sends with this session's retries; error answers come back with their status (after the
    // retries), so that callers can tell a status from a transport failure.
    http_tools::HttpResponse send(http_tools::HttpRequest request) const;
    const http_tools::RetryPolicy& policy() const { return policy_; }

  private:
    http_tools::RetryPolicy policy_;
};

WebSession create_session_with_retries();

// One each for the life of the process.
const WebSession& baidu_session();
const WebSession& vivo_gateway_session();
const WebSession& vivo_signing_session();

}  // namespace lexivore::ocr_engines
