/*
 * Keeps typed settings in memory and mirrors them in an INI file. Loading parses the file,
 * converts the keys the spec knows, fills in missing ones with defaults and writes the result back
 * when access allows it. Entries outside the spec keep their original text, so saving does not
 * lose them. One mutex guards the sections and the spec, a second one puts file writes in order,
 * and where both are needed the save mutex is taken first. Changes stay in memory until a save,
 * and a process-wide pointer gives the rest of the program the current provider.
 */
#include "lexivore/config/config_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lexivore/config/ini_codec.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/files.h"

namespace lexivore::config {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("config"); }

std::string format_float(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // A whole number gets a fraction so that its text still looks like a float: 3.0 comes out of
    // to_chars as "3" and becomes "3.0". Text with a point, an exponent, "inf" or "nan" holds one
    // of the searched characters and stays as it is.
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

// An equals sign is refused in keys only: "a=b" passes as a section name and fails as a key.
bool is_clean_name(std::string_view name, bool section) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == '#') {
        return false;
    }
    for (char c : name) {
        // Where char is signed, bytes of UTF-8 text would be negative and fall below 0x20; the
        // cast keeps non-ASCII names acceptable.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '[' || c == ']' || (!section && c == '=')) return false;
    }
    return true;
}

// Guards the pointer only; the provider behind it does its own locking.
std::mutex g_conf_mutex;
std::shared_ptr<ConfigProvider> g_conf;

}  // namespace

std::string encode_value(const Value& value) {
    struct {
        std::string operator()(const std::string& s) const { return encode_text(s); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return format_float(d); }
        std::string operator()(const std::vector<std::string>& l) const { return encode_list(l); }
    } visitor;
    return std::visit(visitor, value);
}

fs::path default_config_file() {
    return config_path(std::string(app.name) + ".ini");
}

Value ValueRef::get() const { return provider_.get(section_, key_); }

// Assignment goes through set(), so it can throw ValueError and changes memory only.
ValueRef& ValueRef::operator=(Value value) {
    provider_.set(section_, key_, std::move(value));
    return *this;
}

std::vector<std::string> SectionRef::keys() const { return provider_.keys(section_); }

ConfigProvider::ConfigProvider(fs::path config_file, ConfigAccess access, ConfigSpec spec)
    : config_file_(std::move(config_file)), access_(access), spec_(std::move(spec)) {
    validate_and_write();
}

ConfigSpec ConfigProvider::spec() const {
    std::shared_lock lock(mutex_);
    return spec_;
}

// Extends the spec without touching the stored sections: a newly merged key has no entry, and
// get() throws KeyError for it, until it is set or a pass over the known keys adds its default.
void ConfigProvider::merge_spec(const ConfigSpec& sections) {
    std::unique_lock lock(mutex_);
    spec_.merge(sections);
}

// The caller must hold mutex_ for as long as it uses the returned pointer. Null means that there
// is no such section.
ConfigProvider::Section* ConfigProvider::find_section(std::string_view name) {
    for (auto& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const ConfigProvider::Section* ConfigProvider::find_section(std::string_view name) const {
    // The cast is sound because the other overload only searches and modifies nothing.
    return const_cast<ConfigProvider*>(this)->find_section(name);
}

// Works from the bytes already read, and logs a failure instead of throwing, so loading continues
// without a copy.
void ConfigProvider::back_up(const std::string& bytes) const {
    const fs::path backup = config_file_.string() + ".bak";
    try {
        utils::write_file_atomically(backup, bytes);
        logger()->warn("The previous configuration was kept as {}", backup.string());
    } catch (const std::exception& e) {
        logger()->error("Could not keep a copy of the configuration: {}", e.what());
    }
}

void ConfigProvider::validate_and_write() {
    // Same order as in save(), save_mutex_ before mutex_; the reverse order in one of them could
    // deadlock.
    std::lock_guard save_lock(save_mutex_);
    std::unique_lock lock(mutex_);
    const bool writable = access_ == ConfigAccess::ReadWrite;

    std::string bytes;
    bool exists = false;
    bool readable = true;
    std::error_code ec;
    if (!config_file_.empty() && fs::exists(config_file_, ec)) {
        exists = true;
        std::ifstream in(config_file_, std::ios::binary);
        std::ostringstream content;
        if (in) content << in.rdbuf();
        // An empty file counts as readable: inserting nothing sets the fail bit on content, not on
        // in, and loading goes on with no bytes.
        if (!in || in.bad()) {
            readable = false;
            logger()->error("Failed to initialize config\nCannot read {}: {}",
                            config_file_.string(), std::strerror(errno));
        }
        bytes = content.str();
    }

    IniDocument doc;
    if (exists && readable) {
        try {
            doc = parse_ini(bytes);
        } catch (const IniParseError& e) {
            logger()->error("Failed to initialize config\n{}", e.what());
            // After a parse error doc stays empty, so all known keys get their defaults below.
            // With read-only access the damaged file stays where it is.
            if (writable) {
                back_up(bytes);
                fs::remove(config_file_, ec);
                exists = false;
            }
        }
    }

    sections_.clear();
    for (auto& s : doc.sections) {
        Section& section = sections_.emplace_back(Section{std::move(s.name), {}});
        for (auto& e : s.entries) {
            // Text that cannot be decoded is kept as it stands. The raw form is stored beside the
            // value so that a key outside the spec can be written back unchanged.
            Value text = decode_text(e.raw).value_or(e.raw);
            section.entries.push_back({std::move(e.key), std::move(text), std::move(e.raw)});
        }
    }

    std::vector<std::string> failures;
    visit_known_keys([&](const std::string& section, const KeySpec& key_spec, Entry& entry) {
        // Entries loaded from the file carry raw text, which is what gets converted. Dropping it
        // on success makes the typed value the one that is serialized.
        if (auto v = key_spec.convert(*entry.raw)) {
            entry.value = std::move(*v);
            entry.raw.reset();
        } else {
            failures.push_back(section + "." + key_spec.key);
        }
    });

    // One invalid setting resets all known keys, not just itself: with ten known keys and one bad
    // value, all ten return to their defaults. Entries outside the spec are kept.
    if (!failures.empty()) {
        logger()->error("Failed to validate config.");
        logger()->error("Invalid settings: {}", fmt::join(failures, ", "));
        // The copy has to be made before the write below replaces the file.
        if (writable && exists && readable) back_up(bytes);
        restore_defaults_locked();
    }

    // An unreadable file may still hold the user's settings: leave it for the user to mend.
    if (!writable || config_file_.empty() || (exists && !readable)) return;
    try {
        // Runs even when the file was fine, so defaults for missing keys reach the disk. A failed
        // write is only logged, and the settings in memory stay usable.
        write_locked(serialize_locked());
    } catch (const std::exception& e) {
        logger()->error("Could not write the configuration: {}", e.what());
    }
}

void ConfigProvider::save() {
    if (access_ == ConfigAccess::ReadOnly || config_file_.empty()) return;
    // Taken before the snapshot, so that of two concurrent saves the later snapshot is also the
    // later write. mutex_ is released before the disk is touched, which lets readers and set() go
    // on meanwhile.
    std::lock_guard save_lock(save_mutex_);
    std::string text;
    {
        std::shared_lock lock(mutex_);
        text = serialize_locked();
    }
    write_locked(text);
}

// The lock meant here is save_mutex_, which both callers hold.
void ConfigProvider::write_locked(const std::string& text) {
    utils::write_file_atomically(config_file_, text);
}

// Needs mutex_ held exclusively, since it adds missing sections and keys. The callback sees only
// entries that were already there: if the spec has a and b and the section holds b, a is appended
// after b with its default and on_present runs for b alone.
void ConfigProvider::visit_known_keys(
    const std::function<void(const std::string&, const KeySpec&, Entry&)>& on_present) {
    for (const auto& section_spec : spec_.sections()) {
        Section* section = find_section(section_spec.name);
        if (section == nullptr) section = &sections_.emplace_back(Section{section_spec.name, {}});
        for (const auto& key_spec : section_spec.keys) {
            auto it = std::find_if(section->entries.begin(), section->entries.end(),
                                   [&](const Entry& e) { return e.key == key_spec.key; });
            if (it == section->entries.end()) {
                section->entries.push_back({key_spec.key, key_spec.default_value, std::nullopt});
            } else {
                on_present(section_spec.name, key_spec, *it);
            }
        }
    }
}

void ConfigProvider::restore_defaults_locked() {
    visit_known_keys([](const std::string&, const KeySpec& key_spec, Entry& entry) {
        entry.value = key_spec.default_value;
        // Serialization prefers raw text to the value, so leftover text would bring the old
        // setting back in the file.
        entry.raw.reset();
    });
}

// Changes memory only; the file keeps the old values until save().
void ConfigProvider::restore_defaults() {
    std::unique_lock lock(mutex_);
    restore_defaults_locked();
}

// Returns a copy, so the result stays valid after later changes. A missing entry throws KeyError
// even if the spec has a default for it.
Value ConfigProvider::get(std::string_view section, std::string_view key) const {
    std::shared_lock lock(mutex_);
    if (const Section* s = find_section(section)) {
        for (const auto& e : s->entries) {
            if (e.key == key) return e.value;
        }
    }
    throw KeyError(fmt::format("{}.{}", section, key));
}

bool ConfigProvider::contains(std::string_view section, std::string_view key) const {
    std::shared_lock lock(mutex_);
    const Section* s = find_section(section);
    return s && std::any_of(s->entries.begin(), s->entries.end(),
                            [&](const Entry& e) { return e.key == key; });
}

void ConfigProvider::set(std::string_view section, std::string_view key, Value value) {
    // Names are checked before anything changes, and a missing section is created only once the
    // value is accepted, so a rejected call leaves the settings as they were.
    if (!is_clean_name(section, true) || !is_clean_name(key, false)) {
        throw ValueError(fmt::format("Bad setting name {}.{}", section, key));
    }
    std::unique_lock lock(mutex_);
    // Settings outside the spec skip this check and are stored as given. For known ones, the value
    // that accept() returns is stored in place of the argument.
    if (const KeySpec* k = spec_.find(section, key)) {
        auto accepted = k->accept(value);
        if (!accepted) {
            throw ValueError(fmt::format("The setting {}.{} takes a {} value{}", section, key,
                                         type_name(k->type),
                                         (k->min || k->max) ? " within its limits" : ""));
        }
        value = std::move(*accepted);
    }
    Section* s = find_section(section);
    if (s == nullptr) s = &sections_.emplace_back(Section{std::string(section), {}});
    for (auto& e : s->entries) {
        if (e.key == key) {
            e.value = std::move(value);
            e.raw.reset();
            return;
        }
    }
    s->entries.push_back({std::string(key), std::move(value), std::nullopt});
}

std::vector<std::string> ConfigProvider::section_names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> ConfigProvider::keys(std::string_view section) const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    if (const Section* s = find_section(section)) {
        for (const auto& e : s->entries) out.push_back(e.key);
    }
    // An unknown section gives an empty list, not an error.
    return out;
}

std::string ConfigProvider::serialize() const {
    std::shared_lock lock(mutex_);
    return serialize_locked();
}

std::string ConfigProvider::serialize_locked() const {
    IniDocument doc;
    for (const auto& s : sections_) {
        IniSection& out = doc.sections.emplace_back(IniSection{s.name, {}});
        for (const auto& e : s.entries) {
            // Raw text wins while an entry still has it, so an entry outside the spec that was
            // never set goes out as it was read. The caller must hold mutex_, shared or exclusive.
            out.entries.push_back({e.key, e.raw ? *e.raw : encode_value(e.value)});
        }
    }
    return write_ini(doc);
}

// Null until set_conf() has supplied a provider. The returned pointer keeps its provider alive
// even if another one replaces it.
std::shared_ptr<ConfigProvider> conf() {
    std::lock_guard lock(g_conf_mutex);
    return g_conf;
}

void set_conf(std::shared_ptr<ConfigProvider> provider) {
    std::lock_guard lock(g_conf_mutex);
    g_conf = std::move(provider);
}

std::shared_ptr<ConfigProvider> setup_config(ConfigAccess access) {
    fs::path file;
    try {
        file = default_config_file();
    } catch (const OSError& e) {
        // Without a configuration folder the program still runs, on the defaults.
        logger()->error("Failed to initialize config\n{}", e.what());
    }
    // After a failure above the path is empty: the provider then neither reads nor writes a file,
    // and its save() does nothing. It is published only once loading is complete.
    auto provider = std::make_shared<ConfigProvider>(std::move(file), access);
    set_conf(provider);
    return provider;
}

bool save() {
    auto provider = conf();
    // Having no provider counts as success, as does a read-only one; false means that the save
    // threw an exception, which is logged here and goes no further.
    if (!provider) return true;
    try {
        provider->save();
        return true;
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to save the configuration", e);
        return false;
    }
}

}  // namespace lexivore::config
