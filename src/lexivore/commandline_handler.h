// The program's command line: root options and subcommands.
#pragma once

#include <optional>

namespace lexivore {

// Parses the command line. Returns an exit code when the process should end now (--help: 0,
// a usage error: 2), or nothing when start-up goes on.
std::optional<int> handle_app_commandline_args(int argc, char** argv);

}  // namespace lexivore
