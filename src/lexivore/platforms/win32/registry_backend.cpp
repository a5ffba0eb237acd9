/*
 * Holds the rules shared by a registry backend and its callers: hive names, which data fits which
 * value type, and how names and paths are read. The functions keep no state. MemoryRegistry builds
 * its lookups on them: split_key_path cuts a path into parts, and fold_key_char decides whether
 * two parts name the same key.
 */
#include "lexivore/platforms/win32/registry_backend.h"

#include <algorithm>
#include <cerrno>

namespace lexivore::platforms::win32 {

std::string_view root_name(RegRoots root) {
    switch (root) {
        case RegRoots::LocalMachine: return "HKEY_LOCAL_MACHINE";
        case RegRoots::ClassesRoot: return "HKEY_CLASSES_ROOT";
        case RegRoots::CurrentUser: return "HKEY_CURRENT_USER";
        case RegRoots::CurrentConfig: return "HKEY_CURRENT_CONFIG";
        case RegRoots::Users: return "HKEY_USERS";
    }
    return "HKEY_UNKNOWN";
}

RegistryNotFoundError::RegistryNotFoundError(const std::string& message)
    : OSError(message, ENOENT) {}

// A type number outside the enum matches no case, leaves `fits` false and is refused as well.
void check_value_data(RegValueType type, const RegData& data) {
    bool fits = false;
    switch (type) {
        case RegValueType::NONE:
            fits = std::holds_alternative<std::monostate>(data) ||
                   std::holds_alternative<std::vector<std::uint8_t>>(data);
            break;
        case RegValueType::INTEGER:
            fits = std::holds_alternative<std::uint32_t>(data);
            break;
        case RegValueType::STRING:
        case RegValueType::REG_EXPAND_SZ:
            fits = std::holds_alternative<std::string>(data);
            break;
        case RegValueType::BYTES:
            fits = std::holds_alternative<std::vector<std::uint8_t>>(data);
            break;
    }
    if (!fits) throw ValueError("The value data does not match its registry type");
}

char fold_key_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_key_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold_key_char(x) == fold_key_char(y);
           });
}

// The views point into the caller's characters, so they must not outlive `path`. Empty parts are
// dropped: `\A\\B` gives "A" and "B", and "" gives no parts, which stands for the hive itself.
std::vector<std::string_view> split_key_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = std::min(path.find('\\', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace lexivore::platforms::win32
