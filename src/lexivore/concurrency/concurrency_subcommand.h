// Starting this program again as a process of its own, with a subcommand: restarts, new windows,
// a document opened in a new instance, and later the local server and the bookshelf.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lexivore {

// Starts `executable` (by default the running program) with `args`, root options such as
// "--debug" first, then the subcommand and its arguments. Detached: a new session, standard
// streams on the null device, no shell. Answers its pid; OSError when it cannot be started.
pid_t run_subcommand_in_a_new_process(
    const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& executable = std::nullopt);

}  // namespace lexivore
