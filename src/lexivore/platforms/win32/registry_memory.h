// The registry stand-in: five in-memory hives, optionally kept in a JSON file.
#pragma once

#include <filesystem>
#include <memory>

#include "lexivore/platforms/win32/registry_backend.h"

namespace lexivore::platforms::win32 {

class MemoryRegistry final : public RegistryBackend {
public:
    // With a file, every call first reads the hives from it (when it exists) and every change is
    // written back, so that child processes share one registry.
    explicit MemoryRegistry(std::filesystem::path file = {});
    ~MemoryRegistry() override;

    KeyHandle open_key(RegRoots root, std::string_view path, bool writable) override;
    KeyHandle create_key(RegRoots root, std::string_view path, bool writable) override;
    void close_key(KeyHandle key) noexcept override;
    void delete_key(RegRoots root, std::string_view path) override;
    RegValue query_value(KeyHandle key, std::string_view name) override;
    void set_value(KeyHandle key, std::string_view name, const RegValue& value) override;
    void delete_value(KeyHandle key, std::string_view name) override;
    std::optional<std::string> enum_key(KeyHandle key, std::size_t index) override;
    std::optional<std::pair<std::string, RegValue>> enum_value(KeyHandle key,
                                                              std::size_t index) override;
    RegKeyInfo query_info(KeyHandle key) override;

    // Makes deleting an existing key fail with access denied, as a key that another program
    // protects does.
    void set_delete_denied(RegRoots root, std::string_view path, bool denied);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lexivore::platforms::win32
