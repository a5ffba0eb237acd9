/*
 * Finds the installation's server through a port file whose name contains a digest of the
 * program's path. When no port is published, it starts the server as a separate process and polls
 * the same file until a port appears or time runs out.
 */
#include "lexivore/local_server/discovery.h"

#include <thread>

#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"
#include "lexivore/utils/hashing.h"

namespace lexivore::local_server {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("local_server");
    return *logger;
}

// The numeric address is the one the server binds; "localhost" could resolve to IPv6 first.
std::string netloc(int port) { return "http://127.0.0.1:" + std::to_string(port); }
}  // namespace

const std::string& SYS_EXECUTABLE_PATH_MD5_HASH() {
    static const std::string hash = [] {
        // A packaged program is identified by its executable, a build tree by its source folder,
        // so different test programs find the same server.
        const auto& identity = is_frozen() ? executable_path() : source_root();
        return utils::md5_hex(identity.string());
    }();
    return hash;
}

const std::string& LEXIVORE_LOCAL_SERVER_SHARED_MEMORY_NAME() {
    static const std::string name = "local_server.port." + SYS_EXECUTABLE_PATH_MD5_HASH();
    return name;
}

std::filesystem::path local_server_port_file() {
    return runtime_path(LEXIVORE_LOCAL_SERVER_SHARED_MEMORY_NAME());
}

std::optional<PublishedServer> get_published_server() {
    return read_port_file(local_server_port_file());
}

std::optional<int> get_local_server_port() {
    if (auto server = get_published_server()) return server->port;
    return std::nullopt;
}

std::string get_local_server_netloc(const DiscoveryOptions& options) {
    if (const auto port = get_local_server_port()) return netloc(*port);
    log().debug("Starting the local server.");
    // Several callers may get here at once and each start a process. Only the one that acquires
    // the port file publishes, so all of them end up polling for the same server.
    run_subcommand_in_a_new_process({"local_server"}, options.executable);
    // The steady clock keeps the wait right when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <= options.timeout) {
        if (const auto port = get_local_server_port()) return netloc(*port);
        std::this_thread::sleep_for(options.poll_interval);
    }
    throw platforms::TimeoutError("Server timed out. Failed to start the server.");
}

}  // namespace lexivore::local_server
