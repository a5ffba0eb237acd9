// The program's folders. Each function joins any further parts onto its folder; folders marked
// "created" below are made (with parents) when missing, and a failure raises OSError.
#pragma once

#include <filesystem>
#include <string_view>

#include "lexivore/runtime.h"

namespace lexivore {

namespace fs = std::filesystem;

// What the folders depend on.
struct FolderInputs {
    PackagingMode mode = PackagingMode::Installed;
    fs::path home;           // the user's home folder
    fs::path xdg_data_home;  // $XDG_DATA_HOME, empty when unset
    fs::path exe_folder;     // the running executable's folder
    fs::path source_root;    // Source mode: the source tree (data in its ".appdata")
    fs::path stage;          // Source mode: the staging folder, the program's package folder
};

struct Folders {
    fs::path app;
    fs::path data;
    fs::path home_data;
};

// The folders of a packaging mode; creates nothing. OSError when the mode needs a home folder
// and none is known.
Folders resolve_folders(const FolderInputs& inputs);

// Creates `dir` with its parents when missing and returns it; OSError naming it when that fails.
fs::path ensure_folder(const fs::path& dir);

// Creates `dir` (its parent must exist) as a folder only this user may enter, mode 0700, or
// checks the one that is there, and returns it. OSError naming the folder when it is a symbolic
// link, not a folder, owned by another user, or writable by others; a folder of ours that others
// may only read is closed to them.
fs::path ensure_private_folder(const fs::path& dir);

namespace paths_detail {
fs::path data_path();         // created
fs::path app_path();
fs::path config_path();       // created
fs::path logs_path();         // created
fs::path db_path();           // created
fs::path home_data_path();    // created
fs::path resources_path();
fs::path images_path();
fs::path locale_path();
fs::path fonts_path();
fs::path userguide_path();
fs::path libs_path();
// This user's runtime files (the local server's port file): $XDG_RUNTIME_DIR/lexivore, else
// /tmp/lexivore-<uid>; LEXIVORE_TEST_RUNTIME_DIR in test builds. Private, created (above).
fs::path runtime_path();

template <class... Parts>
fs::path join(fs::path base, Parts&&... parts) {
    ((base /= fs::path(std::forward<Parts>(parts))), ...);
    return base;
}
}  // namespace paths_detail

#define LEXIVORE_PATH_FUNCTION(fn)                                          \
    template <class... Parts>                                               \
    fs::path fn(Parts&&... parts) {                                         \
        return paths_detail::join(paths_detail::fn(), std::forward<Parts>(parts)...); \
    }
LEXIVORE_PATH_FUNCTION(data_path)
LEXIVORE_PATH_FUNCTION(app_path)
LEXIVORE_PATH_FUNCTION(config_path)
LEXIVORE_PATH_FUNCTION(logs_path)
LEXIVORE_PATH_FUNCTION(db_path)
LEXIVORE_PATH_FUNCTION(home_data_path)
LEXIVORE_PATH_FUNCTION(resources_path)
LEXIVORE_PATH_FUNCTION(images_path)
LEXIVORE_PATH_FUNCTION(locale_path)
LEXIVORE_PATH_FUNCTION(fonts_path)
LEXIVORE_PATH_FUNCTION(userguide_path)
LEXIVORE_PATH_FUNCTION(libs_path)
LEXIVORE_PATH_FUNCTION(runtime_path)
#undef LEXIVORE_PATH_FUNCTION

}  // namespace lexivore
