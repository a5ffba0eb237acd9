/*
 * Sends an HTTP request over libcurl, doing redirects and retries itself, and hands back the
 * transfer once its status is accepted. send checks the request, fixes one deadline for the whole
 * call and loops over attempt, which opens a fresh Transfer and takes it through the redirect
 * chain. An attempt yields an answer or a reason for failure, or it throws, which ends the call
 * without a retry. Ownership of the Transfer passes from open_transfer through Attempt into the
 * returned object.
 */
#include "lexivore/http_tools/http_request.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>

#include <curl/curl.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/errors.h"
#include "lexivore/http_tools/http_transfer.h"
#include "lexivore/identity.h"

namespace lexivore::http_tools {

using detail::Clock;
using detail::log;
using Transfer = ResourceDownloadRequest::Transfer;
using std::chrono::milliseconds;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // Names are equal when neither sorts before the other, so equality follows the comparator's
    // own rule on case.
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

// Headers that are for the origin they were given for only.
bool is_credential(std::string_view name) {
    return same_name(name, "Authorization") || same_name(name, "Proxy-Authorization") ||
           same_name(name, "Cookie");
}

std::string failure_message(HttpMethod method, const std::string& url) {
    if (method == HttpMethod::Get || method == HttpMethod::Head)
        return "Failed to get resource from " + detail::shown_url(url);
    return "Failed to send " + std::string(method_name(method)) + " request to " +
           detail::shown_url(url);
}

// Failures after which the same request may well succeed.
bool is_transient(CURLcode code) {
    // Codes not listed, such as a failed certificate check, count as lasting, so attempt reports
    // them as not worth repeating unless the transfer stalled.
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// POST and PUT count as sending a body even when none was given: they go out with a length of
// zero. DELETE does so only when the request holds a body.
bool sends_body(HttpMethod method, const RequestPayload& body) {
    return method == HttpMethod::Post || method == HttpMethod::Put ||
           !std::holds_alternative<std::monostate>(body);
}

// Dropped means the request had a body but a redirect turned it into a GET, so the Content-Type
// must go too. None means there was no body from the start.
enum class BodyState { None, Sending, Dropped };

// The given headers as curl takes them, and the body's type when we send one.
void set_headers(Transfer& t, const HttpRequest& request, bool with_credentials, BodyState body) {
    if (t.header_list) curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    bool typed = false;
    for (const auto& [name, value] : request.headers) {
        if (same_name(name, "User-Agent")) continue;  // ours replaces it
        if (!with_credentials && is_credential(name)) continue;
        if (same_name(name, "Content-Type")) {
            if (body == BodyState::Dropped) continue;
            typed = true;
        }
        t.header_list = curl_slist_append(t.header_list, (name + ": " + value).c_str());
    }
    if (body == BodyState::Sending) {
        const std::string* type = nullptr;
        if (const auto* bytes = std::get_if<RequestBody>(&request.body))
            type = &bytes->content_type;
        static const std::string form_type = "application/x-www-form-urlencoded";
        if (std::holds_alternative<FormFields>(request.body)) type = &form_type;
        // A Content-Type among the caller's headers wins over the body's own. Multipart is left to
        // curl, which has to write the boundary into that header.
        if (!typed && type && !type->empty()) {
            t.header_list = curl_slist_append(t.header_list, ("Content-Type: " + *type).c_str());
        } else if (!typed && !std::holds_alternative<MultipartForm>(request.body)) {
            // A name with nothing after the colon tells curl to leave the header out. This is
            // reached for bytes without a type and for a POST or PUT without a body.
            t.header_list =
                curl_slist_append(t.header_list, "Content-Type:");  // not curl's form type
        }
        // No waiting for "100 Continue" from servers that never send it.
        t.header_list = curl_slist_append(t.header_list, "Expect:");
    }
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.header_list);
}

void set_multipart(Transfer& t, const MultipartForm& form) {
    t.mime = curl_mime_init(t.easy);
    for (const auto& part : form.parts) {
        curl_mimepart* added = curl_mime_addpart(t.mime);
        curl_mime_name(added, part.name.c_str());
        if (part.file) {
            // curl would only find out half way through the upload.
            const int fd = ::open(part.file->c_str(), O_RDONLY | O_CLOEXEC);
            // Opened only as a test and closed at once; curl opens the file again by name when it
            // sends the part.
            if (fd < 0) throw_os_error("Cannot read " + part.file->string());
            ::close(fd);
            curl_mime_filedata(added, part.file->c_str());
        } else {
            curl_mime_data(added, part.data.data(), part.data.size());
        }
        // Must follow curl_mime_filedata, which sets the part's filename from the path; a given
        // filename then replaces it.
        if (!part.filename.empty()) curl_mime_filename(added, part.filename.c_str());
        if (!part.content_type.empty()) curl_mime_type(added, part.content_type.c_str());
    }
    curl_easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime);
}

// Sets the verb first and attaches the body after it. The body options switch the handle to a
// POST-style upload, while a CUSTOMREQUEST word stays on the request line, which is how PUT and a
// DELETE with a body are sent.
void set_method_and_body(Transfer& t, const HttpRequest& request) {
    CURL* easy = t.easy;
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Head:
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            break;
        case HttpMethod::Put:
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case HttpMethod::Delete:
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    if (!sends_body(request.method, request.body)) return;
    if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
        set_multipart(t, *form);
        return;
    }
    // The bytes are held in the Transfer because CURLOPT_POSTFIELDS stores only the pointer, so
    // they must outlive every hop, including a 307 that sends them again.
    if (const auto* bytes = std::get_if<RequestBody>(&request.body)) t.request_body = bytes->data;
    if (const auto* fields = std::get_if<FormFields>(&request.body))
        t.request_body = encode_form(*fields);
    // The explicit size lets the body contain zero bytes, where curl would otherwise measure it as
    // a C string. For a POST without a body it is 0.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t.request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.data());
}

// Builds a transfer that is ready to start but has no URL yet; attempt supplies one for each hop.
// Every attempt gets a new one, so no status, headers or partial body carries over from a failed
// try.
std::unique_ptr<Transfer> open_transfer(const HttpRequest& request,
                                        std::optional<Clock::time_point> deadline) {
    auto t = std::make_unique<Transfer>();
    if (!t->easy || !t->multi) {
        detail::fail_request(failure_message(request.method, request.url),
                             "curl could not be initialised");
    }
    t->stall_timeout = request.stall_timeout;
    t->deadline = deadline;
    t->token = request.cancellation;
    t->keep_error_bodies = request.accept_error_status;
    CURL* easy = t->easy;
    // These strings may be locals because curl copies string options, unlike the POSTFIELDS body.
    const std::string agent = user_agent();
    const std::string no_proxy = detail::no_proxy_list();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    // The callbacks get the raw address. It stays valid when the unique_ptr is moved later, since
    // only the pointer changes hands and the Transfer stays where it is.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    // curl does not call the progress function unless this is switched off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    if (request.accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    detail::apply_trusted_certificates(easy);
    set_method_and_body(*t, request);
    set_headers(*t, request, true,
                sends_body(request.method, request.body) ? BodyState::Sending : BodyState::None);
    return t;
}

// One attempt: the answer after the redirects, or why none came.
struct Attempt {
    // Null when the attempt failed; failed_url and transient matter only then. send also fills why
    // for an answer it means to retry.
    std::unique_ptr<Transfer> answer;
    std::string failed_url;
    std::string why;
    bool transient = false;
};

// Runs all hops on one handle. Credentials are tied to the origin of the first URL: once a
// redirect leaves it they stay off, even if a later one leads back.
Attempt attempt(const HttpRequest& request, std::optional<Clock::time_point> deadline) {
    auto t = open_transfer(request, deadline);
    const std::string message = failure_message(request.method, request.url);
    const auto origin = detail::origin_of(request.url);
    HttpMethod method = request.method;
    bool with_credentials = true;
    std::string target = request.url;
    for (int redirects = 0;; ++redirects) {
        t->start(target);
        t->pump([&] { return t->answered(); });
        // Tested before the failure branch, so a cancelled request is reported as such and not as
        // a connection error that send might retry.
        if (t->is_cancelled()) throw CancelledError("The request was cancelled.");
        if (!t->answered()) {
            // A transfer marked timed_out is not worth repeating whatever curl reported; a stalled
            // one is, even if its code is not in is_transient.
            return {.failed_url = target,
                    .why = t->failure_text(),
                    .transient = !t->timed_out && (t->stalled || is_transient(t->result))};
        }
        // A 3xx for which curl has no target, such as 304, falls through and is returned as the
        // answer; send then refuses it as a failure.
        if (t->status >= 300 && t->status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
            if (location) {
                // Copied at once because the string belongs to the handle, which is about to run
                // again. curl has already resolved a relative Location against the current URL.
                const std::string next = location;
                const auto from = detail::scheme_of(target);
                const auto to = detail::scheme_of(next);
                // redirects counts the hops already followed, so with a limit of 3 the fourth
                // redirect is refused.
                if (redirects >= kMaxRedirects) detail::fail_request(message, "too many redirects");
                if (!detail::is_fetchable_scheme(to))
                    detail::fail_request(message, "redirect to an unsupported address " + detail::shown_url(next));
                if (from == "https" && *to == "http")
                    detail::fail_request(message, "redirect from https to http refused: " + detail::shown_url(next));
                log().debug("Redirected from {} to {}", detail::shown_url(target), detail::shown_url(next));
                // "See other" asks for the other resource itself, as browsers also read 301 and
                // 302 after a POST; 307 and 308 repeat the request as it was.
                const bool to_get = method != HttpMethod::Get && method != HttpMethod::Head &&
                                    (t->status == 303 || (method == HttpMethod::Post &&
                                                          (t->status == 301 || t->status == 302)));
                // Compared with the first origin, not the previous hop. It is true at most once,
                // as with_credentials is false from then on.
                const bool leaves_origin =
                    with_credentials && detail::origin_of(next) != origin;
                if (to_get) {
                    method = HttpMethod::Get;
                    // HTTPGET takes the body off the handle, but a PUT or DELETE word would
                    // survive it, so that is cleared separately.
                    curl_easy_setopt(t->easy, CURLOPT_HTTPGET, 1L);
                    curl_easy_setopt(t->easy, CURLOPT_CUSTOMREQUEST, nullptr);
                }
                if (leaves_origin) with_credentials = false;
                if (to_get || leaves_origin) {
                    // Asks about the original request. send refuses a GET with a body, so a body
                    // together with the method Get can only mean that a redirect dropped it, on
                    // this hop or an earlier one.
                    const bool body = sends_body(request.method, request.body);
                    set_headers(*t, request, with_credentials,
                                !body                       ? BodyState::None
                                : method == HttpMethod::Get ? BodyState::Dropped
                                                            : BodyState::Sending);
                }
                target = next;
                continue;
            }
        }
        return {.answer = std::move(t)};
    }
}

// Waits out a back-off; whether the token ended it first.
bool wait_cancelled(milliseconds delay, const std::optional<CancellationToken>& token) {
    if (!token) {
        std::this_thread::sleep_for(delay);
        return false;
    }
    const auto until = Clock::now() + delay;
    for (;;) {
        if (token->is_cancellation_requested()) return true;
        // Rounded up so that a last fraction of a millisecond is still waited for: 0.4 ms becomes
        // 1, where rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        // Returns early when the token's descriptor becomes readable. The result is not needed:
        // the loop asks the token again and recomputes the time left, which also covers signals
        // and waits longer than an int can hold.
        pollfd p{token->fd(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

}  // namespace

std::string_view method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

// Methods that may be repeated without asking. A POST is retried only when the request itself is
// marked idempotent.
bool is_idempotent(HttpMethod method) { return method != HttpMethod::Post; }

RequestBody RequestBody::json(const nlohmann::json& value) {
    // dump throws if a string in the value is not valid UTF-8.
    return {value.dump(), "application/json"};
}

// Gives name=value pairs joined by '&'. The fields a = "1 2" and b = "x&y" become a=1%202&b=x%26y;
// a space is written as %20, not '+'.
std::string encode_form(const FormFields& form) {
    std::string out;
    for (const auto& [name, value] : form.fields) {
        if (!out.empty()) out += '&';
        for (const std::string* text : {&name, &value}) {
            char* escaped = curl_easy_escape(nullptr, text->data(), static_cast<int>(text->size()));
            if (!escaped) throw ValueError("Cannot encode the form field " + name);
            out += escaped;
            curl_free(escaped);
            // Compares addresses, not text, so a field whose value equals its name still gets one
            // '='.
            if (text == &name) out += '=';
        }
    }
    return out;
}

// Attempts count from 1 and the first wait is first_delay itself. With 500 ms and a growth of 2,
// attempt 3 gives 500 * 4 = 2000 ms, cut to max_delay if that is lower. A growth below 1 counts as
// 1, so waits do not shrink.
milliseconds retry_delay(const RetryPolicy& policy, int attempt) {
    const double factor = std::pow(std::max(1.0, policy.growth), std::max(0, attempt - 1));
    const double delay = static_cast<double>(policy.first_delay.count()) * factor;
    // Bounded while still a double, because converting one too large for the integer type is
    // undefined.
    return std::min(policy.max_delay, milliseconds(static_cast<long long>(std::min(delay, 1e12))));
}

// Accepts a number of seconds ("120" gives 120000 ms) or a date. nullopt means unreadable, and
// send then uses its own back-off.
std::optional<milliseconds> parse_retry_after(std::string_view value,
                                              std::chrono::system_clock::time_point now) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten digits or more could overflow in the conversions, so they become the longest wait
        // there is.
        if (value.size() > 9) return milliseconds::max();
        return std::chrono::seconds(std::stoll(std::string(value)));
    }
    const std::string text(value);
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto left = std::chrono::system_clock::from_time_t(when) - now;
    // A date already past gives zero, meaning an immediate retry.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(left));
}

HttpResponse send(const HttpRequest& request) {
    using namespace detail;
    global_init();
    check_headers(request.headers);
    if ((request.method == HttpMethod::Get || request.method == HttpMethod::Head) &&
        !std::holds_alternative<std::monostate>(request.body)) {
        throw ValueError(std::string(method_name(request.method)) + " requests take no body");
    }
    if (request.method == HttpMethod::Get) {
        log().info("Requesting resource: {}", detail::shown_url(request.url));
    } else {
        log().info("Sending a {} request: {}", method_name(request.method),
                   detail::shown_url(request.url));
    }
    const std::string message = failure_message(request.method, request.url);
    if (const auto scheme = scheme_of(request.url); scheme && !is_fetchable_scheme(scheme)) {
        fail_request(message, "unsupported address");
    }
    std::optional<Clock::time_point> deadline;
    // Fixed once before the loop, so all attempts, redirects and waits share the same time budget.
    if (request.total_timeout) deadline = Clock::now() + *request.total_timeout;
    const bool may_retry = request.idempotent || is_idempotent(request.method);
    // A max_attempts of zero or less still sends the request once.
    const int attempts = may_retry ? std::max(1, request.retry.max_attempts) : 1;

    for (int number = 1;; ++number) {
        Attempt sent = attempt(request, deadline);
        std::optional<milliseconds> asked;
        bool again = false;
        if (sent.answer) {
            const long status = sent.answer->status;
            // These answers arrived intact but may be temporary. If no retry follows, they go
            // through the status check below like the rest.
            again = status >= 500 || status == 429;
            if (again) {
                sent.why = "status " + std::to_string(status);
                if (auto it = sent.answer->headers.find("Retry-After");
                    it != sent.answer->headers.end()) {
                    asked = parse_retry_after(it->second);
                }
            }
        } else {
            again = sent.transient;
        }
        milliseconds delay = asked.value_or(retry_delay(request.retry, number));
        // A server asking for more than max_delay is not retried sooner but given up on: with a 30
        // s limit, "120" ends the loop. That test comes before the deadline sum, so such a wait is
        // not added to the clock. A wait that would reach the deadline is not started either.
        again = again && number < attempts && (!asked || *asked <= request.retry.max_delay) &&
                (!deadline || Clock::now() + delay < *deadline);
        if (again) {
            log().warn("{} {} failed ({}); attempt {} of {} in {} ms", method_name(request.method),
                       detail::shown_url(request.url), sent.why, number + 1, attempts, delay.count());
            if (wait_cancelled(delay, request.cancellation))
                throw CancelledError("The request was cancelled.");
            continue;
        }
        // Names the address that failed, which after a redirect is not the one requested.
        if (!sent.answer) fail_request(failure_message(request.method, sent.failed_url), sent.why);
        Transfer& t = *sent.answer;
        const bool success = t.status >= 200 && t.status < 300;
        // accept_error_status lets through only 400 and above; a leftover 3xx is a failure even
        // with it set.
        if (!success && !(request.accept_error_status && t.status >= 400)) {
            fail_request(message, "status " + std::to_string(t.status));
        }
        // Reached only with an accepted status, including an error status the caller asked to see.
        t.prepare_body();
        return ResourceDownloadRequest(std::move(sent.answer));
    }
}

}  // namespace lexivore::http_tools
