// Test isolation: each test program points HOME, XDG_* and TMPDIR at its own temporary folder
// before anything reads them.
#pragma once

#include <filesystem>
#include <string>

namespace lexivore::testing {

// A fresh, empty folder below the test program's temporary root, removed at exit.
std::filesystem::path make_temp_dir(const std::string& prefix = "t");

// Writes `bytes` to `path` (creating parent folders) and returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace lexivore::testing
