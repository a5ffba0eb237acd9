// Walking folders.
#pragma once

#include <filesystem>
#include <vector>

namespace lexivore::utils {

// Every file below `folder` (links to files included), depth first, each folder's entries in
// the order the file system lists them. Linked folders are entered, but never one already
// entered, so link loops end. Throws OSError when `folder` itself cannot be listed; a sub-folder
// that cannot be listed is logged and skipped.
std::vector<std::filesystem::path> recursively_iterdir(const std::filesystem::path& folder);

}  // namespace lexivore::utils
