// How the running copy is packaged, and the facts computed once at start.
#pragma once

#include <filesystem>
#include <string_view>

#include "lexivore/platforms/platform.h"

namespace lexivore {

namespace platforms::win32 {
class RegistryBackend;
}

enum class PackagingMode { Source, Installed, Portable };

// argv[1] of a worker child process of this program (checked before any other parsing).
inline constexpr std::string_view kWorkerChildArgument = "--lexivore-worker-child";

// A file of this name beside a packaged executable makes the copy portable on Linux, where no
// installer registration exists to tell.
inline constexpr std::string_view kPortableMarker = "portable";

inline constexpr std::string_view PLATFORM = platforms::PLATFORM;

// The running executable (from /proc/self/exe) and its folder.
const std::filesystem::path& executable_path();

// True when running as the packaged program, false from a build tree (the source marker).
bool is_frozen();
// The source root and staging folder named by the source marker (Source mode only).
const std::filesystem::path& source_root();
const std::filesystem::path& stage_path();

// The packaging mode from its inputs. A packaged copy is portable when the marker file is
// present or, given a registry, when the installer's uninstall entry does not name `exe_folder`
// as its install location.
PackagingMode decide_packaging_mode(bool is_frozen, platforms::win32::RegistryBackend* registry,
                                    const std::filesystem::path& exe_folder,
                                    bool portable_marker_present);

// Each computed once, on first use.
bool is_running_portable();
PackagingMode current_packaging_mode();
inline bool is_running_from_source() { return current_packaging_mode() == PackagingMode::Source; }
inline bool is_installed() { return current_packaging_mode() == PackagingMode::Installed; }
inline bool is_portable() { return current_packaging_mode() == PackagingMode::Portable; }
// False when the platform cannot tell.
bool is_high_contrast_active();
// False in worker children of this program.
bool is_in_main_process();

// Whether a NUL-separated command line (as /proc/<pid>/cmdline holds it) is not a worker child's.
bool is_main_process_cmdline(std::string_view cmdline);

}  // namespace lexivore
