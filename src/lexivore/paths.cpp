#include "lexivore/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"

namespace lexivore {

namespace {
fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path user_home() {
    if (auto h = env_path("HOME"); !h.empty()) return h;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

const Folders& current_folders() {
    static const Folders folders = [] {
        FolderInputs in;
        in.mode = current_packaging_mode();
        in.home = user_home();
        in.xdg_data_home = env_path("XDG_DATA_HOME");
        in.exe_folder = executable_path().parent_path();
        in.source_root = source_root();
        in.stage = stage_path();
        Folders f = resolve_folders(in);
#ifdef LEXIVORE_TESTING
        if (auto t = env_path("LEXIVORE_TEST_DATA_DIR"); !t.empty()) {
            f.data = t;
            f.home_data = t / "home_data";
        }
#endif
        return f;
    }();
    return folders;
}
}  // namespace

Folders resolve_folders(const FolderInputs& in) {
    const std::string name(app.name);
    Folders f;
    switch (in.mode) {
        case PackagingMode::Source:
            f.app = in.stage;
            f.data = in.source_root / ".appdata";
            f.home_data = f.data / "home_data";
            break;
        case PackagingMode::Portable:
            f.app = in.exe_folder;
            f.data = f.app / "user-config";
            f.home_data = f.data / ".saved_data";
            break;
        case PackagingMode::Installed: {
            if (in.home.empty()) throw OSError("The home folder is unknown (HOME is not set)");
            f.app = in.exe_folder;
            const fs::path base =
                in.xdg_data_home.empty() ? in.home / ".local" / "share" : in.xdg_data_home;
            f.data = base / name;
            f.home_data = in.home / std::string(".").append(name);
            break;
        }
    }
    return f;
}

fs::path ensure_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    get_logger("paths")->debug("{} path does not exist, creating...", dir.string());
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        throw OSError("Cannot create the folder " + dir.string() + ": " + ec.message(), ec.value());
    }
    return dir;
}

namespace paths_detail {

fs::path data_path() { return ensure_folder(current_folders().data); }
fs::path app_path() { return current_folders().app; }
fs::path config_path() { return ensure_folder(data_path() / "config"); }
fs::path logs_path() { return ensure_folder(data_path() / "logs"); }
fs::path db_path() { return ensure_folder(data_path() / "database"); }
fs::path home_data_path() { return ensure_folder(current_folders().home_data); }
fs::path resources_path() { return app_path() / "resources"; }
fs::path images_path() { return resources_path() / "images"; }
fs::path locale_path() { return app_path() / "resources" / "locale"; }
fs::path fonts_path() { return app_path() / "resources" / "fonts"; }

fs::path userguide_path() {
    auto p = resources_path() / "userguide";
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        get_logger("paths")->warn("The user guide file was not found in {}. Folder not Found.",
                                  p.string());
    }
    return p;
}

fs::path libs_path() { return app_path(); }

}  // namespace paths_detail
}  // namespace lexivore
