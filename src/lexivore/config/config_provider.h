// The user's settings: one INI file validated against the spec, one object per process.
//
// Code reads a value by section and key each time it needs it and never keeps it across a
// change; to change one it assigns it and calls `save`. Every operation is safe from any thread.
// Saving writes a temporary file beside the configuration file and renames it over, so the file
// is always whole. A read-only object (worker processes) never writes or deletes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lexivore/config/config_spec.h"
#include "lexivore/errors.h"

namespace lexivore::config {

enum class ConfigAccess { ReadWrite, ReadOnly };

// "lexivore.ini" in the configuration folder.
std::filesystem::path default_config_file();

class ConfigProvider;

// `conf["section"]["key"]`: reads and assigns through the provider's lock.
class ValueRef {
public:
    ValueRef(ConfigProvider& provider, std::string section, std::string key)
        : provider_(provider), section_(std::move(section)), key_(std::move(key)) {}
    Value get() const;
    template <class T>
    T as() const;
    operator Value() const { return get(); }  // NOLINT(google-explicit-constructor)
    ValueRef& operator=(Value value);
    ValueRef& operator=(const char* text) { return *this = Value(std::string(text)); }
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    ValueRef& operator=(T number) {
        return *this = Value(static_cast<std::int64_t>(number));
    }

private:
    ConfigProvider& provider_;
    std::string section_;
    std::string key_;
};

class SectionRef {
public:
    SectionRef(ConfigProvider& provider, std::string section)
        : provider_(provider), section_(std::move(section)) {}
    ValueRef operator[](std::string_view key) const {
        return ValueRef(provider_, section_, std::string(key));
    }
    std::vector<std::string> keys() const;

private:
    ConfigProvider& provider_;
    std::string section_;
};

class ConfigProvider {
public:
    // Loads and validates the file (see validate_and_write); never throws for a bad file.
    explicit ConfigProvider(std::filesystem::path config_file = default_config_file(),
                            ConfigAccess access = ConfigAccess::ReadWrite,
                            ConfigSpec spec = base_spec());
    ConfigProvider(const ConfigProvider&) = delete;
    ConfigProvider& operator=(const ConfigProvider&) = delete;

    const std::filesystem::path& config_file() const { return config_file_; }
    ConfigAccess access() const { return access_; }
    ConfigSpec spec() const;
    // Puts a service's sections into the spec (replacing sections of the same name); call
    // validate_and_write afterwards.
    void merge_spec(const ConfigSpec& sections);

    // Re-reads the file and validates it against the spec. Missing keys get their defaults. A
    // file that cannot be read as INI is kept as "<file>.bak", deleted and recreated. Any bad
    // value resets every key the spec knows to its default (the old file kept as "<file>.bak").
    // Keys and sections the spec does not know stay as they were. Values assigned but not
    // saved are lost. Write failures are logged, never thrown.
    void validate_and_write();

    // Writes the whole configuration; OSError when the file cannot be replaced (it is then
    // left as it was). Does nothing for a read-only object.
    void save();
    // Every key the spec knows back to its default, in memory only.
    void restore_defaults();

    // KeyError for a missing key. Keys the spec does not know hold their text.
    Value get(std::string_view section, std::string_view key) const;
    template <class T>
    T get(std::string_view section, std::string_view key) const;
    bool contains(std::string_view section, std::string_view key) const;
    // Changes a value in memory. A key the spec knows takes only its type within its limits
    // (ValueError otherwise), so a bad assignment can never reset the whole file later.
    void set(std::string_view section, std::string_view key, Value value);

    std::vector<std::string> section_names() const;
    std::vector<std::string> keys(std::string_view section) const;
    SectionRef operator[](std::string_view section) { return SectionRef(*this, std::string(section)); }

    // The file's text as `save` would write it.
    std::string serialize() const;

private:
    struct Entry {
        std::string key;
        Value value;
        std::optional<std::string> raw;  // as read, for keys the spec does not know
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    Section* find_section(std::string_view name);
    const Section* find_section(std::string_view name) const;
    // Adds the known keys that are missing (with their defaults); calls `on_present` for the
    // others.
    void visit_known_keys(
        const std::function<void(const std::string&, const KeySpec&, Entry&)>& on_present);
    void restore_defaults_locked();
    std::string serialize_locked() const;
    void write_locked(const std::string& text);
    void back_up(const std::string& bytes) const;

    const std::filesystem::path config_file_;
    const ConfigAccess access_;
    mutable std::shared_mutex mutex_;
    std::mutex save_mutex_;  // orders whole saves, so the last one asked for is the last written
    ConfigSpec spec_;
    std::vector<Section> sections_;
};

template <class T>
T ConfigProvider::get(std::string_view section, std::string_view key) const {
    const Value v = get(section, key);
    using Stored = std::conditional_t<std::is_integral_v<T> && !std::is_same_v<T, bool>,
                                      std::int64_t, T>;
    const auto* typed = std::get_if<Stored>(&v);
    if (typed == nullptr) {
        throw ValueError("The setting " + std::string(section) + "." + std::string(key) +
                         " has another type");
    }
    return static_cast<T>(*typed);
}

template <class T>
T ValueRef::as() const {
    return provider_.get<T>(section_, key_);
}

// The process's configuration: none until setup_config.
std::shared_ptr<ConfigProvider> conf();
// Creates the process's configuration from the configuration folder and makes it `conf`.
std::shared_ptr<ConfigProvider> setup_config(ConfigAccess access = ConfigAccess::ReadWrite);
// Makes an existing object `conf` (tests, or none to drop it).
void set_conf(std::shared_ptr<ConfigProvider> provider);
// Saves `conf`; nothing when there is none. A failure is logged and answered false.
bool save();

// A setting, or `fallback` when the key is missing or holds another type (text fallbacks are
// std::string).
template <class T>
T get_or(const ConfigProvider& provider, std::string_view section, std::string_view key,
         T fallback) {
    static_assert(!std::is_pointer_v<T>, "a text fallback is a std::string");
    try {
        return provider.get<T>(section, key);
    } catch (const LexivoreError&) {
        return fallback;
    }
}

// The same from `conf`; `fallback` as well while there is none.
template <class T>
T get_or(std::string_view section, std::string_view key, T fallback) {
    const auto provider = conf();
    return provider ? get_or(*provider, section, key, std::move(fallback)) : fallback;
}

}  // namespace lexivore::config
