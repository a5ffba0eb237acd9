/*
 * Keeps the speech settings in two places: the application's configuration and named voice
 * profiles, each an INI file in one folder. The manager loads that folder into a map by profile
 * name and sends reads and writes to the active profile, or to the configuration when none is
 * active. One spec text defines the keys, defaults and ranges for both, and values are checked
 * against it on the way in and out. Changes stay in memory until a write or save, and an editor
 * works on a separate copy until its commit.
 */
#include "lexivore/speechdriver/tts_config.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver {

namespace fs = std::filesystem;

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.tts_config");
    return *logger;
}

// For rate, pitch and volume -1 means "not chosen": BaseSpeechEngine::configure replaces it with
// the engine class's default, so the minimum must stay at -1. The key list also decides what a
// profile editor copies and what restoring defaults touches; a key added here joins both.
constexpr std::string_view kSpeechSection = R"([speech]
engine = string(default="espeakng")
voice = string(default="")
rate = integer(default=-1, min=-1, max=100)
pitch = integer(default=-1, min=-1, max=100)
volume = integer(default=-1, min=-1, max=100)
sentence_pause = integer(default=0, min=0, max=5000)
paragraph_pause = integer(default=300, min=0, max=5000)
end_of_page_pause = integer(default=500, min=0, max=7000)
end_of_section_pause = integer(default=900, min=0, max=9000)
)";

// Must end in a line break, because the speech section's header is appended directly after it.
constexpr std::string_view kReadingSection = R"([reading]
reading_mode = integer(default=0, min=0, max=2)
start_reading_from = integer(default=0, min=0, max=1)
speak_page_number = boolean(default=False)
highlight_spoken_text = boolean(default=True)
select_spoken_text = boolean(default=False)
notify_on_section_end = boolean(default=True)
ask_to_switch_voice_to_current_book_language = boolean(default=True)
enable_global_media_keys = boolean(default=False)
)";

// The dereference relies on kSpeechSection opening with the header of that name; the two must
// change together.
const config::SectionSpec& speech_spec() { return *voice_profile_spec().find("speech"); }

const config::KeySpec& speech_key(std::string_view key) {
    const auto* spec = speech_spec().find(key);
    if (spec == nullptr) throw KeyError("speech." + std::string(key));
    return *spec;
}

// The numbers are all plain ints in positional order, so swapped columns would still compile. Each
// must lie in its key's range in kSpeechSection, or set refuses it and that profile keeps the
// defaults for the remaining values. Voice, pitch and volume are not covered and stay unset.
struct BuiltinProfile {
    const char* name;
    int rate, sentence_pause, paragraph_pause, end_of_page_pause, end_of_section_pause;
};
const BuiltinProfile kBuiltins[] = {
    {wxTRANSLATE("Human-like"), 60, 250, 500, 700, 900},
    {wxTRANSLATE("Deep Reading"), 60, 400, 800, 1000, 2500},
    {wxTRANSLATE("Express"), 65, 0, 300, 500, 700},
};

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw OSError("Cannot read " + file.string(), errno);
    std::ostringstream out;
    // For an empty file this sets failbit on the output stream, but str() still gives the empty
    // string wanted here; newly created profiles start out empty.
    out << in.rdbuf();
    return out.str();
}
}  // namespace

std::string tts_config_spec_text() { return std::string(kReadingSection) + std::string(kSpeechSection); }

const config::ConfigSpec& tts_config_spec() {
    static const config::ConfigSpec spec =
        config::ConfigSpec::parse(std::string(kReadingSection) + std::string(kSpeechSection));
    return spec;
}

const config::ConfigSpec& voice_profile_spec() {
    static const config::ConfigSpec spec = config::ConfigSpec::parse(std::string(kSpeechSection));
    return spec;
}

// A name-based SHA-1 UUID: the same name gives the same file on every run, and characters a file
// name cannot hold do no harm. The text is 36 characters, plus the terminator that makes the
// buffer 37.
std::string voice_profile_file_name(std::string_view profile_name) {
    uuid_t out;
    const uuid_t* ns = uuid_get_template("x500");
    uuid_generate_sha1(out, *ns, profile_name.data(), profile_name.size());
    char text[37];
    uuid_unparse_lower(out, text);
    return std::string(text) + ".ini";
}

// ---- VoiceProfile ----

std::shared_ptr<VoiceProfile> VoiceProfile::load(const fs::path& file) {
    std::shared_ptr<VoiceProfile> profile(new VoiceProfile(file));
    std::error_code ec;
    // Loading has a side effect: a missing file is created empty at once, and the profile then
    // reads as all defaults.
    if (!fs::exists(file, ec)) {
        utils::write_file_atomically(file, "");
        return profile;
    }
    const std::string bytes = read_bytes(file);
    if (!utils::is_valid_utf8(bytes)) {
        throw ValueError("The voice profile " + file.string() + " is not UTF-8 text");
    }
    profile->doc_ = config::parse_ini(bytes);
    if (const auto* speech = profile->find_section("speech")) {
        for (const auto& entry : speech->entries) {
            const auto* spec = speech_spec().find(entry.key);
            // A bad value is reported but its raw text stays in the document; get supplies the
            // default each time. Keys the spec does not know are passed over.
            if (spec != nullptr && !spec->convert(entry.raw)) {
                log().warn("The voice profile {} has a bad value for {}: its default is used",
                           file.string(), entry.key);
            }
        }
    }
    return profile;
}

const config::IniSection* VoiceProfile::find_section(std::string_view name) const {
    for (const auto& s : doc_.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Finds the section or adds it, without touching modified_; the callers set that when they add an
// entry. Adding a section may move the others, so do not hold an earlier reference across a call
// that can add one.
config::IniSection& VoiceProfile::section(const std::string& name) {
    for (auto& s : doc_.sections) {
        if (s.name == name) return s;
    }
    // The top-level keys come before every section.
    if (name.empty()) return *doc_.sections.insert(doc_.sections.begin(), {name, {}});
    return doc_.sections.emplace_back(config::IniSection{name, {}});
}

std::string VoiceProfile::name() const {
    if (const auto* top = find_section("")) {
        for (const auto& e : top->entries) {
            // An undecodable name reads as empty, just like a missing one, so such profiles share
            // the empty key in the manager's map.
            if (e.key == "name") return config::decode_text(e.raw).value_or("");
        }
    }
    return {};
}

void VoiceProfile::set_name(const std::string& name) {
    auto& top = section("");
    const std::string raw = config::encode_text(name);
    for (auto& e : top.entries) {
        if (e.key == "name") {
            // Compares the encoded texts, so setting an unchanged name does not make save rewrite
            // the file.
            if (e.raw != raw) modified_ = true;
            e.raw = raw;
            return;
        }
    }
    top.entries.push_back({"name", raw});
    modified_ = true;
}

// The first entry with the key decides; if its text does not convert, later duplicates are not
// tried and the default applies. For rate that is -1, which configure turns into the engine's own
// default. An unknown key raises KeyError even if the file has it.
config::Value VoiceProfile::get(std::string_view key) const {
    const auto& spec = speech_key(key);
    if (const auto* speech = find_section("speech")) {
        for (const auto& e : speech->entries) {
            if (e.key == key) {
                if (auto v = spec.convert(e.raw)) return *v;
                break;
            }
        }
    }
    return spec.default_value;
}

// Tells whether the key is present, not whether its value is usable: it can be true while get
// returns the default.
bool VoiceProfile::is_set(std::string_view key) const {
    if (const auto* speech = find_section("speech")) {
        for (const auto& e : speech->entries) {
            if (e.key == key) return true;
        }
    }
    return false;
}

void VoiceProfile::set(std::string_view key, const config::Value& value) {
    const auto& spec = speech_key(key);
    // Checked before the section is looked up, so a refused value leaves the document as it was.
    const auto accepted = spec.accept(value);
    if (!accepted) {
        throw ValueError("The value does not fit the setting speech." + std::string(key));
    }
    const std::string raw = config::encode_value(*accepted);
    auto& speech = section("speech");
    for (auto& e : speech.entries) {
        if (e.key == key) {
            if (e.raw != raw) modified_ = true;
            e.raw = raw;
            return;
        }
    }
    speech.entries.push_back({std::string(key), raw});
    modified_ = true;
}

// Removes the known entries instead of writing defaults, so is_set turns false for them. Other
// keys in the section and the profile's name survive.
void VoiceProfile::restore_defaults() {
    for (auto& s : doc_.sections) {
        if (s.name != "speech") continue;
        const auto before = s.entries.size();
        std::erase_if(s.entries, [](const config::IniEntry& e) {
            return speech_spec().find(e.key) != nullptr;
        });
        if (s.entries.size() != before) modified_ = true;
    }
}

void VoiceProfile::write() {
    utils::write_file_atomically(file_, serialize());
    // Cleared only after the write succeeded; if it throws, the profile stays modified and the
    // next save tries again.
    modified_ = false;
}

// ---- VoiceProfileEditor ----

void VoiceProfileEditor::commit() {
    // Sets every speech key, changed or not, so after a commit is_set is true for all of them. The
    // file is written once, after the last key.
    for (const auto& key : speech_spec().keys) {
        profile_->set(key.key, config_->get("speech", key.key));
    }
    profile_->write();
}

// ---- TTSConfigManager ----

TTSConfigManager::TTSConfigManager(std::shared_ptr<config::ConfigProvider> config,
                                   std::optional<fs::path> profiles_folder)
    : config_(std::move(config)),
      folder_(profiles_folder ? *profiles_folder : config_path() / "voice_profiles") {
    std::error_code ec;
    // The built-in profiles are made only along with the folder, so ones the user deletes do not
    // return. Their names are translated at that moment and stay in that language.
    if (!fs::exists(folder_, ec)) {
        fs::create_directories(folder_, ec);
        if (ec) {
            log().error("Cannot create the voice profile folder {}: {}", folder_.string(),
                        ec.message());
        } else {
            for (const auto& b : kBuiltins) {
                try {
                    auto profile = create_voice_profile(_(b.name));
                    profile->set("rate", std::int64_t{b.rate});
                    profile->set("sentence_pause", std::int64_t{b.sentence_pause});
                    profile->set("paragraph_pause", std::int64_t{b.paragraph_pause});
                    profile->set("end_of_page_pause", std::int64_t{b.end_of_page_pause});
                    profile->set("end_of_section_pause", std::int64_t{b.end_of_section_pause});
                    profile->write();
                } catch (const std::exception& e) {
                    log().error("Cannot write the voice profile {}: {}", b.name, e.what());
                }
            }
        }
    }
    // Needed even after the built-ins were made, since create_voice_profile does not enter its
    // result in the map.
    refresh_voice_profiles();
}

void TTSConfigManager::refresh_voice_profiles() {
    // Everything is read anew from disk, so unsaved changes in the old objects do not reach the
    // new ones. Pointers handed out earlier stay valid but no longer belong to the map.
    profiles_.clear();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".ini" && it->is_regular_file(type_ec))
            files.push_back(it->path());
    }
    if (ec) log().error("Cannot list the voice profiles in {}: {}", folder_.string(), ec.message());
    // Directory order is unspecified; sorting makes the outcome of a name clash repeatable, with
    // the last path winning.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        try {
            auto profile = load_voice_profile(file);
            const std::string name = profile->name();
            if (profiles_.count(name) != 0) {
                log().warn("Two voice profiles are named {}; {} is used", name,
                           file.filename().string());
            }
            profiles_[name] = std::move(profile);
        } catch (const std::exception& e) {
            log().warn("The voice profile {} is skipped: {}", file.string(), e.what());
        }
    }
    // Matched by file, because the name inside it may have changed. A profile that was skipped as
    // unreadable or displaced by a namesake is not in the map, so it stops being active too.
    if (active_) {
        // The active profile follows its reloaded copy, or ends when its file is gone.
        const auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) {
            return p.second->file() == active_->file();
        });
        active_ = it == profiles_.end() ? nullptr : it->second;
    }
}

std::shared_ptr<VoiceProfile> TTSConfigManager::create_voice_profile(const std::string& name) {
    if (profiles_.count(name) != 0) {
        throw ValueError("A profile with the name " + name + " already exists.");
    }
    // Picks up a file that already bears the derived name, keeping its settings, or creates one.
    // The result is not added to profiles_; it appears there after refresh_voice_profiles.
    auto profile = load_voice_profile(folder_ / voice_profile_file_name(name));
    profile->set_name(name);
    profile->write();
    return profile;
}

std::shared_ptr<VoiceProfile> TTSConfigManager::load_voice_profile(const fs::path& file) {
    return VoiceProfile::load(file);
}

void TTSConfigManager::delete_voice_profile(const std::string& name) {
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) throw ValueError("Profile " + name + " does not exists.");
    std::error_code ec;
    // The file goes first: if that fails, the map and the active profile are unchanged. A file
    // that is already gone is no error, and the entry is still dropped.
    fs::remove(it->second->file(), ec);
    if (ec)
        throw OSError("Cannot delete " + it->second->file().string() + ": " + ec.message(),
                      ec.value());
    // Has to precede the erase, which invalidates the iterator. With no active profile, get and
    // set work on the configuration again.
    if (active_ == it->second) active_.reset();
    profiles_.erase(it);
}

config::Value TTSConfigManager::get(std::string_view key) const {
    if (active_) return active_->get(key);
    return config_->get("speech", key);
}

void TTSConfigManager::set(std::string_view key, const config::Value& value) {
    if (active_) {
        active_->set(key, value);
    } else {
        config_->set("speech", key, value);
    }
}

EngineConfig TTSConfigManager::engine_config() const {
    return EngineConfig{
        .voice = get<std::string>("voice"),
        .rate = get<int>("rate"),
        .pitch = get<int>("pitch"),
        .volume = get<int>("volume"),
    };
}

// With an active profile only that profile is reset, by dropping its entries; otherwise the
// configuration is given each default explicitly.
void TTSConfigManager::restore_defaults() {
    if (active_) {
        active_->restore_defaults();
        return;
    }
    for (const auto& key : speech_spec().keys) config_->set("speech", key.key, key.default_value);
}

void TTSConfigManager::save() {
    for (const auto& [name, profile] : profiles_) {
        if (profile->modified()) profile->write();
    }
    // Covers an active profile that is not in the map, such as one just created. One written in
    // the loop is no longer modified, so it is not written twice.
    if (active_ && active_->modified()) active_->write();
    config_->save();
}

// The copy receives the effective values, defaults included, and the profile is untouched until
// commit. The editor shares the profile object with the map, so a commit shows at once to whoever
// reads it there.
VoiceProfileEditor TTSConfigManager::edit_voice_profile(const std::string& name) const {
    const auto it = profiles_.find(name);
    if (it == profiles_.end()) throw KeyError("No voice profile named " + name);
    auto provider = std::make_shared<config::ConfigProvider>(
        fs::path(), config::ConfigAccess::ReadOnly, voice_profile_spec());
    for (const auto& key : speech_spec().keys)
        provider->set("speech", key.key, it->second->get(key.key));
    return VoiceProfileEditor(it->second, std::move(provider));
}

}  // namespace lexivore::speechdriver
