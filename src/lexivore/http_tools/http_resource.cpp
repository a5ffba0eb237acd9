#include "lexivore/http_tools/http_resource.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>

#include <curl/curl.h>
#include <fmt/args.h>
#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/http_tools/body_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::http_tools {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

auto& log() {
    static auto logger = get_logger("http_tools");
    return *logger;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex g_trust_mutex;
std::optional<fs::path> g_trusted_certificates;

// "2.0", "0.01": the rounded value as its shortest decimal, with a fraction always shown.
std::string format_mb(double value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

double megabytes(std::uint64_t bytes) {
    return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0;
}

std::optional<std::string> scheme_of(const std::string& url) {
    CURLU* parsed = curl_url();
    std::optional<std::string> scheme;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            scheme = utils::ascii_lower(part);
        }
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return scheme;
}

std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) return std::string(value) + "," + list;
    }
    return list;
}

[[noreturn]] void fail_request(const std::string& url, const std::string& why) {
    log().error("Failed to get resource from {}: {}", url, why);
    throw ConnectionError("Failed to get resource from " + url);
}

[[noreturn]] void fail_transfer(const std::string& url, const std::string& why) {
    log().error("Failed to download resource from the web ({}): {}", url, why);
    throw ConnectionError("Error downloading resource.");
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

ResourceDownloadProgress ResourceDownloadProgress::of(std::string chunk,
                                                      std::optional<std::uint64_t> total,
                                                      std::uint64_t downloaded) {
    ResourceDownloadProgress p;
    p.chunk = std::move(chunk);
    p.downloaded = downloaded;
    p.total_size = total.value_or(1);
    p.downloaded_mb = megabytes(downloaded);
    if (total) {
        p.total_mb = megabytes(*total);
        p.percentage = *total == 0 ? 100
                                   : static_cast<int>(std::min<std::uint64_t>(
                                         100, downloaded * 100 / *total));
        p.user_message = i18n::fill_placeholders(_("Downloaded {downloaded} MB of {total} MB"),
                                                 fmt::arg("downloaded", format_mb(p.downloaded_mb)),
                                                 fmt::arg("total", format_mb(p.total_mb)));
    } else {
        p.total_mb = megabytes(1);
        p.percentage = 0;
        // The server did not announce the size.
        p.user_message = i18n::fill_placeholders(_("Downloaded {downloaded} MB"),
                                                 fmt::arg("downloaded", format_mb(p.downloaded_mb)));
    }
    return p;
}

// One transfer driven through the multi interface, so that the body is pulled chunk by chunk:
// the write callback pauses the transfer once a chunk is buffered.
struct ResourceDownloadRequest::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    bool attached = false;
    std::string url;
    std::chrono::milliseconds stall_timeout{60000};
    std::atomic<bool> cancelled{false};
    char error[CURL_ERROR_SIZE] = {};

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
    Clock::time_point last_activity;

    std::optional<std::uint64_t> total_size;
    std::size_t chunk_size = DEFAULT_CHUNK_SIZE;

    ~Transfer() {
        if (attached) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (header_list) curl_slist_free_all(header_list);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        self->last_activity = Clock::now();
        if (line.rfind("HTTP/", 0) == 0) {
            self->headers.clear();
            self->headers_done = false;
            self->keep_body = false;
            const auto space = line.find(' ');
            self->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        } else if (line == "\r\n" || line == "\n") {
            self->headers_done = true;
            self->keep_body = self->status >= 200 && self->status < 300;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            auto [it, inserted] = self->headers.emplace(std::move(name), std::string(value));
            if (!inserted) it->second += ", " + std::string(value);
        }
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
        auto* self = static_cast<Transfer*>(self_ptr);
        const std::size_t n = size * count;
        self->last_activity = Clock::now();
        if (!self->keep_body) return n;  // the body of a redirect or an error answer
        if (self->pending.size() >= self->pause_at) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // curl hands the same data again after unpausing
        }
        self->pending.append(data, n);
        return n;
    }

    static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self_ptr)->cancelled.load() ? 1 : 0;
    }

    void start(const std::string& target) {
        if (attached) curl_multi_remove_handle(multi, easy);
        attached = false;
        url = target;
        status = 0;
        headers_done = false;
        headers.clear();
        keep_body = false;
        pending.clear();
        paused = false;
        finished = false;
        stalled = false;
        result = CURLE_OK;
        error[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw ConnectionError("curl_multi_add_handle failed");
        attached = true;
    }

    // Drives the transfer until `done()` holds, the transfer ends, stalls or is cancelled.
    template <class Done>
    void pump(Done done) {
        last_activity = Clock::now();
        while (!done() && !finished && !stalled && !cancelled) {
            if (paused && pending.size() < pause_at) {
                paused = false;
                curl_easy_pause(easy, CURLPAUSE_CONT);
                last_activity = Clock::now();
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    finished = true;
                    result = message->data.result;
                }
            }
            if (done() || finished || (paused && pending.size() >= pause_at)) break;
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            if (Clock::now() - last_activity > stall_timeout) stalled = true;
        }
    }

    std::string failure_text() const {
        if (stalled) return "no data received for " + std::to_string(stall_timeout.count()) + " ms";
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    }
};

ResourceDownloadRequest::ResourceDownloadRequest(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}
ResourceDownloadRequest::~ResourceDownloadRequest() = default;
ResourceDownloadRequest::ResourceDownloadRequest(ResourceDownloadRequest&&) noexcept = default;
ResourceDownloadRequest& ResourceDownloadRequest::operator=(ResourceDownloadRequest&&) noexcept = default;

const HeaderMap& ResourceDownloadRequest::headers() const { return transfer_->headers; }
std::optional<std::uint64_t> ResourceDownloadRequest::total_size() const { return transfer_->total_size; }
std::size_t ResourceDownloadRequest::chunk_size() const { return transfer_->chunk_size; }
const std::string& ResourceDownloadRequest::url() const { return transfer_->url; }

void ResourceDownloadRequest::cancel() {
    transfer_->cancelled = true;
    curl_multi_wakeup(transfer_->multi);
}

bool ResourceDownloadRequest::is_cancelled() const { return transfer_->cancelled; }
bool ResourceDownloadRequest::can_report_progress() const { return transfer_->total_size.has_value(); }

std::optional<std::string> ResourceDownloadRequest::etag() const {
    if (auto it = transfer_->headers.find("ETag"); it != transfer_->headers.end()) return it->second;
    return std::nullopt;
}

std::string ResourceDownloadRequest::content_type() const {
    if (auto it = transfer_->headers.find("Content-Type"); it != transfer_->headers.end()) return it->second;
    return {};
}

Generator<ResourceDownloadProgress> ResourceDownloadRequest::iter_chunks() {
    Transfer& t = *transfer_;
    const std::size_t chunk_size = t.chunk_size;
    std::uint64_t downloaded = 0;
    for (;;) {
        if (t.cancelled) co_return;
        t.pump([&] { return t.pending.size() >= chunk_size; });
        if (t.cancelled) co_return;
        const bool complete = t.finished && t.result == CURLE_OK;
        // Whole chunks that arrived before a failure are handed out first.
        if (t.pending.size() < chunk_size && !(complete && !t.pending.empty())) {
            if (complete) co_return;
            fail_transfer(t.url, t.failure_text());
        }
        const std::size_t take = std::min(chunk_size, t.pending.size());
        std::string chunk = t.pending.substr(0, take);
        t.pending.erase(0, take);
        downloaded += take;
        co_yield ResourceDownloadProgress::of(std::move(chunk), t.total_size, downloaded);
    }
}

Generator<ResourceDownloadProgress>::iterator ResourceDownloadRequest::begin() {
    iteration_.emplace(iter_chunks());
    return iteration_->begin();
}

std::ostream& ResourceDownloadRequest::download_to_file(std::ostream& file, const ProgressCallback& callback) {
    if (file.tellp() != std::ostream::pos_type(-1)) file.seekp(0);
    file.clear();
    for (const auto& progress : iter_chunks()) {
        file.write(progress.chunk.data(), static_cast<std::streamsize>(progress.chunk.size()));
        if (!file) throw OSError("Failed to write the downloaded data");
        if (callback) callback(progress);
    }
    file.flush();
    return file;
}

void ResourceDownloadRequest::download_to_filesystem(const fs::path& destination,
                                                     const ProgressCallback& callback) {
    std::error_code ec;
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
        throw OSError("File " + destination.string() + " already exists.", EEXIST);
    }
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.part-{:08x}", destination.filename().string(), random());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw_os_error("Cannot create " + temporary.string());
    }
    if (fd < 0) throw_os_error("Cannot create a temporary file in " + folder.string());
    struct Cleanup {
        int& fd;
        const fs::path& path;
        bool keep = false;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{fd, temporary};

    for (const auto& progress : iter_chunks()) {
        const char* data = progress.chunk.data();
        std::size_t left = progress.chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_os_error("Cannot write " + temporary.string());
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (callback) callback(progress);
    }
    if (is_cancelled()) return;
    if (::fsync(fd) != 0) throw_os_error("Cannot write " + temporary.string());
    ::close(fd);
    fd = -1;
    // Never replace a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) throw OSError("File " + destination.string() + " already exists.", EEXIST);
        if (errno != EINVAL && errno != ENOSYS) throw_os_error("Cannot rename " + temporary.string());
        if (::link(temporary.c_str(), destination.c_str()) != 0) {
            if (errno == EEXIST) throw OSError("File " + destination.string() + " already exists.", EEXIST);
            throw_os_error("Cannot create " + destination.string());
        }
        return;  // the clean-up removes the temporary name
    }
    cleanup.keep = true;
}

std::string ResourceDownloadRequest::get_bytes() {
    std::string body;
    for (const auto& progress : iter_chunks()) body += progress.chunk;
    return body;
}

std::string ResourceDownloadRequest::get_text() {
    const std::string body = get_bytes();
    return decode_body_text(body, content_type());
}

HttpResource::HttpResource(std::string url, HeaderMap headers)
    : url_(std::move(url)), headers_(std::move(headers)) {
    for (const auto& [name, value] : headers_) {
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            throw ValueError("Invalid HTTP header: " + name);
        }
    }
}

ResourceDownloadRequest HttpResource::download(bool accept_compressed) const {
    global_init();
    log().info("Requesting resource: {}", url_);
    auto t = std::make_unique<ResourceDownloadRequest::Transfer>();
    t->easy = curl_easy_init();
    t->multi = curl_multi_init();
    if (!t->easy || !t->multi) fail_request(url_, "curl could not be initialised");
    t->stall_timeout = stall_timeout;
    CURL* easy = t->easy;
    // Our user agent replaces any given one.
    for (const auto& [name, value] : headers_) {
        if (headers_.key_comp()(name, "User-Agent") || headers_.key_comp()("User-Agent", name)) {
            t->header_list = curl_slist_append(t->header_list, (name + ": " + value).c_str());
        }
    }
    const std::string agent = user_agent();
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed here
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ResourceDownloadRequest::Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ResourceDownloadRequest::Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ResourceDownloadRequest::Transfer::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    if (accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
#ifdef LEXIVORE_TESTING
    {
        std::lock_guard lock(g_trust_mutex);
        if (g_trusted_certificates) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, g_trusted_certificates->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
    }
#endif

    std::string target = url_;
    for (int redirects = 0;; ++redirects) {
        t->start(target);
        t->pump([&] { return t->headers_done && t->status >= 200; });
        if (!(t->headers_done && t->status >= 200)) fail_request(target, t->failure_text());
        if (t->status >= 300 && t->status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            if (location) {
                const std::string next = location;
                const auto from = scheme_of(target);
                const auto to = scheme_of(next);
                if (redirects >= kMaxRedirects) fail_request(url_, "too many redirects");
                if (!to || (*to != "http" && *to != "https")) fail_request(url_, "redirect to an unsupported address " + next);
                if (from == "https" && *to == "http") fail_request(url_, "redirect from https to http refused: " + next);
                log().debug("Redirected from {} to {}", target, next);
                target = next;
                continue;
            }
        }
        if (t->status < 200 || t->status >= 300) {
            fail_request(url_, "status " + std::to_string(t->status));
        }
        break;
    }

    const auto encoding = t->headers.find("Content-Encoding");
    const bool encoded = encoding != t->headers.end() && encoding->second != "identity";
    if (auto length = t->headers.find("Content-Length"); length != t->headers.end() && !encoded) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(length->second.c_str(), &end, 10);
        if (end && *end == '\0' && !length->second.empty()) t->total_size = value;
    }
    t->chunk_size = !t->total_size || *t->total_size == 0
                        ? DEFAULT_CHUNK_SIZE
                        : static_cast<std::size_t>((*t->total_size + 99) / 100);
    t->pause_at = t->chunk_size;
    return ResourceDownloadRequest(std::move(t));
}

std::string HttpResource::get_bytes() const { return download(true).get_bytes(); }
std::string HttpResource::get_text() const { return download(true).get_text(); }

#ifdef LEXIVORE_TESTING
namespace testing {
void set_trusted_certificates(std::optional<fs::path> pem_file) {
    std::lock_guard lock(g_trust_mutex);
    g_trusted_certificates = std::move(pem_file);
}
}  // namespace testing
#endif

}  // namespace lexivore::http_tools
