/*
 * Reads the body of an open transfer front to back through one generator, iter_chunks(), on which
 * the stream, file, bytes, text and JSON readers are built. HttpResource::download() obtains the
 * open response from send(); the body is then pulled by pumping the shared Transfer until a chunk
 * is buffered. The readers drain the same buffer, so a second one gets only what the first left
 * over. Cancellation ends the generator without an exception, so a caller that must tell a whole
 * body from a cut one checks is_cancelled() afterwards.
 */
#include "lexivore/http_tools/http_resource.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <random>

#include <fmt/args.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lexivore/errors.h"
#include "lexivore/http_tools/body_text.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/http_tools/http_transfer.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::http_tools {

namespace fs = std::filesystem;

namespace {

// "2.0", "0.01": the rounded value as its shortest decimal, with a fraction always shown.
std::string format_mb(double value) {
    std::string text = fmt::format("{}", value);
    // A whole number formats without a point, so 2.0 comes out as "2" and gains ".0"; text with an
    // exponent is left alone, since a suffix would spoil it.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

double megabytes(std::uint64_t bytes) {
    // Scaling by 100 around the rounding keeps two decimals: 1572864 bytes give 1.5, and anything
    // under about 5 KB gives 0.
    return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the casts.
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
        // An announced size of zero would divide by zero, so it counts as done. The division
        // rounds down (999 of 1000 bytes is 99), and the cap holds when more bytes arrive than
        // were announced.
        p.percentage = *total == 0 ? 100
                                   : static_cast<int>(std::min<std::uint64_t>(
                                         100, downloaded * 100 / *total));
        p.user_message = i18n::fill_placeholders(_("Downloaded {downloaded} MB of {total} MB"),
                                                 fmt::arg("downloaded", format_mb(p.downloaded_mb)),
                                                 fmt::arg("total", format_mb(p.total_mb)));
    } else {
        // Matches the placeholder total_size of 1 byte, which rounds to 0 MB.
        p.total_mb = megabytes(1);
        p.percentage = 0;
        // The server did not announce the size.
        p.user_message = i18n::fill_placeholders(_("Downloaded {downloaded} MB"),
                                                 fmt::arg("downloaded", format_mb(p.downloaded_mb)));
    }
    return p;
}

ResourceDownloadRequest::ResourceDownloadRequest(std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}
// Defined here rather than in the header because destroying or moving the unique_ptr needs the
// complete Transfer type.
ResourceDownloadRequest::~ResourceDownloadRequest() = default;
ResourceDownloadRequest::ResourceDownloadRequest(ResourceDownloadRequest&&) noexcept = default;
ResourceDownloadRequest& ResourceDownloadRequest::operator=(ResourceDownloadRequest&&) noexcept = default;

int ResourceDownloadRequest::status() const { return static_cast<int>(transfer_->status); }
const HeaderMap& ResourceDownloadRequest::headers() const { return transfer_->headers; }
std::optional<std::uint64_t> ResourceDownloadRequest::total_size() const { return transfer_->total_size; }
std::size_t ResourceDownloadRequest::chunk_size() const { return transfer_->chunk_size; }
const std::string& ResourceDownloadRequest::url() const { return transfer_->url; }

void ResourceDownloadRequest::cancel() {
    // The flag is set before the wake-up, so a pump that wakes finds it already set.
    // curl_multi_wakeup is the multi call that libcurl allows from another thread while a poll is
    // running.
    transfer_->cancelled = true;
    curl_multi_wakeup(transfer_->multi);
}

bool ResourceDownloadRequest::is_cancelled() const { return transfer_->is_cancelled(); }
bool ResourceDownloadRequest::can_report_progress() const { return transfer_->total_size.has_value(); }

std::optional<std::string> ResourceDownloadRequest::etag() const {
    // The map compares names without case, so "etag" from an HTTP/2 server is found too.
    if (auto it = transfer_->headers.find("ETag"); it != transfer_->headers.end()) return it->second;
    return std::nullopt;
}

std::string ResourceDownloadRequest::content_type() const {
    if (auto it = transfer_->headers.find("Content-Type"); it != transfer_->headers.end()) return it->second;
    return {};
}

// Each round pumps until a full chunk is buffered or the transfer can go no further, then yields
// one record. A 250-byte body with chunks of 3 gives 83 full chunks and a last one of 1 byte.
Generator<ResourceDownloadProgress> ResourceDownloadRequest::iter_chunks() {
    Transfer& t = *transfer_;
    const std::size_t chunk_size = t.chunk_size;
    std::uint64_t downloaded = 0;
    for (;;) {
        if (t.is_cancelled()) co_return;
        // Returns at once when a chunk is already buffered or the transfer has ended, so bytes
        // left in the buffer are still handed out after curl is done.
        t.pump([&] { return t.pending.size() >= chunk_size; });
        if (t.is_cancelled()) co_return;
        const bool complete = t.finished && t.result == CURLE_OK;
        // Whole chunks that arrived before a failure are handed out first.
        if (t.pending.size() < chunk_size && !(complete && !t.pending.empty())) {
            // Completion with an empty buffer is the normal end. Otherwise the transfer stopped
            // early, and a remainder shorter than a chunk is dropped in favour of the exception.
            if (complete) co_return;
            detail::fail_transfer(t.url, t.failure_text());
        }
        // One delivery from curl can carry the buffer past the chunk size; the surplus stays in
        // `pending` for the next round.
        const std::size_t take = std::min(chunk_size, t.pending.size());
        std::string chunk = t.pending.substr(0, take);
        t.pending.erase(0, take);
        downloaded += take;
        co_yield ResourceDownloadProgress::of(std::move(chunk), t.total_size, downloaded);
    }
}

Generator<ResourceDownloadProgress>::iterator ResourceDownloadRequest::begin() {
    // The generator is kept in a member because the returned iterator refers to it and must not
    // outlive it. Calling begin() again replaces it, which ends the earlier iteration.
    iteration_.emplace(iter_chunks());
    return iteration_->begin();
}

std::ostream& ResourceDownloadRequest::download_to_file(std::ostream& file, const ProgressCallback& callback) {
    // tellp() gives -1 for a stream that cannot seek or is in a failed state; clear() then drops
    // old error flags so that the check after each write reports only new failures.
    if (file.tellp() != std::ostream::pos_type(-1)) file.seekp(0);
    file.clear();
    // When cancelled, the loop just ends and the stream keeps what was written so far.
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
    // symlink_status does not follow links, so a dangling symbolic link at the destination also
    // counts as existing.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
        throw OSError("File " + destination.string() + " already exists.", EEXIST);
    }
    // The temporary file sits in the destination's own folder because a rename or hard link cannot
    // cross file systems.
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.part-{:08x}", destination.filename().string(), random());
        // O_EXCL makes creation fail if the name is taken, so another download's file is never
        // opened; EEXIST leads to a new random name, any other error ends the attempt.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) throw_os_error("Cannot create " + temporary.string());
    }
    if (fd < 0) throw_os_error("Cannot create a temporary file in " + folder.string());
    // Covers every way out, a throwing callback included. It refers to `fd` and the path rather
    // than copying them, so setting `fd` to -1 later stops a second close.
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
        // write() may accept only part of the data or be interrupted by a signal, so it repeats
        // until the chunk is used up.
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
    // A cancelled download looks like a finished loop, so this must come before the rename;
    // otherwise a cut file would take the final name.
    if (is_cancelled()) return;
    // The data is flushed to disk before the file gets its final name, so that a crash does not
    // leave a complete-looking name on missing content.
    if (::fsync(fd) != 0) throw_os_error("Cannot write " + temporary.string());
    ::close(fd);
    fd = -1;
    // Never replace a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) throw OSError("File " + destination.string() + " already exists.", EEXIST);
        // EINVAL and ENOSYS mean that the file system or the kernel lacks RENAME_NOREPLACE. A hard
        // link serves instead, as link() also refuses an existing name.
        if (errno != EINVAL && errno != ENOSYS) throw_os_error("Cannot rename " + temporary.string());
        if (::link(temporary.c_str(), destination.c_str()) != 0) {
            if (errno == EEXIST) throw OSError("File " + destination.string() + " already exists.", EEXIST);
            throw_os_error("Cannot create " + destination.string());
        }
        return;  // the clean-up removes the temporary name
    }
    // After the rename the temporary name is gone, so there is nothing left to unlink.
    cleanup.keep = true;
}

// A cancelled transfer yields the part that had arrived, without an exception; get_text() and
// get_json() then work on that part.
std::string ResourceDownloadRequest::get_bytes() {
    std::string body;
    for (const auto& progress : iter_chunks()) body += progress.chunk;
    return body;
}

std::string ResourceDownloadRequest::get_text() {
    const std::string body = get_bytes();
    return decode_body_text(body, content_type());
}

nlohmann::json ResourceDownloadRequest::get_json() {
    const std::string body = get_bytes();
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        // The parser's detail goes to the log only; the exception names just the shortened
        // address.
        detail::log().error("The answer from {} is not JSON: {}", detail::shown_url(url()), e.what());
        throw ValueError("The answer from " + detail::shown_url(url()) + " is not valid JSON");
    }
}

HttpResource::HttpResource(std::string url, HeaderMap headers)
    : url_(std::move(url)), headers_(std::move(headers)) {
    // Bad headers are refused on construction, before any request is made.
    detail::check_headers(headers_);
}

ResourceDownloadRequest HttpResource::download(bool accept_compressed) const {
    // The time-outs are public members read at this moment, so changes made before the call take
    // effect. One attempt in all means that nothing is retried here.
    return send({.url = url_,
                 .headers = headers_,
                 .connect_timeout = connect_timeout,
                 .stall_timeout = stall_timeout,
                 .retry = {.max_attempts = 1},
                 .accept_compressed = accept_compressed});
}

// The temporary response lives until the end of the full expression, long enough for its body to
// be read.
std::string HttpResource::get_bytes() const { return download(true).get_bytes(); }
std::string HttpResource::get_text() const { return download(true).get_text(); }

}  // namespace lexivore::http_tools
