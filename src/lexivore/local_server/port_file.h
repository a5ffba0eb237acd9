// The file through which the local server publishes its port and token. The server creates it
// (0600, never through a link) and holds an exclusive lock on it for the whole life of the
// process, so the lock ends with the process however it ends; the file itself is never
// removed. A reader trusts the contents only while the file is locked: a lockable file is what
// a dead server left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lexivore::local_server {

struct PublishedServer {
    int port = 0;
    std::string token;
    bool operator==(const PublishedServer&) const = default;
};

class PortFile {
  public:
    // Opens or creates the file and takes its lock. Nothing when another process holds it;
    // OSError when the file cannot be opened (a link, another owner, not a regular file).
    static std::optional<PortFile> acquire(const std::filesystem::path& path);

    PortFile(PortFile&& other) noexcept;
    PortFile& operator=(PortFile&&) = delete;
    ~PortFile();

    // Replaces the contents with the port and the token.
    void publish(const PublishedServer& server);

  private:
    explicit PortFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The server published in the file, when a live server holds its lock.
std::optional<PublishedServer> read_port_file(const std::filesystem::path& path);

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string generate_token();

}  // namespace lexivore::local_server
