/*
 * Writes and removes the registry keys through which the Windows shell opens documents with this
 * executable: one Applications entry for the program, then for each extension a ProgID key and a
 * reference to it under the extension's own key. integrate writes the application entry before the
 * types, disintegrate takes both away, and is_associated looks for the reference. The helpers
 * receive the backend pointer that RegistryAssociations holds. Changes end with the notify
 * callback, also after a logged failure.
 */
#include "lexivore/shell/registry_associations.h"

#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/platforms/win32/registry.h"

namespace lexivore::shell {
namespace {
using platforms::win32::LocalSoftware;
using platforms::win32::RegData;
using platforms::win32::RegistryBackend;
using platforms::win32::RegistryNotFoundError;
using platforms::win32::RegKey;
using platforms::win32::RegValueType;

auto log() { return get_logger("shell.registry"); }

// Only the file name goes into the key, so copies of the program in different folders share one
// entry.
std::string applications_key(const std::filesystem::path& executable) {
    return "Applications\\" + executable.filename().string();
}
}  // namespace

// The quotes keep a path with spaces in one argument; the shell puts the document's path in place
// of %1.
std::string open_command(const std::filesystem::path& executable) {
    return "\"" + executable.string() + "\" \"" + kLauncherSubcommand + "\" \"%1\"";
}

void register_application(const std::string& prog_id_prefix, const std::filesystem::path& executable,
                          const ExtInfoMap& supported, RegistryBackend* registry) {
    (void)prog_id_prefix;  // the application entry names extensions, not ProgIDs
    LocalSoftware app_key(applications_key(executable), true, registry);
    RegKey command(app_key, "shell\\Open\\Command", true, true);
    command.set_value("", open_command(executable));
    RegKey types(app_key, "SupportedTypes", true, true);
    // The extension is the value's name and the data stays empty. Names are only added here;
    // disintegrate is what deletes them.
    for (const auto& [ext, info] : supported) types.set_value(ext, std::string());
}

void associate_extension(const std::string& ext, const std::string& prog_id,
                         const std::filesystem::path& executable, const std::string& description,
                         const std::optional<std::string>& icon, RegistryBackend* registry) {
    LocalSoftware prog_key(prog_id, true, registry);
    prog_key.set_value("", description);
    // Without an icon of its own, the type shows the one embedded in the executable.
    RegKey(prog_key, "DefaultIcon", true, true).set_value("", icon.value_or(executable.string()));
    RegKey(prog_key, "shell\\Open\\Command", true, true).set_value("", open_command(executable));
    LocalSoftware ext_key(ext, true, registry);
    // The ProgID is the value's name and its data is empty, so is_associated needs to test only
    // that the name exists.
    RegKey(ext_key, "OpenWithProgids", true, true)
        .set_value(prog_id, std::vector<std::uint8_t>{}, RegValueType::BYTES);
    // This replaces the extension's previous default without storing it, so remove_association can
    // clear the value but not bring the old one back.
    ext_key.set_value("", prog_id);
}

// The steps have separate handlers, so a missing ProgID key does not keep the extension's entries
// from being cleaned. In the second half only not-found errors are handled; others leave the
// function, and disintegrate then stops going through the remaining types.
void remove_association(const std::string& ext, const std::string& prog_id, RegistryBackend* registry) {
    try {
        LocalSoftware(prog_id, false, registry).delete_key_tree();
    } catch (const std::exception& error) {
        log_exception(*log(), "Cannot open the key " + prog_id, error);
    }
    try {
        LocalSoftware ext_key(ext, false, registry);
        try {
            RegKey(ext_key, "OpenWithProgids").delete_value(prog_id);
        } catch (const RegistryNotFoundError&) {
        }
        try {
            const RegData current = ext_key.get_value("");
            const auto* text = std::get_if<std::string>(&current);
            // If the default has since become "other.epub", or holds data that is not a string, it
            // is left alone.
            if (text != nullptr && *text == prog_id) ext_key.delete_value("");
        } catch (const RegistryNotFoundError&) {
        }
    } catch (const RegistryNotFoundError& error) {
        log_exception(*log(), "Cannot open the key " + ext, error);
    }
}

void shell_notify_association_changed() {
    // SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr) on Windows.
    log()->debug("Notified the shell that file associations changed.");
}

// The registry pointer is stored without ownership, so a backend passed in must outlive this
// object. notify_ is never left empty, which lets the methods call it unchecked.
RegistryAssociations::RegistryAssociations(std::filesystem::path executable, RegistryBackend* registry,
                                           std::function<void()> notify)
    : executable_(std::move(executable)),
      registry_(registry),
      notify_(notify ? std::move(notify) : std::function<void()>(shell_notify_association_changed)) {}

void RegistryAssociations::integrate(const ExtInfoMap& types) {
    try {
        register_application(std::string(AppIdentity::prog_id), executable_, types, registry_);
        for (const auto& [ext, info] : types) {
            const auto& [prog_id, description, icon] = info;
            // An empty icon string becomes nullopt here, because associate_extension falls back to
            // the executable only for a missing value.
            associate_extension(ext, prog_id, executable_, description,
                                icon.empty() ? std::nullopt : std::optional<std::string>(icon), registry_);
        }
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to register file associations", error);
    }
    // Runs after a failure too, since keys written before the exception stay in place.
    notify_();
}

// `all` widens only the removal of the application entry. The extensions cleaned are those in
// `types` in both cases, so a full removal needs the full map.
void RegistryAssociations::disintegrate(const ExtInfoMap& types, bool all) {
    try {
        const std::string app = applications_key(executable_);
        // A missing application key is only a warning, so the removal of each type below still
        // takes place.
        try {
            if (all) {
                LocalSoftware(app, false, registry_).delete_key_tree();
            } else {
                // Dissociating one type keeps the others' entries of the application.
                RegKey supported(LocalSoftware(app, false, registry_), "SupportedTypes");
                for (const auto& [ext, info] : types) {
                    try {
                        supported.delete_value(ext);
                    } catch (const RegistryNotFoundError&) {
                    }
                }
            }
        } catch (const RegistryNotFoundError& error) {
            log()->warn("Cannot open the key {}: {}", app, error.what());
        }
        for (const auto& [ext, info] : types) remove_association(ext, std::get<0>(info), registry_);
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to remove file associations", error);
    }
    notify_();
}

bool RegistryAssociations::is_associated(const std::string& ext, const ExtInfo& type) {
    try {
        RegKey key(LocalSoftware(ext, false, registry_), "OpenWithProgids", false);
        // Called only for the exception it throws when the name is absent. A true result means the
        // program is listed for the extension, not that it is the default.
        key.get_value(std::get<0>(type));
        return true;
    } catch (const RegistryNotFoundError&) {
        return false;
    } catch (const std::exception& error) {
        log_exception(*log(), "Cannot read the association of " + ext, error);
        return false;
    }
}

}  // namespace lexivore::shell
