/*
 * Ties documents to the program on a freedesktop desktop through three files: a desktop entry, a
 * MIME package and the user's mimeapps.list. integrate maps extensions to MIME types, merges them
 * into the desktop entry, derives the package from that entry and then puts the desktop id first
 * in the user's lists; disintegrate takes the id and the types out again. The entry must be
 * written before the package, which reads its types back. Both methods log a failure and still
 * refresh the desktop database, while is_associated only reads.
 */
#include "lexivore/shell/xdg_associations.h"

#include <glib.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"

namespace lexivore::shell {
namespace fs = std::filesystem;
namespace {

auto log() { return get_logger("shell.xdg"); }

// What follows this prefix is the extension without its dot. mime_type_for_extension builds names
// that way and update_mime_package cuts the prefix off to form the glob, so the two must stay in
// step.
constexpr const char* kOwnMimePrefix = "application/x-lexivore-";
constexpr const char* kAdded = "Added Associations";
constexpr const char* kDefaults = "Default Applications";
constexpr const char* kEntry = "Desktop Entry";

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A missing file reads as an empty one; one that cannot be parsed is an error, so that we never
// write over the user's file with less than it held.
KeyFile load_key_file(const fs::path& path) {
    KeyFile file(g_key_file_new());
    std::error_code ec;
    if (!fs::exists(path, ec)) return file;
    GError* error = nullptr;
    // GLib drops comments and translated keys unless told otherwise, and saving would then erase
    // them from the user's file.
    const auto flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    if (!g_key_file_load_from_file(file.get(), path.c_str(), flags, &error)) {
        // The text is copied out because the next line frees it along with the error.
        const std::string message = error->message;
        g_error_free(error);
        throw OSError("Cannot read " + path.string() + ": " + message);
    }
    return file;
}

void save_key_file(GKeyFile* file, const fs::path& path) {
    gsize length = 0;
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    const std::string text(data, length);
    g_free(data);
    // The folder may not exist yet for a new user. A failure here throws, and the public methods
    // log it.
    fs::create_directories(path.parent_path());
    utils::write_file_atomically(path, text);
}

// A missing group or key reads as an empty list. Blank items are dropped, so "a;;b;" gives a and
// b.
std::vector<std::string> get_list(GKeyFile* file, const char* group, const std::string& key) {
    std::vector<std::string> items;
    gsize length = 0;
    gchar** values = g_key_file_get_string_list(file, group, key.c_str(), &length, nullptr);
    if (values == nullptr) return items;
    for (gsize i = 0; i < length; ++i) {
        if (values[i][0] != '\0') items.emplace_back(values[i]);
    }
    g_strfreev(values);
    return items;
}

void set_list(GKeyFile* file, const char* group, const std::string& key, const std::vector<std::string>& items) {
    // An emptied list removes the key instead of leaving a blank value behind. The null error
    // argument makes it harmless if the key was not there.
    if (items.empty()) {
        g_key_file_remove_key(file, group, key.c_str(), nullptr);
        return;
    }
    // These pointers borrow from `items`, which stays alive through the GLib call below.
    std::vector<const gchar*> pointers;
    for (const auto& item : items) pointers.push_back(item.c_str());
    g_key_file_set_string_list(file, group, key.c_str(), pointers.data(), pointers.size());
}

// Erasing before inserting keeps the id single: a, us, b becomes us, a, b. The front place matters
// because desktops prefer the first usable entry.
std::vector<std::string> with_us_first(std::vector<std::string> items) {
    std::erase(items, kDesktopId);
    items.insert(items.begin(), kDesktopId);
    return items;
}

std::vector<std::string> without_us(std::vector<std::string> items) {
    std::erase(items, kDesktopId);
    return items;
}

// The apostrophe needs no escape, since the results go only into element text and double-quoted
// attributes.
std::string xml_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

fs::path env_folder(const char* name, const char* fallback_below_home) {
    const char* value = std::getenv(name);
    // The base directory specification has relative values ignored, so an unset, empty or relative
    // variable leads to the fallback. With HOME=/home/u that is /home/u/.local/share; with no HOME
    // it starts at the root.
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / fallback_below_home;
}

// Expects at least the program name, as at(0) throws on an empty vector. A tool that is absent or
// exits with an error is only logged, so associations can be written on systems without it.
void run_found_tool(const std::vector<std::string>& argv) {
    const auto program = utils::find_on_path(argv.at(0));
    if (!program) {
        log()->info("{} is not installed; the desktop picks the change up later.", argv[0]);
        return;
    }
    auto full = argv;
    // Only the copy gets the full path; the log messages keep the short name.
    full[0] = program->string();
    const auto result = platforms::run_process(full, {}, std::chrono::seconds(60));
    if (result.returncode != 0) {
        log()->warn("{} ended with {}: {}", argv[0], result.returncode, result.stderr_bytes);
    }
}
}  // namespace

XdgFolders XdgFolders::from_environment() {
    return {env_folder("XDG_DATA_HOME", ".local/share"), env_folder("XDG_CONFIG_HOME", ".config")};
}

bool is_own_mime_type(const std::string& mime) { return mime.starts_with(kOwnMimePrefix); }

std::string mime_type_for_extension(const std::string& ext) {
    gboolean uncertain = FALSE;
    const std::string name = "file" + ext;
    // No file content is passed, so the guess rests on the name alone. Both strings returned by
    // GLib belong to this function, and g_free accepts null.
    gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    gchar* mime = guessed != nullptr ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string type = mime != nullptr ? mime : "";
    g_free(mime);
    g_free(guessed);
    // GLib answers application/octet-stream for an extension it does not know. Once our package is
    // installed it may answer with our own type instead, and that case takes the same path, so
    // ".xyz" gives application/x-lexivore-xyz before and after installation.
    if (type.empty() || type == "application/octet-stream" || is_own_mime_type(type)) {
        std::string bare = ext.starts_with('.') ? ext.substr(1) : ext;
        return kOwnMimePrefix + bare;
    }
    return type;
}

// The path /opt/a$b becomes "/opt/a\$b" in quotes, followed by the subcommand and %f, which the
// desktop replaces with a single file.
std::string desktop_exec_line(const fs::path& executable) {
    // Inside double quotes the Exec grammar reserves these four characters.
    std::string quoted = "\"";
    for (const char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    return quoted + " " + kLauncherSubcommand + " %f";
}

XdgAssociations::XdgAssociations(XdgFolders folders, fs::path executable, ToolRunner run_tool)
    : folders_(std::move(folders)),
      executable_(std::move(executable)),
      run_tool_(run_tool ? std::move(run_tool) : ToolRunner(run_found_tool)) {}

fs::path XdgAssociations::desktop_file() const { return folders_.data_home / "applications" / kDesktopId; }
fs::path XdgAssociations::mimeapps_file() const { return folders_.config_home / "mimeapps.list"; }
fs::path XdgAssociations::mime_package() const {
    return folders_.data_home / "mime" / "packages" / (std::string(AppIdentity::name) + ".xml");
}

// The entry is built from nothing and replaces the old one, so `mime_types` must be the complete
// list and callers merge or subtract beforehand. An empty list leaves the MimeType key out.
void XdgAssociations::write_desktop_file(const std::vector<std::string>& mime_types) {
    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), kEntry, "Type", "Application");
    g_key_file_set_string(file.get(), kEntry, "Name", std::string(AppIdentity::display_name).c_str());
    g_key_file_set_string(file.get(), kEntry, "Comment", "Accessible document reader");
    // set_string escapes the backslashes of the quoted form once more, as the format wants.
    g_key_file_set_string(file.get(), kEntry, "Exec", desktop_exec_line(executable_).c_str());
    g_key_file_set_string(file.get(), kEntry, "Terminal", "false");
    // set_string does not escape semicolons, so this is stored as a list of two categories.
    g_key_file_set_string(file.get(), kEntry, "Categories", "Office;Viewer;");
    set_list(file.get(), kEntry, "MimeType", mime_types);
    save_key_file(file.get(), desktop_file());
}

// With `remove_all` the types are ignored and the package file is deleted. Otherwise it is written
// anew from the desktop entry and `types` together, so types registered earlier survive a call
// that names only new ones.
void XdgAssociations::update_mime_package(const ExtInfoMap& types, bool remove_all) {
    const fs::path package = mime_package();
    std::error_code ec;
    if (remove_all) {
        // False means there was no file to delete or it could not be deleted; the package is
        // unchanged and the database needs no rebuild.
        if (!fs::remove(package, ec)) return;
    } else {
        // Our types are those of the desktop entry that shared-mime-info does not know.
        std::map<std::string, std::string> own;  // mime -> comment
        // The entry stores no display names, so the bare extension serves as the comment until the
        // loop below puts in the name for types passed in this call. get_list returns copies,
        // which outlive the temporary key file.
        for (const auto& mime : get_list(load_key_file(desktop_file()).get(), kEntry, "MimeType")) {
            if (is_own_mime_type(mime)) own[mime] = mime.substr(std::string(kOwnMimePrefix).size());
        }
        for (const auto& [ext, info] : types) {
            const std::string mime = mime_type_for_extension(ext);
            if (is_own_mime_type(mime)) own[mime] = std::get<1>(info);
        }
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
        for (const auto& [mime, comment] : own) {
            const std::string ext = mime.substr(std::string(kOwnMimePrefix).size());
            xml += "  <mime-type type=\"" + xml_escape(mime) + "\">\n    <comment>" + xml_escape(comment) +
                   "</comment>\n    <glob pattern=\"*." + xml_escape(ext) + "\"/>\n  </mime-type>\n";
        }
        xml += "</mime-info>\n";
        // With no types of our own the package is deleted, not written empty, and the tool runs
        // only if a file was really removed.
        if (own.empty()) {
            if (!fs::remove(package, ec)) return;
        } else {
            fs::create_directories(package.parent_path());
            utils::write_file_atomically(package, xml);
        }
    }
    run_tool_({"update-mime-database", (folders_.data_home / "mime").string()});
}

void XdgAssociations::notify() {
    run_tool_({"update-desktop-database", (folders_.data_home / "applications").string()});
}

void XdgAssociations::integrate(const ExtInfoMap& types) {
    try {
        std::vector<std::string> mimes;
        for (const auto& [ext, info] : types) mimes.push_back(mime_type_for_extension(ext));

        auto desktop_types = get_list(load_key_file(desktop_file()).get(), kEntry, "MimeType");
        for (const auto& mime : mimes) {
            // Several extensions can share one MIME type, and earlier calls may have listed it
            // already. An entry with A that gets B and A ends as A, B.
            if (std::find(desktop_types.begin(), desktop_types.end(), mime) == desktop_types.end()) {
                desktop_types.push_back(mime);
            }
        }
        write_desktop_file(desktop_types);
        update_mime_package(types, false);

        // An unreadable list throws here, before anything is saved over it, though the desktop
        // entry and package are already written by then.
        KeyFile apps = load_key_file(mimeapps_file());
        for (const auto& mime : mimes) {
            // The added group offers the program for the type, and the defaults group makes it the
            // one that opens it.
            set_list(apps.get(), kAdded, mime, with_us_first(get_list(apps.get(), kAdded, mime)));
            set_list(apps.get(), kDefaults, mime, with_us_first(get_list(apps.get(), kDefaults, mime)));
        }
        save_key_file(apps.get(), mimeapps_file());
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to register file associations", error);
    }
    notify();
}

// Removal works by MIME type, so extensions that share one are dissociated together. Even with
// `all`, the user's lists are cleaned only of the types given.
void XdgAssociations::disintegrate(const ExtInfoMap& types, bool all) {
    try {
        std::vector<std::string> mimes;
        for (const auto& [ext, info] : types) mimes.push_back(mime_type_for_extension(ext));

        std::error_code ec;
        // Without this test, saving would create a list file for a user who has none.
        if (fs::exists(mimeapps_file(), ec)) {
            KeyFile apps = load_key_file(mimeapps_file());
            for (const auto& mime : mimes) {
                for (const char* group : {kAdded, kDefaults}) {
                    if (!g_key_file_has_key(apps.get(), group, mime.c_str(), nullptr)) continue;
                    // "lexivore.desktop;other.desktop;" becomes "other.desktop;", and a list that
                    // held only our id disappears with its key.
                    set_list(apps.get(), group, mime, without_us(get_list(apps.get(), group, mime)));
                }
            }
            save_key_file(apps.get(), mimeapps_file());
        }
        if (all) {
            fs::remove(desktop_file(), ec);
            update_mime_package(types, true);
        } else if (fs::exists(desktop_file(), ec)) {
            // The entry stays even when its last type is taken out, and the MIME package is not
            // touched in this branch.
            auto desktop_types = get_list(load_key_file(desktop_file()).get(), kEntry, "MimeType");
            for (const auto& mime : mimes) std::erase(desktop_types, mime);
            write_desktop_file(desktop_types);
        }
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to remove file associations", error);
    }
    notify();
}

// Only the added group is consulted, so true means the program is offered for the type, whether or
// not it is the default. A list that cannot be parsed is logged and counts as not associated.
bool XdgAssociations::is_associated(const std::string& ext, const ExtInfo& type) {
    (void)type;
    try {
        std::error_code ec;
        if (!fs::exists(mimeapps_file(), ec)) return false;
        const auto apps = load_key_file(mimeapps_file());
        const auto listed = get_list(apps.get(), kAdded, mime_type_for_extension(ext));
        return std::find(listed.begin(), listed.end(), kDesktopId) != listed.end();
    } catch (const std::exception& error) {
        log_exception(*log(), "Cannot read the association of " + ext, error);
        return false;
    }
}

}  // namespace lexivore::shell
