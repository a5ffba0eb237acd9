/*
 * Walks folder trees, replaces files whole and looks programs up in PATH. The walk keeps a stack
 * of open listings and a set of the folders it has entered, identified by device and inode, which
 * is what ends link loops. Replacing a file runs in a fixed order: write a temporary file, flush
 * it, rename it over the target, then flush the folder. The lookup in PATH relies on the
 * executable test next to it.
 */
#include "lexivore/utils/files.h"

#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::utils {

namespace fs = std::filesystem;

namespace {
using FileId = std::pair<dev_t, ino_t>;

// Uses stat, which follows links, so a link to a folder and the folder itself get the same
// identity. On failure `id` is left as it was.
bool identify(const fs::path& folder, FileId& id) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    id = {info.st_dev, info.st_ino};
    return true;
}
}  // namespace

std::vector<fs::path> recursively_iterdir(const fs::path& folder) {
    std::vector<fs::path> files;
    std::set<FileId> entered;
    FileId id;
    if (identify(folder, id)) entered.insert(id);

    std::error_code error;
    // An explicit stack of open listings: deep trees must not exhaust the call stack.
    std::vector<fs::directory_iterator> stack;
    stack.emplace_back(folder, error);
    if (error) throw OSError("Cannot list " + folder.string() + ": " + error.message(), error.value());

    while (!stack.empty()) {
        auto& listing = stack.back();
        // A default-constructed iterator is the end of any listing.
        if (listing == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        // Copied before the listing advances, since advancing changes what the iterator refers to.
        // Advancing now also means the parent is already at its next entry when the walk returns
        // from a sub-folder.
        const fs::directory_entry entry = *listing;
        listing.increment(error);
        if (error) {
            get_logger("utils")->warn("Stopped listing a folder at {}: {}",
                                         entry.path().string(), error.message());
            // Makes the listing look finished, so the next round pops it. The entry already in
            // hand is still handled below.
            stack.back() = fs::directory_iterator();
            error.clear();
        }
        // Both tests follow links, as a link to a file is a file to its users.
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        } else if (entry.is_directory(error)) {
            // insert reports false for a folder entered earlier, by whatever path it was reached.
            if (!identify(entry.path(), id) || !entered.insert(id).second) continue;
            fs::directory_iterator sub(entry.path(), error);
            if (error) {
                get_logger("utils")->warn("Cannot list {}: {}", entry.path().string(),
                                             error.message());
                error.clear();
                continue;
            }
            // May reallocate the stack, so `listing` must not be used after this.
            stack.push_back(std::move(sub));
        }
        error.clear();
    }
    return files;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
    // Placed in the target's own folder because rename cannot move a file across file systems.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw_os_error("Cannot create a temporary file for " + path.string());
    const auto fail = [&](const std::string& what) {
        // Saved first, as close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw OSError(what + " " + path.string() + ": " + std::strerror(err), err);
    };
    struct stat st {};
    // mkstemp makes the file accessible to its owner only, so the mode bits of an existing target
    // are copied over.
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so it goes on from
    // `done` until nothing is left.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("Cannot write");
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the target's name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) fail("Cannot flush");
    // Does not go through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw OSError("Cannot write " + path.string() + ": " + std::strerror(err), err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw OSError("Cannot replace " + path.string() + ": " + std::strerror(err), err);
    }
    // Flushing the folder makes the rename itself durable. The file is already replaced by now, so
    // a failure here is not reported.
    const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The error_code overload turns a missing or unreachable file into false instead of an exception.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string_view all(path);
    std::size_t begin = 0;
    // For "/bin:/usr/bin" (13 characters) the entries span 0 to 4 and 5 to 13; `begin` then
    // becomes 14 and the loop ends. The min below turns "no more colons" into the end of the text.
    while (begin <= all.size()) {
        const auto end = std::min(all.find(':', begin), all.size());
        const std::string_view folder = all.substr(begin, end - begin);
        if (!folder.empty() && folder.front() == '/') {
            auto candidate = fs::path(folder) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

}  // namespace lexivore::utils
