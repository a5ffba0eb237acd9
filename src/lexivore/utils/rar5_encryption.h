// Encryption in a RAR 5 file as its block headers declare it. libarchive (3.6) does not flag
// encrypted RAR 5 members and would hand out their cipher text as the content, so every reader of
// archives asks here first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace lexivore::utils {

struct Rar5Encryption {
    // An archive encryption header: even the member list is unreadable.
    bool headers = false;
    // Names of the members whose file header carries an encryption record.
    std::set<std::string> members;
};

// Reads at most `max_blocks` block headers; nothing found for a file that is not RAR 5.
Rar5Encryption scan_rar5_encryption(const std::filesystem::path& path, std::size_t max_blocks);

}  // namespace lexivore::utils
