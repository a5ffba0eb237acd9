// The installer's uninstall registration, which tells an installed copy from a portable one.
#pragma once

#include <filesystem>
#include <string_view>

#include "lexivore/platforms/win32/registry_backend.h"

namespace lexivore::platforms::win32 {

inline constexpr std::string_view kUninstallKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Whether HKEY_LOCAL_MACHINE's uninstall entry of the program names `exe_folder` (both fully
// resolved) as its "InstallLocation". A missing or unreadable entry answers false.
bool is_registered_install(RegistryBackend& registry, const std::filesystem::path& exe_folder);

}  // namespace lexivore::platforms::win32
