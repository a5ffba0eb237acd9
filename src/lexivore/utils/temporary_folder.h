// Private temporary folders that never outlive the process: each is removed when its owner
// drops it, and whatever is still there when the process exits is removed then.
#pragma once

#include <filesystem>
#include <string_view>

namespace lexivore::utils {

class TemporaryFolder {
public:
    // A new folder (mode 0700) in the temporary folder, named from the prefix; OSError on failure.
    explicit TemporaryFolder(std::string_view prefix = "lexivore-");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lexivore::utils
