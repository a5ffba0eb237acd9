// Requests with any method, a body, a total time-out and bounded retries, on the same transfer as
// HttpResource: certificates verified, redirects checked by hand (http and https only, never
// from https down to http), no proxy for loopback, cancellation from any thread.
//
//     auto answer = send({.method = HttpMethod::Post,
//                         .url = url,
//                         .body = RequestBody::json({{"name", "value"}}),
//                         .total_timeout = 20s});
//     const nlohmann::json reply = answer.get_json();
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lexivore/concurrency/concurrency_token.h"
#include "lexivore/http_tools/http_resource.h"

namespace lexivore::http_tools {

enum class HttpMethod { Get, Head, Post, Put, Delete };

std::string_view method_name(HttpMethod method);
// Whether sending it twice does what sending it once does (GET, HEAD, PUT, DELETE).
bool is_idempotent(HttpMethod method);

// Bytes sent as they are, with their media type.
struct RequestBody {
    std::string data;
    std::string content_type = "application/octet-stream";

    static RequestBody json(const nlohmann::json& value);
};

// Sent as application/x-www-form-urlencoded, in this order.
struct FormFields {
    std::vector<std::pair<std::string, std::string>> fields;
};
// "a=1&b=x%20y": each name and value percent-encoded.
std::string encode_form(const FormFields& form);

// One part of a multipart/form-data body: `data`, or the contents of `file` when given.
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::filesystem::path> file;
    // The file name announced to the server; for a file part, its own name when empty.
    std::string filename;
    std::string content_type;
};
struct MultipartForm {
    std::vector<MultipartPart> parts;
};

using RequestPayload = std::variant<std::monostate, RequestBody, FormFields, MultipartForm>;

struct RetryPolicy {
    // Attempts in all, the first included; 1 never retries.
    int max_attempts = 3;
    std::chrono::milliseconds first_delay{500};
    double growth = 2.0;
    // Also the longest Retry-After we wait for; a longer one ends the retries.
    std::chrono::milliseconds max_delay{8000};
};

// The wait before attempt `attempt + 1`, after `attempt` (from 1) attempts failed.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt);
// A Retry-After value, as seconds or an HTTP date (relative to `now`); nothing when unreadable.
std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Our user agent replaces any given one. Authorization and cookies are not sent on to
    // another origin when redirected.
    HeaderMap headers;
    // GET and HEAD take none.
    RequestPayload body;
    std::chrono::milliseconds connect_timeout{30000};
    // A transfer that receives nothing for this long fails.
    std::chrono::milliseconds stall_timeout{60000};
    // The whole request, retries, waits and the reading of the body included; nothing: no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Applies to idempotent methods only, on transport failures and 5xx or 429 answers.
    RetryPolicy retry;
    // Lets a POST be retried: the caller knows that repeating it is harmless.
    bool idempotent = false;
    // Return 4xx and 5xx answers (with their bodies) instead of failing.
    bool accept_error_status = false;
    // Asks for a compressed transfer (the body is decoded, its size is not known ahead).
    bool accept_compressed = false;
    // Ends the request, its retries and the reading of its body.
    std::optional<CancellationToken> cancellation;
};

using HttpResponse = ResourceDownloadRequest;

// Sends the request (again, while the retry policy allows) and waits for the answer's status
// and headers. Raises ConnectionError when no acceptable answer came, CancelledError when
// cancelled first, ValueError for a request that cannot be sent as described, OSError for a
// file part that cannot be read. A body that breaks off later is not retried.
HttpResponse send(const HttpRequest& request);

}  // namespace lexivore::http_tools
