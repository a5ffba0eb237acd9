/*
 * Fetches a ZIP package, compares it with a published digest and puts its contents in place of a
 * folder. install_package() drives the work: the archive goes into a staging folder, its SHA-256
 * is checked, the contents are extracted and searched for the expected entry, and
 * swap_into_place() renames them onto the destination last. The checks thus come before the first
 * change to the destination. The small text files, digest and version, pass through
 * read_small_body(), which bounds their size and time.
 */
#include "lexivore/ocr_engines/package_install.h"

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <system_error>

#include "lexivore/errors.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/safe_extract.h"

namespace lexivore::ocr_engines {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.package_install");
    return instance;
}

// A fresh, empty folder beside `destination`, on its file system.
fs::path make_staging_folder(const fs::path& destination) {
    // mkdtemp() needs an existing parent. Being beside the destination matters: a rename cannot
    // cross file systems.
    fs::create_directories(destination.parent_path());
    std::string pattern =
        (destination.parent_path() / ("." + destination.filename().string() + ".staging-XXXXXX"))
            .string();
    // mkdtemp() writes the chosen name over the X's, so from here `pattern` holds the real path.
    if (!mkdtemp(pattern.data())) throw OSError("Could not create a staging folder", errno);
    return pattern;
}

// Clears the staging folder on each way out of the scope, exceptions included. The error_code
// overload keeps the destructor from throwing.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The body, at most `limit` bytes; ValueError beyond.
std::string read_small_body(const std::string& url, std::size_t limit) {
    auto response = http_tools::send({.url = url, .total_timeout = 30s});
    std::string body;
    for (const auto& progress : response) {
        body += progress.chunk;
        // Tested after each chunk, so an oversized body ends the transfer early. With a limit of
        // 4096, a body of 4096 bytes passes and one of 4097 throws.
        if (body.size() > limit) throw ValueError("The file at " + url + " is too large");
    }
    return body;
}

}  // namespace

std::string fetch_version_text(const std::string& url) {
    std::string text = read_small_body(url, kMaxVersionFileSize);
    // The BOM goes first: its bytes would otherwise stand before the leading blanks and stop their
    // removal.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

std::string fetch_published_sha256(const std::string& url) {
    const std::string text = read_small_body(url + ".sha256", kMaxVersionFileSize);
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    // Takes the run of hex digits up to the file name, in lower case because install_package()
    // compares the two digests as plain strings.
    std::string digest;
    for (std::size_t i = start;
         i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
        digest += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    const std::size_t end = start + digest.size();
    // The run must be exactly 64 digits and end at a blank or the end of the text: 65 digits fail
    // the first test, 64 followed by "-" the second.
    if (digest.size() != 64 ||
        (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))) {
        throw ValueError("The published digest of " + url + " is not a SHA-256");
    }
    return digest;
}

void swap_into_place(const fs::path& staged, const fs::path& destination) {
    std::error_code ec;
    // symlink_status looks at the path itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(destination, ec))) {
        fs::rename(staged, destination);
        return;
    }
    // For a symbolic link the rename replaces the link and leaves the file it points to alone.
    if (fs::is_regular_file(fs::symlink_status(destination)) || fs::is_symlink(destination)) {
        // A file is replaced in one step.
        fs::rename(staged, destination);
        return;
    }
    // A folder with content cannot be renamed over, so the old one steps aside first. The staging
    // folder is made for its unique name and removed again to free that name.
    const fs::path old = make_staging_folder(destination);
    fs::remove(old);
    fs::rename(destination, old);
    try {
        fs::rename(staged, destination);
    } catch (...) {
        // Puts the old folder back. The error_code overload keeps a second failure from hiding the
        // exception being rethrown.
        fs::rename(old, destination, ec);
        throw;
    }
    fs::remove_all(old, ec);
    if (ec) logger()->warn("Could not remove the replaced {}: {}", old.string(), ec.message());
}

bool install_package(const std::string& url, const fs::path& destination,
                     std::string_view expected_entry, DownloadProgress& progress) {
    const fs::path staging = make_staging_folder(destination);
    RemoveOnExit cleanup{staging};
    const fs::path archive = staging / "package.zip";
    {
        auto response = http_tools::HttpResource(url).download();
        // The action refers to the local `response`, so it is cleared on both ways out of this
        // block, before `response` is destroyed.
        progress.set_abort_action([&response] { response.cancel(); });
        try {
            response.download_to_filesystem(archive,
                                            [&](const http_tools::ResourceDownloadProgress& p) {
                                                progress.update(p.percentage, p.user_message);
                                            });
        } catch (...) {
            progress.set_abort_action({});
            throw;
        }
        progress.set_abort_action({});
        if (response.is_cancelled()) return false;
    }
    // Only a package whose digest was published beside it may run here.
    const std::string expected = fetch_published_sha256(url);
    const std::string actual = utils::generate_file_sha256(archive);
    if (actual != expected) {
        logger()->error("The package from {} has SHA-256 {}, not the published {}", url, actual,
                        expected);
        throw ValueError("The downloaded package does not match its published digest.");
    }
    progress.pulse(_("Extracting file..."));
    const fs::path extracted = staging / "contents";
    utils::ExtractLimits limits;
    limits.max_ratio = 200;
    utils::safe_extract(archive, extracted, limits);
    std::error_code ec;
    // The entry must be a regular file at this path inside the archive; a link by that name is
    // refused.
    if (!fs::is_regular_file(fs::symlink_status(extracted / expected_entry, ec))) {
        throw ValueError("The package holds no " + std::string(expected_entry));
    }
    // Mode 0755 for the top folder alone; what lies inside keeps the modes it was extracted with.
    fs::permissions(extracted, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    // Moves "contents" out of the staging folder; `cleanup` then deletes the archive left behind.
    swap_into_place(extracted, destination);
    return true;
}

}  // namespace lexivore::ocr_engines
