// Finding the local server of this installation, and starting it when none runs. Every process
// of the same installation (the same executable, or the same source tree) shares one server;
// two copies of the program in different folders never talk to each other's server.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "lexivore/local_server/port_file.h"

namespace lexivore::local_server {

inline constexpr int LEXIVORE_LOCAL_SERVER_DEFAULT_PORT = 61073;
inline constexpr std::chrono::seconds SERVER_READY_TIMEOUT{120};

// MD5 of the running executable's path; from a build tree, of the source tree's folder, which
// the test programs and the program built from it share.
const std::string& SYS_EXECUTABLE_PATH_MD5_HASH();
// "local_server.port." followed by the digest: the port file's name in the runtime folder.
const std::string& LEXIVORE_LOCAL_SERVER_SHARED_MEMORY_NAME();
std::filesystem::path local_server_port_file();

// The running server's port and token; nothing when no live server has published them.
std::optional<PublishedServer> get_published_server();
std::optional<int> get_local_server_port();

struct DiscoveryOptions {
    std::chrono::milliseconds timeout = SERVER_READY_TIMEOUT;
    std::chrono::milliseconds poll_interval{1000};
    // The program to start as the server; nothing: the running one.
    std::optional<std::filesystem::path> executable;
};

// "http://127.0.0.1:<port>" (no trailing slash), starting the server first when none is
// published, and waiting for it. Blocks for up to the time-out: never call it on the GUI thread.
// platforms::TimeoutError "Server timed out. Failed to start the server." when no port came.
std::string get_local_server_netloc(const DiscoveryOptions& options = {});

}  // namespace lexivore::local_server
