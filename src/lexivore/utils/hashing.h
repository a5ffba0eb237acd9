// Digests of files and bytes as lower-case hexadecimal text.
#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

namespace lexivore::utils {

// Both throw OSError when the file cannot be opened or read.
std::string generate_file_md5(const std::filesystem::path& path);
std::string generate_sha1hash(const std::filesystem::path& path);
// Digests all bytes of the stream: it is rewound to its start first and left open.
std::string generate_sha1hash(std::istream& stream);

// Throws OSError when the file cannot be opened or read.
std::string generate_file_sha256(const std::filesystem::path& path);
std::string sha256_hex(std::string_view bytes);
// For names derived from text (paths, identifiers), not for anything that must resist forgery.
std::string md5_hex(std::string_view text);

}  // namespace lexivore::utils
