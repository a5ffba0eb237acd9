// CLI11 is included in this file only: it costs many seconds per translation unit.
#include "lexivore/commandline_handler.h"

#include <CLI/CLI.hpp>

#include "lexivore/identity.h"

namespace lexivore {

std::optional<int> handle_app_commandline_args(int argc, char** argv) {
    CLI::App cli{std::string(app.display_name) + " - an accessible document reader",
                 std::string(app.name)};
    bool debug = false;
    cli.add_flag("--debug", debug, "Run in debug mode");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        cli.exit(e);
        return 2;
    }
    app.debug = app.debug || debug;
    return std::nullopt;
}

}  // namespace lexivore
