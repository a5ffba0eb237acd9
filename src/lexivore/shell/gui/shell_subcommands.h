// The `shell` subcommand (associations, for an installed copy) and `kill-other-instances`.
#pragma once

namespace lexivore::shell::gui {

void register_shell_subcommands();

}  // namespace lexivore::shell::gui
