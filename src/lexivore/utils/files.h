// Walking folders, finding programs, replacing files whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lexivore::utils {

// Every file below `folder` (links to files included), depth first, each folder's entries in
// the order the file system lists them. Linked folders are entered, but never one already
// entered, so link loops end. Throws OSError when `folder` itself cannot be listed; a sub-folder
// that cannot be listed is logged and skipped.
std::vector<std::filesystem::path> recursively_iterdir(const std::filesystem::path& folder);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`: readers see the old file or the new one, never a part. An existing file keeps its
// permissions. On failure `path` is untouched, no temporary file is left, and OSError is raised.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// A regular file (or a link to one) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);
// The first executable regular file called `name` in the folders of PATH. Entries that are not
// absolute (an empty one means the current folder) are skipped: we never run a program from
// wherever we happen to be. Nothing for a name that is empty or holds a "/".
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace lexivore::utils
