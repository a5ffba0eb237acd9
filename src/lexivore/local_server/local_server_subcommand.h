// `lexivore local_server`: the one local HTTP server of this installation. It binds the loopback
// interface, lets the receivers of "local_server/booting" mount their routes on its Router,
// publishes its port and token only once its socket listens, and serves until it receives
// SIGTERM or SIGHUP, or has been idle with nothing open for a while (a session manager that
// keeps processes after log-off must not keep us for ever).
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "lexivore/command_line_args.h"

namespace lexivore::local_server {

// Whether a TCP socket can be bound to the port on 127.0.0.1 (and on [::1] where the machine
// has IPv6, so that "localhost" never reaches another program).
bool is_free_port(int port);
// A port the system assigns on 127.0.0.1.
int find_free_port();

struct ServerOptions {
    int default_port = 61073;
    std::chrono::seconds idle_timeout{30 * 60};
};
// The defaults, or those the test hooks LEXIVORE_TEST_LOCAL_SERVER_PORT (the port tried first;
// 0: any) and LEXIVORE_TEST_LOCAL_SERVER_IDLE_SECONDS set.
ServerOptions server_options();

class LocalServerSubcommand final : public BaseSubcommandHandler {
  public:
    // `prepare` readies this process as a local server (its kind's registrations) before it
    // boots; it does not run when another server already serves.
    explicit LocalServerSubcommand(std::function<void()> prepare = {})
        : prepare_(std::move(prepare)) {}

    std::string_view subcommand_name() const override { return "local_server"; }
    std::string_view class_name() const override { return "LocalServerSubcommand"; }
    void add_arguments(SubcommandParser& parser) const override;
    std::optional<int> handle_commandline_args(
        const DefaultCommandlineArgumentNamespace& args) const override;

    // Boots and serves; returns when serving ends. Raises when the port file is held by
    // another server or the port cannot be bound (nothing is published then); the subcommand
    // then logs the error and ends with code 1.
    static void run_server(const ServerOptions& options = server_options());
    static std::optional<int> get_local_server_port();
    static bool is_free_port(int port) { return local_server::is_free_port(port); }
    static int find_free_port() { return local_server::find_free_port(); }

  private:
    std::function<void()> prepare_;
};

}  // namespace lexivore::local_server
