/*
 * Works out where the program keeps its files and creates those folders on demand. The
 * environment, the password database and the packaging mode are gathered once into FolderInputs,
 * resolve_folders turns them into three base folders, and the result is kept for the rest of the
 * run. The paths_detail functions derive their folders from these bases; those for writable data
 * pass through ensure_folder on each call, so a folder deleted meanwhile is made again. The
 * runtime folder is found separately and goes through ensure_private_folder, which also checks
 * owner and permissions.
 */
#include "lexivore/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/test_hooks.h"

namespace lexivore {

namespace {
// An unset variable and one set to an empty string both give an empty path.
fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

// HOME wins over the password database. The strings of `entry` live in `buffer`, so the path has
// to be built before the buffer is destroyed, as the return does.
fs::path user_home() {
    if (auto h = env_path("HOME"); !h.empty()) return h;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; `found` is null then.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

// Resolved on the first call, so later changes to the environment have no effect. If resolving
// throws, the static stays unset and the next call tries again.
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
        // Moves just the two data folders; `app` keeps its resolved value.
        if (auto t = test_hooks::data_dir()) {
            f.data = *t;
            f.home_data = *t / "home_data";
        }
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
            // Needed even when XDG_DATA_HOME is set, because home_data lies directly under the
            // home folder.
            if (in.home.empty()) throw OSError("The home folder is unknown (HOME is not set)");
            f.app = in.exe_folder;
            const fs::path base =
                in.xdg_data_home.empty() ? in.home / ".local" / "share" : in.xdg_data_home;
            // For a name "x", home /home/u and no XDG_DATA_HOME, data is /home/u/.local/share/x
            // and home_data is /home/u/.x.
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
    // Looks at the result as well as the error code: a path that still is no directory is reported
    // as ENOTDIR.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        throw OSError("Cannot create the folder " + dir.string() + ": " + ec.message(), ec.value());
    }
    return dir;
}

fs::path ensure_private_folder(const fs::path& dir) {
    const auto refuse = [&dir](const std::string& why, int error = 0) {
        throw OSError("Cannot use the folder " + dir.string() + ": " + why, error);
    };
    // An existing entry is no error yet; it goes through the same checks as a new folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw_os_error("Cannot create the folder " + dir.string());
    }
    // Opened without following a link, then checked through the descriptor: what is checked is
    // what is there, even if the name is swapped meanwhile.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        // Asked before the ENOTDIR test, since opening a link with these flags can fail with
        // ENOTDIR too and would be reported as a plain non-folder.
        if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            refuse("it is a symbolic link", error);
        }
        if (error == ENOTDIR) refuse("it is not a folder", error);
        // lstat may have changed errno, so the value from open is put back before throwing.
        errno = error;
        throw_os_error("Cannot open the folder " + dir.string());
    }
    struct stat st {};
    const bool checked = ::fstat(fd, &st) == 0;
    // Saved now because close may overwrite errno.
    const int error = errno;
    std::string why;
    if (!checked) {
        why = "cannot check it";
    } else if (st.st_uid != ::geteuid()) {
        // Mode 0775 has the group write bit and is refused, since others may already have put
        // files there; 0755 is only readable by others and is narrowed to 0700 below.
        why = "it belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "other users may write to it";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        why = "cannot close it to other users";
    }
    ::close(fd);
    // Comes after the close because refuse throws and `fd` has no owner that would close it.
    if (!why.empty()) refuse(why, checked ? 0 : error);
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

// A missing guide is only logged; the path is returned all the same.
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

fs::path runtime_path() {
    if (auto t = test_hooks::runtime_dir()) {
        // ensure_private_folder makes just the last level, so the parent has to exist first.
        if (t->has_parent_path()) ensure_folder(t->parent_path());
        return ensure_private_folder(*t);
    }
    if (auto runtime = env_path("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return ensure_private_folder(runtime / std::string(app.name));
    }
    // /tmp is shared by all users, so the uid in the name keeps their folders apart: uid 1000
    // gives a name ending in "-1000".
    return ensure_private_folder(fs::path("/tmp") /
                                 (std::string(app.name) + "-" + std::to_string(::getuid())));
}

}  // namespace paths_detail
}  // namespace lexivore
