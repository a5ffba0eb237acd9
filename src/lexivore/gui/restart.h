// Starting the program again, for example after a change that takes effect only at start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lexivore::gui {

// The arguments of the new process: ["--debug"], "launcher", "--restarted", then the document
// (base64 URI) or the null device, which opens nothing.
std::vector<std::string> restart_command_line(bool debug, const std::optional<std::string>& document);

// Starts a new, visible, detached process of the program with its current document (when
// `restore` and one is open, its position saved first; a failed save keeps the document) and
// then ends the main loop, so that this process exits with code 0 through the normal shutdown.
// When the new process cannot be started, the failure is logged and this one goes on.
// On the GUI thread.
void restart_application(bool debug = false, bool restore = true);

}  // namespace lexivore::gui
