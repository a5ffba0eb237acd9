// The speech settings: the `reading` and `speech` sections of the configuration, and voice
// profiles, named copies of `speech` in files of their own. While a profile is active every
// speech setting is read from and written to it instead of the configuration.
//
// A profile keeps only the keys that were set (a missing key reads as its default), so it sits
// on the INI layer and the spec, not on a ConfigProvider, which fills in every default and
// resets the whole file on one bad value. A bad value in a profile reads as its default, is
// logged, and the file is left as it is until the profile is changed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lexivore/config/config_provider.h"
#include "lexivore/config/config_spec.h"
#include "lexivore/config/ini_codec.h"
#include "lexivore/speechdriver/speech_engine.h"

namespace lexivore::speechdriver {

inline constexpr int PARAGRAPH_PAUSE_MAX = 5000;
inline constexpr int END_OF_PAGE_PAUSE_MAX = 7000;
inline constexpr int END_OF_SECTION_PAUSE_MAX = 9000;

// The sections `reading` (8 keys) and `speech` (9 keys), and the same as spec text.
const config::ConfigSpec& tts_config_spec();
std::string tts_config_spec_text();
// A profile file's `speech` section; above it the file holds one key, `name` (a text, "").
const config::ConfigSpec& voice_profile_spec();
// "<UUID version 5 of the name in the X.500 namespace>.ini".
std::string voice_profile_file_name(std::string_view profile_name);

class VoiceProfile {
  public:
    // Reads the file (an empty file when it does not exist). IniParseError when it is not INI,
    // ValueError when it is not UTF-8.
    static std::shared_ptr<VoiceProfile> load(const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }
    std::string name() const;
    void set_name(const std::string& name);

    // A `speech` key: its value when set and valid, else its default. KeyError for other keys.
    config::Value get(std::string_view key) const;
    bool is_set(std::string_view key) const;
    // ValueError when the value does not fit the key.
    void set(std::string_view key, const config::Value& value);
    // Every `speech` key back to its default (none is kept in the file).
    void restore_defaults();

    bool modified() const { return modified_; }
    // Replaces the file whole (OSError when the folder cannot be written).
    void write();
    std::string serialize() const { return config::write_ini(doc_); }

  private:
    explicit VoiceProfile(std::filesystem::path file) : file_(std::move(file)) {}
    config::IniSection& section(const std::string& name);
    const config::IniSection* find_section(std::string_view name) const;

    std::filesystem::path file_;
    config::IniDocument doc_;
    bool modified_ = false;
};

class TTSConfigManager;

// The seam through which a settings page (bound to a ConfigProvider) edits a profile: `config`
// is an in-memory provider holding the profile's `speech` values (never written to disk);
// `commit` copies every key into the profile and writes it.
class VoiceProfileEditor {
  public:
    std::shared_ptr<config::ConfigProvider> config() const { return config_; }
    void commit();

  private:
    friend class TTSConfigManager;
    VoiceProfileEditor(std::shared_ptr<VoiceProfile> profile,
                       std::shared_ptr<config::ConfigProvider> config)
        : profile_(std::move(profile)), config_(std::move(config)) {}
    std::shared_ptr<VoiceProfile> profile_;
    std::shared_ptr<config::ConfigProvider> config_;
};

// Used from the GUI thread.
class TTSConfigManager {
  public:
    // The folder defaults to "voice_profiles" in the configuration folder. A folder that does
    // not exist yet is created and given the three built-in profiles.
    explicit TTSConfigManager(std::shared_ptr<config::ConfigProvider> config,
                              std::optional<std::filesystem::path> profiles_folder = std::nullopt);

    const std::filesystem::path& profiles_folder() const { return folder_; }
    const std::map<std::string, std::shared_ptr<VoiceProfile>>& profiles() const {
        return profiles_;
    }

    // Reloads every ".ini" file of the folder, in name order (a later file of the same profile
    // name wins); files that cannot be read are logged and skipped.
    void refresh_voice_profiles();
    // ValueError "A profile with the name {name} already exists."; OSError when the file cannot
    // be written. The new profile is listed after the next refresh.
    std::shared_ptr<VoiceProfile> create_voice_profile(const std::string& name);
    std::shared_ptr<VoiceProfile> load_voice_profile(const std::filesystem::path& file);
    // ValueError "Profile {name} does not exists."; deletes the file and drops the entry.
    void delete_voice_profile(const std::string& name);

    std::shared_ptr<VoiceProfile> active_profile() const { return active_; }
    // A loaded profile or none.
    void set_active_profile(std::shared_ptr<VoiceProfile> profile) { active_ = std::move(profile); }

    // A `speech` key, from the active profile, else from the configuration (read every time).
    config::Value operator[](std::string_view key) const { return get(key); }
    config::Value get(std::string_view key) const;
    template <class T>
    T get(std::string_view key) const;
    void set(std::string_view key, const config::Value& value);
    // What engines are configured with.
    EngineConfig engine_config() const;

    // Every `speech` key of what the manager fronts back to its default.
    void restore_defaults();
    // Writes every changed profile, then the configuration.
    void save();

    // An editor over a loaded profile; KeyError when there is none of that name.
    VoiceProfileEditor edit_voice_profile(const std::string& name) const;

  private:
    std::shared_ptr<config::ConfigProvider> config_;
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<VoiceProfile>> profiles_;
    std::shared_ptr<VoiceProfile> active_;
};

template <class T>
T TTSConfigManager::get(std::string_view key) const {
    const config::Value v = get(key);
    using Stored =
        std::conditional_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, std::int64_t, T>;
    const auto* typed = std::get_if<Stored>(&v);
    if (typed == nullptr)
        throw ValueError("The setting speech." + std::string(key) + " has another type");
    return static_cast<T>(*typed);
}

}  // namespace lexivore::speechdriver
