// File associations in the per-user classes branch of the Windows registry (the stand-in on
// Linux, where tests exercise it).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "lexivore/shell/association_backend.h"

namespace lexivore::platforms::win32 {
class RegistryBackend;
}

namespace lexivore::shell {

// "\"PATH\" \"launcher\" \"%1\"".
std::string open_command(const std::filesystem::path& executable);

// Writes Applications\EXE: the open command and one SupportedTypes value per extension.
void register_application(const std::string& prog_id_prefix, const std::filesystem::path& executable,
                          const ExtInfoMap& supported,
                          platforms::win32::RegistryBackend* registry = nullptr);
// Writes one type's ProgID key, its OpenWithProgids value and the extension's default value.
void associate_extension(const std::string& ext, const std::string& prog_id,
                         const std::filesystem::path& executable, const std::string& description,
                         const std::optional<std::string>& icon,
                         platforms::win32::RegistryBackend* registry = nullptr);
// Removes one type's entries: the ProgID key, our OpenWithProgids value, and the extension's
// default value when it names our ProgID. Other programs' entries stay.
void remove_association(const std::string& ext, const std::string& prog_id,
                        platforms::win32::RegistryBackend* registry = nullptr);
// Tells the shell that associations changed (SHCNE_ASSOCCHANGED); the stand-in only logs it.
void shell_notify_association_changed();

class RegistryAssociations final : public AssociationBackend {
public:
    // `notify` defaults to shell_notify_association_changed.
    explicit RegistryAssociations(std::filesystem::path executable,
                                  platforms::win32::RegistryBackend* registry = nullptr,
                                  std::function<void()> notify = {});
    void integrate(const ExtInfoMap& types) override;
    void disintegrate(const ExtInfoMap& types, bool all) override;
    bool is_associated(const std::string& ext, const ExtInfo& type) override;

private:
    std::filesystem::path executable_;
    platforms::win32::RegistryBackend* registry_;
    std::function<void()> notify_;
};

}  // namespace lexivore::shell
