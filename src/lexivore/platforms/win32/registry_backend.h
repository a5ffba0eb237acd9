// The registry as the registry helper sees it: hives, value types and the few calls it makes.
// A Windows build implements RegistryBackend over the real API; elsewhere the in-memory
// stand-in (registry_memory.h) takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::platforms::win32 {

enum class RegRoots { LocalMachine, ClassesRoot, CurrentUser, CurrentConfig, Users };

// The registry's own type numbers.
enum class RegValueType : std::uint32_t {
    NONE = 0,           // REG_NONE
    STRING = 1,         // REG_SZ
    REG_EXPAND_SZ = 2,  // REG_EXPAND_SZ
    BYTES = 3,          // REG_BINARY
    INTEGER = 4,        // REG_DWORD
};

// Value data: nothing (NONE), a DWORD (INTEGER), text (STRING, REG_EXPAND_SZ) or bytes (BYTES,
// and NONE when it carries some).
using RegData = std::variant<std::monostate, std::uint32_t, std::string, std::vector<std::uint8_t>>;

struct RegValue {
    RegValueType type = RegValueType::NONE;
    RegData data;
    bool operator==(const RegValue&) const = default;
};

struct RegKeyInfo {
    std::size_t num_subkeys = 0;
    std::size_t num_values = 0;
};

// "HKEY_LOCAL_MACHINE" and so on.
std::string_view root_name(RegRoots root);

// A key or value that does not exist.
class RegistryNotFoundError : public OSError {
public:
    explicit RegistryNotFoundError(const std::string& message);
    const char* type_name() const noexcept override { return "RegistryNotFoundError"; }
};

// Throws ValueError when `data` is not of a kind `type` stores.
void check_value_data(RegValueType type, const RegData& data);

// Key and value names compare without regard to (ASCII) letter case.
char fold_key_char(char c);
bool same_key_name(std::string_view a, std::string_view b);
// The non-empty parts of a backslash-separated key path.
std::vector<std::string_view> split_key_path(std::string_view path);

using KeyHandle = std::uint64_t;

class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    // Opens an existing key (paths are backslash-separated, case-insensitive, "" is the hive);
    // RegistryNotFoundError when it does not exist.
    virtual KeyHandle open_key(RegRoots root, std::string_view path, bool writable) = 0;
    // Opens the key, creating it and any missing parents first.
    virtual KeyHandle create_key(RegRoots root, std::string_view path, bool writable) = 0;
    virtual void close_key(KeyHandle key) noexcept = 0;
    // Deletes a key that has no subkeys (OSError otherwise).
    virtual void delete_key(RegRoots root, std::string_view path) = 0;

    virtual RegValue query_value(KeyHandle key, std::string_view name) = 0;
    virtual void set_value(KeyHandle key, std::string_view name, const RegValue& value) = 0;
    virtual void delete_value(KeyHandle key, std::string_view name) = 0;

    // The child key or value at `index`, nullopt past the last one.
    virtual std::optional<std::string> enum_key(KeyHandle key, std::size_t index) = 0;
    virtual std::optional<std::pair<std::string, RegValue>> enum_value(KeyHandle key,
                                                                      std::size_t index) = 0;
    virtual RegKeyInfo query_info(KeyHandle key) = 0;
};

// The registry of this process: on Linux the in-memory stand-in, kept in the JSON file named by
// LEXIVORE_TEST_REGISTRY_FILE in test builds.
RegistryBackend& default_registry();

}  // namespace lexivore::platforms::win32
