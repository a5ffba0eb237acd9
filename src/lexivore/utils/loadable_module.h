// Modules of our own beside the program, loaded on first use: they hold what only some paths
// need and what brings many shared libraries with it (image codecs, the web view), so that
// processes that never take those paths (start-up, search and export children) do not pay for
// loading and relocating them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lexivore::utils {

// Where the modules are looked for, in order: "modules" beside the executable, then the
// build's module folder.
std::vector<std::filesystem::path> module_folders();

// The address of `symbol` in the module `name` (lib<name>.so), which is loaded once per
// process; RuntimeError when the module or the symbol cannot be found.
void* module_symbol(std::string_view name, const char* symbol);

// Whether the module was loaded in this process already.
bool module_loaded(std::string_view name);

}  // namespace lexivore::utils
