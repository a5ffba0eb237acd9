#include "lexivore/local_server/local_server_subcommand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <thread>

#include "lexivore/errors.h"
#include "lexivore/local_server/discovery.h"
#include "lexivore/local_server/port_file.h"
#include "lexivore/local_server/router.h"
#include "lexivore/logger.h"
#include "lexivore/signals.h"
#include "lexivore/test_hooks.h"

namespace lexivore::local_server {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("local_server");
    return *logger;
}

class Socket {
  public:
    explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// 0 when bound, else errno.
int try_bind_ipv4(const Socket& socket, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                           : errno;
}

int try_bind_ipv6(const Socket& socket, int port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    return ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                           : errno;
}

std::optional<int> integer_hook(std::string_view name) {
    const auto value = test_hooks::variable(name);
    if (!value) return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc{} || end != value->data() + value->size() || number < 0)
        return std::nullopt;
    return number;
}

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int number) { stop_signal = number; }

const sigset_t& stop_signals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGHUP);
        return s;
    }();
    return set;
}

// Blocks the stop signals in this thread, and so in every thread it makes, while it lives: a
// request worker idle in a wait may be the thread a signal lands on, and some runtimes (the
// sanitizers') run its handler only when that thread next wakes.
class StopSignalsBlocked {
  public:
    StopSignalsBlocked() { pthread_sigmask(SIG_BLOCK, &stop_signals(), &previous_); }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// Waits for SIGTERM or SIGHUP, or for the router to stay idle with nothing open, then stops the
// server.
class Watchdog {
  public:
    Watchdog(httplib::Server& server, const Router& router, std::chrono::seconds idle_timeout)
        : thread_([this, &server, &router, idle_timeout] { watch(server, router, idle_timeout); }) {
    }
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

  private:
    void watch(httplib::Server& server, const Router& router, std::chrono::seconds idle_timeout) {
        // The stop signals are blocked in the threads the server makes, and taken here.
        pthread_sigmask(SIG_UNBLOCK, &stop_signals(), nullptr);
        while (!done_) {
            if (const int received = stop_signal; received != 0) {
                log().info("Stopping the local server on signal {}.", received);
                break;
            }
            if (std::chrono::steady_clock::now() - router.last_request() >= idle_timeout &&
                !router.is_busy()) {
                log().info("Stopping the idle local server.");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A stop before the server runs would be lost.
        while (!done_ && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};
}  // namespace

bool is_free_port(int port) {
    {
        const Socket socket(AF_INET);
        if (socket.fd() < 0 || try_bind_ipv4(socket, port) != 0) return false;
    }
    const Socket socket(AF_INET6);
    if (socket.fd() < 0) return true;
    const int error = try_bind_ipv6(socket, port);
    // A machine without IPv6 loopback cannot hand "localhost" to another program there.
    return error == 0 || error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

int find_free_port() {
    const Socket socket(AF_INET);
    if (socket.fd() < 0 || try_bind_ipv4(socket, 0) != 0) throw_os_error("Cannot find a free port");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw_os_error("Cannot find a free port");
    }
    return ntohs(address.sin_port);
}

ServerOptions server_options() {
    ServerOptions options;
    options.default_port = LEXIVORE_LOCAL_SERVER_DEFAULT_PORT;
    if (const auto port = integer_hook("LEXIVORE_TEST_LOCAL_SERVER_PORT"); port && *port <= 65535) {
        options.default_port = *port;
    }
    if (const auto seconds = integer_hook("LEXIVORE_TEST_LOCAL_SERVER_IDLE_SECONDS");
        seconds && *seconds > 0) {
        options.idle_timeout = std::chrono::seconds(*seconds);
    }
    return options;
}

void LocalServerSubcommand::add_arguments(SubcommandParser&) const {}

std::optional<int> LocalServerSubcommand::handle_commandline_args(
    const DefaultCommandlineArgumentNamespace&) const {
    if (const auto port = get_local_server_port()) {
        log().info("Local server is already running at port {}", *port);
        return 0;
    }
    log().info("Server is not running.");
    if (prepare_) prepare_();
    try {
        run_server();
    } catch (const std::exception& error) {
        // Usually another server won the race. Nothing was published; no message box for a
        // process the user never started.
        log_exception(log(), "The local server could not start", error);
        signals::app_shuttingdown.send();
        return 1;
    }
    signals::app_shuttingdown.send();
    return 0;
}

std::optional<int> LocalServerSubcommand::get_local_server_port() {
    return local_server::get_local_server_port();
}

void LocalServerSubcommand::run_server(const ServerOptions& options) {
    log().debug("Starting local server...");
    // A handler, not a blocked mask: threads made before this one would still take the
    // default action and end the process without its clean-up.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    // The lock first: of two servers starting at once, only the holder boots and publishes.
    auto port_file = PortFile::acquire(local_server_port_file());
    if (!port_file) throw RuntimeError("Another local server of this installation is running");

    const int server_port = options.default_port != 0 && is_free_port(options.default_port)
                                ? options.default_port
                                : find_free_port();
    log().debug("Choosing port {} to run at...", server_port);

    Router router({server_port, generate_token()});
    signals::local_server_booting.send(&router);

    httplib::Server server;
    router.install(server);
    if (!server.bind_to_port("127.0.0.1", server_port)) {
        throw OSError("Cannot listen on port " + std::to_string(server_port));
    }
    port_file->publish({server_port, router.identity().token});
    log().debug("Local server is running at: localhost:{}", server_port);
    {
        const StopSignalsBlocked blocked;
        Watchdog watchdog(server, router, options.idle_timeout);
        server.listen_after_bind();
    }
    log().info("The local server has stopped.");
}

}  // namespace lexivore::local_server
