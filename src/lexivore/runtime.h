// How the running copy is packaged, and the facts computed once at start.
#pragma once

#include <filesystem>
#include <string_view>

namespace lexivore {

enum class PackagingMode { Source, Installed, Portable };

// argv[1] of a worker child process of this program (checked before any other parsing).
inline constexpr std::string_view kWorkerChildArgument = "--lexivore-worker-child";

// The running executable (from /proc/self/exe) and its folder.
const std::filesystem::path& executable_path();

// True when running as the packaged program, false from a build tree (the source marker).
bool is_frozen();
// The source root and staging folder named by the source marker (Source mode only).
const std::filesystem::path& source_root();
const std::filesystem::path& stage_path();

PackagingMode current_packaging_mode();
inline bool is_running_from_source() { return current_packaging_mode() == PackagingMode::Source; }
inline bool is_installed() { return current_packaging_mode() == PackagingMode::Installed; }
inline bool is_portable() { return current_packaging_mode() == PackagingMode::Portable; }

}  // namespace lexivore
