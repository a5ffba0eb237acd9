// The program's command line: the root option --debug and one optional subcommand.
#pragma once

#include <optional>

namespace lexivore {

// Sends "app/booting", parses the command line into `app.args` and, with a subcommand,
// configures the command-line log files and runs it: its exit code, or nothing to go on with
// the GUI. A usage error ends the process with 2 and --help with 0 (as ProcessExit).
std::optional<int> handle_app_commandline_args(int argc, char** argv);

}  // namespace lexivore
