/*
 * Drives one libcurl easy handle inside its own multi handle, so that the reader pulls the body
 * instead of having it pushed. start() attaches the handle, and pump() then alternates
 * perform_once() with wait_once(); curl calls on_header and on_body from within perform_once(),
 * and they fill the fields that pump() and the reader test. prepare_body() belongs between the
 * final headers and the first read, since it sets the chunk size and the pause threshold. The
 * state has no lock, so one thread at a time may drive a transfer, while cancellation may come
 * from another. The helpers in `detail` handle addresses, headers, proxies and failures.
 */
#include "lexivore/http_tools/http_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::http_tools {

namespace fs = std::filesystem;

namespace detail {

namespace {
// Guards the path below, which tests set while transfers may be reading it from other threads.
std::mutex g_trust_mutex;
std::optional<fs::path> g_trusted_certificates;

// Nothing when the URL does not parse or lacks the part. Without flags for guessing a scheme, a
// relative address does not parse either.
std::optional<std::string> url_part(const std::string& url, CURLUPart what,
                                    unsigned int flags = 0) {
    CURLU* parsed = curl_url();
    std::optional<std::string> value;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        // The text belongs to curl, so it is copied before being freed; curl_free accepts null
        // when the part was absent.
        if (curl_url_get(parsed, what, &part, flags) == CURLUE_OK) value = part;
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return value;
}

}  // namespace

spdlog::logger& log() {
    static auto logger = get_logger("http_tools");
    return *logger;
}

void global_init() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until curl's global set-up is finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> scheme_of(const std::string& url) {
    auto scheme = url_part(url, CURLUPART_SCHEME);
    // is_fetchable_scheme() compares exactly, so "HTTPS" has to be lowered first.
    if (scheme) scheme = utils::ascii_lower(*scheme);
    return scheme;
}

std::optional<std::string> origin_of(const std::string& url) {
    const auto scheme = scheme_of(url);
    const auto host = url_part(url, CURLUPART_HOST);
    const auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return *scheme + "://" + utils::ascii_lower(*host) + ":" + *port;
}

std::string shown_url(const std::string& url) {
    const auto end = url.find_first_of("?#");
    return end == std::string::npos ? url : url.substr(0, end);
}

bool is_fetchable_scheme(const std::optional<std::string>& scheme) {
    return scheme == "http" || scheme == "https";
}

void check_headers(const HeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        // A line break would end the header and start another one, and a colon in the name would
        // move the point where name and value split. A colon in the value is harmless.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            throw ValueError("Invalid HTTP header: " + name);
        }
    }
}

std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value)
            return std::string(value) + "," + list;
    }
    return list;
}

void apply_trusted_certificates([[maybe_unused]] CURL* easy) {
#ifdef LEXIVORE_TESTING
    std::lock_guard lock(g_trust_mutex);
    if (g_trusted_certificates) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, g_trusted_certificates->c_str());
        // Clearing the directory as well keeps the system's certificates from being accepted
        // beside the test's file.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
#endif
}

// The reason is only logged; the exception carries the message alone.
void fail_request(const std::string& message, const std::string& why) {
    log().error("{}: {}", message, why);
    throw ConnectionError(message);
}

void fail_transfer(const std::string& url, const std::string& why) {
    log().error("Failed to download resource from the web ({}): {}", shown_url(url), why);
    throw ConnectionError("Error downloading resource.");
}

}  // namespace detail

using detail::Clock;

ResourceDownloadRequest::Transfer::Transfer() : easy(curl_easy_init()), multi(curl_multi_init()) {}

ResourceDownloadRequest::Transfer::~Transfer() {
    // The easy handle leaves the multi handle before either is destroyed, and the header list and
    // form are freed after the easy handle, because curl keeps using them rather than copying
    // them.
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
    if (mime) curl_mime_free(mime);
}

std::size_t ResourceDownloadRequest::Transfer::on_header(char* data, std::size_t size,
                                                         std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    self->last_activity = Clock::now();
    // A status line starts a new answer on the same transfer, for instance after "100 Continue",
    // so what the earlier one left is dropped and only the last answer's headers remain.
    if (line.rfind("HTTP/", 0) == 0) {
        self->headers.clear();
        self->headers_done = false;
        self->keep_body = false;
        const auto space = line.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404,
        // and a line without a space gives 0.
        self->status = space == std::string_view::npos
                           ? 0
                           : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line == "\r\n" || line == "\n") {
        self->headers_done = true;
        // Decided at the blank line, once the status is known and before curl delivers any of the
        // body.
        self->keep_body = (self->status >= 200 && self->status < 300) ||
                          (self->keep_error_bodies && self->status >= 400);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        auto [it, inserted] = self->headers.emplace(std::move(name), std::string(value));
        // Repeated headers are joined in order of arrival, so "a" and then "b" read as "a, b".
        if (!inserted) it->second += ", " + std::string(value);
    }
    return n;
}

std::size_t ResourceDownloadRequest::Transfer::on_body(char* data, std::size_t size,
                                                       std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->last_activity = Clock::now();
    // Reporting the bytes as taken lets curl carry on; a smaller count would abort the transfer.
    // Coming before the pause test, it also keeps a discarded body from ever pausing.
    if (!self->keep_body) return n;  // the body of a redirect or an error answer
    // Tested before appending, so the buffer holds less than `pause_at` plus one delivery. pump()
    // resumes the transfer once the reader has taken enough.
    if (self->pending.size() >= self->pause_at) {
        self->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again after unpausing
    }
    self->pending.append(data, n);
    return n;
}

int ResourceDownloadRequest::Transfer::on_progress(void* self_ptr, curl_off_t, curl_off_t,
                                                   curl_off_t, curl_off_t) {
    // A non-zero return makes curl abort the transfer, even in the middle of perform_once().
    return static_cast<Transfer*>(self_ptr)->is_cancelled() ? 1 : 0;
}

bool ResourceDownloadRequest::Transfer::is_cancelled() const {
    return cancelled.load() || (token && token->is_cancellation_requested());
}

void ResourceDownloadRequest::Transfer::start(const std::string& target) {
    // curl refuses to add a handle that is already attached, so a redirect or a retry detaches it
    // first.
    if (attached) curl_multi_remove_handle(multi, easy);
    attached = false;
    url = target;
    status = 0;
    headers_done = false;
    headers.clear();
    keep_body = false;
    pending.clear();
    paused = false;
    // `deadline` and `timed_out` are left alone: the time limit spans all attempts, unlike the
    // stall state.
    finished = false;
    stalled = false;
    result = CURLE_OK;
    error[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw ConnectionError("curl_multi_add_handle failed");
    attached = true;
}

void ResourceDownloadRequest::Transfer::prepare_body() {
    const auto encoding = headers.find("Content-Encoding");
    // Content-Length counts the encoded bytes while on_body may receive decoded ones, so such a
    // length would give wrong progress and is ignored.
    const bool encoded = encoding != headers.end() && encoding->second != "identity";
    if (auto length = headers.find("Content-Length"); length != headers.end() && !encoded) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(length->second.c_str(), &end, 10);
        // The whole value must be a number; a repeated header joined as "12, 12" stops at the
        // comma and leaves the size unknown.
        if (end && *end == '\0' && !length->second.empty()) total_size = value;
    }
    // Rounds up to a hundredth of the body, which gives at most 100 chunks and never a chunk size
    // of 0: 250 bytes give 3. An unknown or zero size takes the default.
    chunk_size = !total_size || *total_size == 0
                     ? DEFAULT_CHUNK_SIZE
                     : static_cast<std::size_t>((*total_size + 99) / 100);
    // Must not be below `chunk_size`: the transfer would pause before a chunk was full, and
    // iter_chunks() would take that for a failure.
    pause_at = chunk_size;
}

std::string ResourceDownloadRequest::Transfer::failure_text() const {
    // Our own limits come first: when pump() gives up on them curl has reported no error, and
    // `result` may still be CURLE_OK.
    if (timed_out) return "the request took longer than its time limit";
    if (stalled) return "no data received for " + std::to_string(stall_timeout.count()) + " ms";
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
}

void ResourceDownloadRequest::Transfer::perform_once() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    // The result is taken from the message queue, since curl_multi_perform itself reports only
    // errors of the multi handle. `pending` may still hold data when `finished` becomes true.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            finished = true;
            result = message->data.result;
        }
    }
}

void ResourceDownloadRequest::Transfer::wait_once() {
    // The token's descriptor wakes the wait as soon as it is set.
    curl_waitfd extra{};
    int extra_count = 0;
    if (token) {
        extra.fd = token->fd();
        extra.events = CURL_WAIT_POLLIN;
        extra_count = 1;
    }
    // An upper bound on the sleep, so that pump() checks for a stall at least about ten times a
    // second on a silent connection.
    int wait_ms = 100;
    if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    // Unlike curl_multi_wait, this call can be ended by curl_multi_wakeup, on which cancel()
    // relies.
    curl_multi_poll(multi, extra_count ? &extra : nullptr, static_cast<unsigned>(extra_count),
                    wait_ms, nullptr);
}

#ifdef LEXIVORE_TESTING
namespace testing {
void set_trusted_certificates(std::optional<fs::path> pem_file) {
    std::lock_guard lock(detail::g_trust_mutex);
    detail::g_trusted_certificates = std::move(pem_file);
}
}  // namespace testing
#endif

}  // namespace lexivore::http_tools
