/*
 * Creates private temporary folders and keeps their paths in one process-wide set, guarded by a
 * mutex. The constructor makes the folder and then registers it; the destructor deletes it and
 * then drops the entry. Whatever is still registered at a normal exit is deleted by a handler
 * installed when the set is first used.
 */
#include "lexivore/utils/temporary_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "lexivore/errors.h"

namespace lexivore::utils {

namespace {

// Folders still alive, removed at exit. Never destroyed: a folder held by another static
// object may be dropped after static destruction began.
struct LiveFolders {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

// Failures are discarded because the callers, a destructor and an exit handler, have no one to
// report them to.
void remove_all_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void remove_live_folders_at_exit();

LiveFolders& live_folders() {
    static LiveFolders* folders = [] {
        auto* created = new LiveFolders;
        std::atexit(remove_live_folders_at_exit);
        return created;
    }();
    return *folders;
}

void remove_live_folders_at_exit() {
    auto& live = live_folders();
    std::lock_guard lock(live.mutex);
    for (const auto& path : live.paths) remove_all_quietly(path);
    live.paths.clear();
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X's in this buffer, so path_ can only be taken from it
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw_os_error("Cannot create a temporary folder");
    path_ = pattern;
    auto& live = live_folders();
    std::lock_guard lock(live.mutex);
    live.paths.insert(path_);
}

TemporaryFolder::~TemporaryFolder() {
    remove_all_quietly(path_);
    auto& live = live_folders();
    std::lock_guard lock(live.mutex);
    live.paths.erase(path_);
}

}  // namespace lexivore::utils
