// An object layer over the registry: an open key with its values and subkeys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/platforms/win32/registry_backend.h"

namespace lexivore::platforms::win32 {

// Keys that a deletion could not remove (deepest first); everything else is gone.
class RegistryDeleteError : public OSError {
public:
    explicit RegistryDeleteError(std::vector<std::string> remaining_keys);
    const std::vector<std::string>& remaining_keys() const noexcept { return remaining_; }
    const char* type_name() const noexcept override { return "RegistryDeleteError"; }

private:
    std::vector<std::string> remaining_;
};

class RegKey {
public:
    // Opens `path` below `root` (a missing key is created with `ensure_created`, else
    // RegistryNotFoundError). `backend` defaults to default_registry().
    RegKey(RegRoots root, std::string_view path, bool writable = true, bool ensure_created = false,
           RegistryBackend* backend = nullptr);
    // A key below `parent`, in the parent's hive and registry.
    RegKey(const RegKey& parent, std::string_view path, bool writable = true,
           bool ensure_created = false);
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    RegRoots root() const noexcept { return root_; }
    const std::string& path() const noexcept { return path_; }
    bool writable() const noexcept { return writable_; }
    bool ensure_created() const noexcept { return ensure_created_; }
    // "HKEY_CURRENT_USER\SOFTWARE\..." (the hive alone for its root key).
    std::string full_path() const;

    void close() noexcept;
    bool exists() const;
    std::size_t num_subkeys() const;
    std::size_t num_values() const;

    // The hive's root key, from which a key can be deleted.
    RegKey get_parent_key(bool writable = false) const;
    // Creates the key when missing and (re)opens it with this object's access.
    void create();
    RegKey create_subkey(std::string_view name) const;

    // The empty name is the key's default value; a missing value raises RegistryNotFoundError.
    RegData get_value(std::string_view name) const;
    void set_value(std::string_view name, const RegData& data,
                   RegValueType type = RegValueType::STRING);
    void delete_value(std::string_view name);

    // Whether `other` lies strictly below this key, in the same hive (letter case aside).
    bool is_subkey(const RegKey& other) const;
    // Deletes a subkey with all of its subkeys, depth first. Keys that fail to go do not stop
    // the others; they are reported together afterwards as RegistryDeleteError.
    void delete_subkey(std::string_view name);
    void delete_subkey(const RegKey& key);
    // Deletes this key with all of its subkeys (same errors as delete_subkey).
    void delete_key_tree();

    std::vector<RegKey> iter_subkeys(std::optional<bool> writable = std::nullopt) const;
    std::vector<std::pair<std::string, RegData>> iter_values() const;

private:
    KeyHandle handle() const;

    RegistryBackend* backend_;
    RegRoots root_;
    std::string path_;
    bool writable_;
    bool ensure_created_;
    KeyHandle handle_ = 0;
};

// A key of the per-user classes branch, HKEY_CURRENT_USER "SOFTWARE\Classes", read-write.
class LocalSoftware : public RegKey {
public:
    explicit LocalSoftware(std::string_view path, bool ensure_created = false,
                           RegistryBackend* backend = nullptr);
};

}  // namespace lexivore::platforms::win32
