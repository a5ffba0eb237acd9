// The libcurl transfer behind every response, and what the request side shares about it. Only
// http_tools' own sources include this.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <curl/curl.h>
#include <spdlog/logger.h>

#include "lexivore/concurrency/concurrency_token.h"
#include "lexivore/http_tools/http_resource.h"

namespace lexivore::http_tools {

namespace detail {

using Clock = std::chrono::steady_clock;

spdlog::logger& log();
void global_init();
// The lower-cased scheme of an absolute URL.
std::optional<std::string> scheme_of(const std::string& url);
// "scheme://host:port", the port spelled out even when it is the default one.
std::optional<std::string> origin_of(const std::string& url);
// The address as logs and messages show it: without its query, which may carry a token or a
// password.
std::string shown_url(const std::string& url);
bool is_fetchable_scheme(const std::optional<std::string>& scheme);
// ValueError "Invalid HTTP header: {name}" for a header that would break the request.
void check_headers(const HeaderMap& headers);
// The NOPROXY list: the environment's, then the loopback names.
std::string no_proxy_list();
// Points the handle at the certificates a test trusts, if any.
void apply_trusted_certificates(CURL* easy);

// Logs "{message}: {why}" and raises ConnectionError(message).
[[noreturn]] void fail_request(const std::string& message, const std::string& why);
[[noreturn]] void fail_transfer(const std::string& url, const std::string& why);

}  // namespace detail

// One transfer driven through the multi interface, so that the body is pulled chunk by chunk:
// the write callback pauses the transfer once a chunk is buffered.
struct ResourceDownloadRequest::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    bool attached = false;
    std::string url;
    std::chrono::milliseconds stall_timeout{60000};
    std::optional<detail::Clock::time_point> deadline;
    std::atomic<bool> cancelled{false};
    std::optional<CancellationToken> token;
    char error[CURL_ERROR_SIZE] = {};
    // What POSTFIELDS points at.
    std::string request_body;
    // Error answers keep their bodies too.
    bool keep_error_bodies = false;

    // The response being received.
    long status = 0;
    bool headers_done = false;
    HeaderMap headers;
    bool keep_body = false;

    std::string pending;
    std::size_t pause_at = DEFAULT_CHUNK_SIZE;
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    bool stalled = false;
    bool timed_out = false;
    detail::Clock::time_point last_activity;

    std::optional<std::uint64_t> total_size;
    std::size_t chunk_size = DEFAULT_CHUNK_SIZE;

    Transfer();
    ~Transfer();

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr);
    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    bool is_cancelled() const;
    bool answered() const { return headers_done && status >= 200; }
    // (Re)starts the transfer towards `target`, forgetting any earlier response.
    void start(const std::string& target);
    // Sizes the chunks after the final answer's headers.
    void prepare_body();
    std::string failure_text() const;

    // Drives the transfer until `done()` holds, the transfer ends, stalls, runs out of time or
    // is cancelled.
    template <class Done>
    void pump(Done done) {
        last_activity = detail::Clock::now();
        while (!done() && !finished && !stalled && !timed_out && !is_cancelled()) {
            if (paused && pending.size() < pause_at) {
                paused = false;
                curl_easy_pause(easy, CURLPAUSE_CONT);
                last_activity = detail::Clock::now();
            }
            perform_once();
            if (done() || finished || (paused && pending.size() >= pause_at)) break;
            wait_once();
            const auto now = detail::Clock::now();
            if (now - last_activity > stall_timeout) stalled = true;
            if (deadline && now >= *deadline) timed_out = true;
        }
    }

private:
    void perform_once();
    void wait_once();
};

}  // namespace lexivore::http_tools
