/*
 * Ties the published port and token to a file lock, so the lock and not the contents says whether
 * a server lives. acquire locks and empties the file, publish later writes through the same
 * descriptor, and the PortFile keeps that descriptor open until it is destroyed. read_port_file
 * probes the lock and parses the text only when the probe is refused. Between acquire and publish
 * a reader finds a locked but empty file and reports no server.
 */
#include "lexivore/local_server/port_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lexivore/errors.h"

namespace lexivore::local_server {

namespace {
constexpr std::size_t kTokenLength = 64;
// The longest valid text has 5 + 1 + 64 + 1 = 71 bytes, so one read of this size holds it.
constexpr std::size_t kMaxContents = 128;

// Asks the open descriptor, not the path, so the answer holds for the very file that is then
// locked or read.
bool is_our_regular_file(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

std::optional<PublishedServer> parse(std::string_view text) {
    // "<port>\n<token>\n": a file caught while being written lacks the last line break.
    const auto first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    int port = 0;
    const auto digits = text.substr(0, first);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops at the first non-digit, so "80x" fails on `end`; "70000" parses but is out
    // of range, and an empty first line is an error.
    if (error != std::errc{} || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    const auto token = text.substr(first + 1);
    if (token.size() != kTokenLength + 1 || token.back() != '\n') return std::nullopt;
    return PublishedServer{port, std::string(token.substr(0, kTokenLength))};
}
}  // namespace

std::optional<PortFile> PortFile::acquire(const std::filesystem::path& path) {
    // No O_TRUNC: a running server's contents must survive until the lock is ours. O_CLOEXEC keeps
    // a program we start from inheriting the descriptor, and with it the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw_os_error("Cannot open the port file " + path.string());
    // The mode given to open counts only when the file is created; fchmod also narrows one that
    // already existed.
    if (!is_our_regular_file(fd) || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        throw OSError("The port file is not a private file of ours: " + path.string());
    }
    // A reader checking for staleness holds a shared lock for a moment: try a little longer
    // before concluding that another server holds the file.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // What a dead server left must not pass for this server until it publishes.
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                throw_os_error("Cannot write the port file");
            }
            return PortFile(fd);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        // 40 attempts 25 ms apart: about one second in all.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::close(fd);
    return std::nullopt;
}

// The source is left with -1; otherwise its destructor would close the descriptor and drop the
// lock.
PortFile::PortFile(PortFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PortFile::~PortFile() {
    if (fd_ >= 0) ::close(fd_);
}

void PortFile::publish(const PublishedServer& server) {
    const std::string text = fmt::format("{}\n{}\n", server.port, server.token);
    // Emptied first so that a shorter text leaves no tail of a longer one; a reader that comes in
    // between gets nothing from parse.
    if (::ftruncate(fd_, 0) != 0) throw_os_error("Cannot write the port file");
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        throw_os_error("Cannot write the port file");
    }
}

std::optional<PublishedServer> read_port_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which is rejected
    // just below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<PublishedServer> result;
    if (is_our_regular_file(fd)) {
        // A shared lock, so that two readers probing at once do not take each other for a server.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Nobody holds it: a dead server's file.
            ::flock(fd, LOCK_UN);
        } else if (errno == EWOULDBLOCK) {
            char buffer[kMaxContents];
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
            if (n > 0) result = parse(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    ::close(fd);
    return result;
}

std::string generate_token() {
    unsigned char bytes[kTokenLength / 2];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // May deliver fewer bytes than asked or be interrupted, hence the loop.
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error("Cannot generate a token");
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string token;
    token.reserve(kTokenLength);
    // Two digits even for small bytes (10 gives "0a"), so the length is the one parse expects.
    for (const unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

}  // namespace lexivore::local_server
