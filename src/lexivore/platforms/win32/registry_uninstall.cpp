/*
 * Decides whether the running folder is the installed one by reading the uninstall entry read-only
 * and comparing both paths after resolving them.
 */
#include "lexivore/platforms/win32/registry_uninstall.h"

#include <system_error>

#include "lexivore/identity.h"
#include "lexivore/platforms/win32/registry.h"

namespace lexivore::platforms::win32 {

namespace fs = std::filesystem;

namespace {
// Falls back to a purely textual clean-up when the file system lookup fails. A trailing separator
// is dropped, so "/opt/app/" equals "/opt/app", while a bare root stays whole.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    if (ec) out = p.lexically_normal();
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}
}  // namespace

bool is_registered_install(RegistryBackend& registry, const fs::path& exe_folder) {
    try {
        RegKey entry(RegRoots::LocalMachine,
                     std::string(kUninstallKeyPath) + "\\" + std::string(app.name), false, false,
                     &registry);
        const auto location = entry.get_value("InstallLocation");
        const auto* text = std::get_if<std::string>(&location);
        return text && !text->empty() && resolved(*text) == resolved(exe_folder);
    } catch (const OSError&) {
        return false;
    }
}

}  // namespace lexivore::platforms::win32
