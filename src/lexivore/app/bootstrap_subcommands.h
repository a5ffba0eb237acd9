// The two subcommands that go on to the GUI: `launcher` opens a document once the window is
// shown, `benchmark` does the same and ends the process at the first page shown.
#pragma once

#include <string>

namespace lexivore {

void register_gui_start_subcommands();

// The launcher's receiver of "app/window_shown": a file path, a document URI or its base64 form
// opened in the main window. Anything else, and every document error, is logged and reported;
// the window stays. Nothing (an empty name, or the null device of a restart without a document)
// opens nothing, silently.
void open_launcher_document(const std::string& filename);

}  // namespace lexivore
