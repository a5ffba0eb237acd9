// File digests as lower-case hexadecimal text.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

namespace lexivore::utils {

// Both throw OSError when the file cannot be opened or read.
std::string generate_file_md5(const std::filesystem::path& path);
std::string generate_sha1hash(const std::filesystem::path& path);
// Digests all bytes of the stream: it is rewound to its start first and left open.
std::string generate_sha1hash(std::istream& stream);

}  // namespace lexivore::utils
