/*
 * Builds an argument vector with the program's path first and the caller's arguments unchanged
 * after it, then has it spawned detached and returns the pid.
 */
#include "lexivore/concurrency/concurrency_subcommand.h"

#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"

namespace lexivore {

pid_t run_subcommand_in_a_new_process(const std::vector<std::string>& args,
                                      const std::optional<std::filesystem::path>& executable) {
    std::vector<std::string> argv{executable.value_or(executable_path()).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platforms::spawn_detached(argv);
}

}  // namespace lexivore
