/*
 * Gives each cloud service its own process-wide session, which puts a common retry policy on a
 * request and passes it to http_tools::send.
 */
#include "lexivore/ocr_engines/web_session.h"

namespace lexivore::ocr_engines {

http_tools::HttpResponse WebSession::send(http_tools::HttpRequest request) const {
    // Replaces whatever policy the caller set; the request is taken by value, so the caller's own
    // object keeps its policy.
    request.retry = policy_;
    // The services answer a repeated recognition or token request as they did the first.
    request.idempotent = true;
    // A 404 thus returns as a response, and callers must test status() before using the body.
    request.accept_error_status = true;
    return http_tools::send(request);
}

WebSession create_session_with_retries() {
    return WebSession(http_tools::RetryPolicy{.max_attempts = 3,
                                              .first_delay = std::chrono::milliseconds(500),
                                              .growth = 2.0,
                                              .max_delay = kMaxRetryAfter});
}

const WebSession& baidu_session() {
    static const WebSession session = create_session_with_retries();
    return session;
}

const WebSession& vivo_gateway_session() {
    static const WebSession session = create_session_with_retries();
    return session;
}

const WebSession& vivo_signing_session() {
    static const WebSession session = create_session_with_retries();
    return session;
}

}  // namespace lexivore::ocr_engines
