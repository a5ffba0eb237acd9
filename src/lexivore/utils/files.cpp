#include "lexivore/utils/files.h"

#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::utils {

namespace fs = std::filesystem;

namespace {
using FileId = std::pair<dev_t, ino_t>;

bool identify(const fs::path& folder, FileId& id) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    id = {info.st_dev, info.st_ino};
    return true;
}
}  // namespace

std::vector<fs::path> recursively_iterdir(const fs::path& folder) {
    std::vector<fs::path> files;
    std::set<FileId> entered;
    FileId id;
    if (identify(folder, id)) entered.insert(id);

    std::error_code error;
    // An explicit stack of open listings: deep trees must not exhaust the call stack.
    std::vector<fs::directory_iterator> stack;
    stack.emplace_back(folder, error);
    if (error) throw OSError("Cannot list " + folder.string() + ": " + error.message(), error.value());

    while (!stack.empty()) {
        auto& listing = stack.back();
        if (listing == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry entry = *listing;
        listing.increment(error);
        if (error) {
            get_logger("utils")->warn("Stopped listing a folder at {}: {}",
                                         entry.path().string(), error.message());
            stack.back() = fs::directory_iterator();
            error.clear();
        }
        // Both tests follow links, as a link to a file is a file to its users.
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        } else if (entry.is_directory(error)) {
            if (!identify(entry.path(), id) || !entered.insert(id).second) continue;
            fs::directory_iterator sub(entry.path(), error);
            if (error) {
                get_logger("utils")->warn("Cannot list {}: {}", entry.path().string(),
                                             error.message());
                error.clear();
                continue;
            }
            stack.push_back(std::move(sub));
        }
        error.clear();
    }
    return files;
}

}  // namespace lexivore::utils
