// Streamed HTTP GET over libcurl: certificates verified, redirects followed by hand (at most
// kMaxRedirects, http and https only, never from https down to http), the program's user
// agent, time-outs for connecting and for a transfer that stalls, and cancellation from any
// thread. Transport failures are ConnectionError; a cancelled transfer is no error.
// Other methods, bodies, a total time-out and retries: http_request.h, on the same transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lexivore/concurrency/concurrency_generator.h"

namespace lexivore::http_tools {

inline constexpr std::size_t DEFAULT_CHUNK_SIZE = 1048576;
inline constexpr int kMaxRedirects = 10;

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

struct ResourceDownloadProgress {
    std::string chunk;
    // The announced size, or 1 when none was announced.
    std::uint64_t total_size = 1;
    std::uint64_t downloaded = 0;
    // 0 to 100; 0 throughout when the size was not announced.
    int percentage = 0;
    double total_mb = 0;
    double downloaded_mb = 0;
    std::string user_message;

    // The record for `downloaded` bytes so far out of `total` (nothing: not announced).
    static ResourceDownloadProgress of(std::string chunk, std::optional<std::uint64_t> total,
                                       std::uint64_t downloaded);
};

using ProgressCallback = std::function<void(const ResourceDownloadProgress&)>;

// An open response whose status is a success (or, when the request accepted them, an error
// answer); the body has not been read yet.
class ResourceDownloadRequest {
public:
    struct Transfer;
    explicit ResourceDownloadRequest(std::unique_ptr<Transfer> transfer);
    ~ResourceDownloadRequest();
    ResourceDownloadRequest(ResourceDownloadRequest&&) noexcept;
    ResourceDownloadRequest& operator=(ResourceDownloadRequest&&) noexcept;

    int status() const;
    const HeaderMap& headers() const;
    // Content-Length, when announced (and not that of a compressed body).
    std::optional<std::uint64_t> total_size() const;
    std::size_t chunk_size() const;
    const std::string& url() const;

    // The body in chunks of chunk_size() (the last one shorter). Ends quietly when cancelled.
    Generator<ResourceDownloadProgress> iter_chunks();
    // Iterating the request is iterating its chunks (once).
    Generator<ResourceDownloadProgress>::iterator begin();
    std::default_sentinel_t end() const noexcept { return {}; }

    // Writes the body into `file` (rewound first when it can seek); returns it.
    std::ostream& download_to_file(std::ostream& file, const ProgressCallback& callback = {});
    // Writes the body to a temporary file beside `destination` and renames it into place once
    // complete. Refuses an existing destination (OSError "File {dstfile} already exists.");
    // leaves nothing behind when cancelled or failed.
    void download_to_filesystem(const std::filesystem::path& destination,
                                const ProgressCallback& callback = {});

    // Callable from any thread; also interrupts a stalled transfer.
    void cancel();
    bool is_cancelled() const;
    bool can_report_progress() const;
    std::optional<std::string> etag() const;
    std::string content_type() const;

    // The rest of the body, whole.
    std::string get_bytes();
    // The rest of the body as UTF-8: the Content-Type charset, else an HTML <meta> charset,
    // else UTF-8 with invalid bytes replaced.
    std::string get_text();
    // The rest of the body parsed as JSON; ValueError when it is not JSON.
    nlohmann::json get_json();

private:
    std::unique_ptr<Transfer> transfer_;
    std::optional<Generator<ResourceDownloadProgress>> iteration_;
};

class HttpResource {
public:
    explicit HttpResource(std::string url, HeaderMap headers = {});

    // Sends the request and waits for the response's status and headers. Raises
    // ConnectionError "Failed to get resource from {url}" when there is no success answer.
    // No Accept-Encoding is sent unless `accept_compressed`, so sizes match the file.
    ResourceDownloadRequest download(bool accept_compressed = false) const;
    // The whole body, compressed transfer accepted.
    std::string get_bytes() const;
    std::string get_text() const;

    const std::string& url() const { return url_; }
    const HeaderMap& headers() const { return headers_; }

    std::chrono::milliseconds connect_timeout{30000};
    // A transfer that receives nothing for this long fails.
    std::chrono::milliseconds stall_timeout{60000};

private:
    std::string url_;
    HeaderMap headers_;
};

#ifdef LEXIVORE_TESTING
namespace testing {
// Trust exactly these certificates (a PEM file) instead of the system's; nothing: the system's.
void set_trusted_certificates(std::optional<std::filesystem::path> pem_file);
}  // namespace testing
#endif

}  // namespace lexivore::http_tools
