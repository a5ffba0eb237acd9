#include "lexivore/paths.h"

#include <cstdlib>
#include <system_error>

#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/runtime.h"

namespace lexivore::paths_detail {

namespace {
fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path home() {
    auto h = env_path("HOME");
    if (h.empty()) throw OSError("HOME is not set");
    return h;
}

fs::path ensure(fs::path dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        get_logger("paths")->debug("{} path does not exist, creating...", dir.string());
        fs::create_directories(dir, ec);
        if (ec) {
            throw OSError("Cannot create the folder " + dir.string() + ": " + ec.message(),
                          ec.value());
        }
    }
    return dir;
}

fs::path data_root() {
#ifdef LEXIVORE_TESTING
    if (auto t = env_path("LEXIVORE_TEST_DATA_DIR"); !t.empty()) return t;
#endif
    switch (current_packaging_mode()) {
        case PackagingMode::Source:
            return source_root() / ".appdata";
        case PackagingMode::Portable:
            return app_path() / "user-config";
        case PackagingMode::Installed:
            break;
    }
    auto xdg = env_path("XDG_DATA_HOME");
    if (xdg.empty()) xdg = home() / ".local" / "share";
    return xdg / std::string(app.name);
}
}  // namespace

fs::path data_path() { return ensure(data_root()); }

fs::path app_path() {
    if (current_packaging_mode() == PackagingMode::Source) return stage_path();
    return executable_path().parent_path();
}

fs::path config_path() { return ensure(data_path() / "config"); }
fs::path logs_path() { return ensure(data_path() / "logs"); }
fs::path db_path() { return ensure(data_path() / "database"); }

fs::path home_data_path() {
#ifdef LEXIVORE_TESTING
    if (!env_path("LEXIVORE_TEST_DATA_DIR").empty()) return ensure(data_path() / "home_data");
#endif
    switch (current_packaging_mode()) {
        case PackagingMode::Source:
            return ensure(data_path() / "home_data");
        case PackagingMode::Portable:
            return ensure(data_path() / ".saved_data");
        case PackagingMode::Installed:
            break;
    }
    return ensure(home() / ("." + std::string(app.name)));
}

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

}  // namespace lexivore::paths_detail
