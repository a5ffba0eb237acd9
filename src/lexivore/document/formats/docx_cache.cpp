/*
 * Stores converted HTML in one file per key and returns it only while the caller's validity text
 * is the one it was stored with. set() writes the validity text, a line break and the value; get()
 * reads them back in that order. The object keeps nothing but the folder path, so entries outlast
 * the process.
 */
#include "lexivore/document/formats/docx_cache.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/files.h"

namespace lexivore::document::formats {

namespace {

// Gives 64 hexadecimal digits for a key of whatever length and characters, which makes it usable
// as a file name.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw RuntimeError("SHA-256 failed");
    }
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

}  // namespace

FileDocxHtmlCache::FileDocxHtmlCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileDocxHtmlCache::entry_path(const std::string& key) const {
    return folder_ / (sha256_hex(key) + ".html");
}

std::optional<std::string> FileDocxHtmlCache::get(const std::string& key, const std::string& validity) {
    std::ifstream in(entry_path(key), std::ios::binary);
    if (!in) return std::nullopt;
    std::string stored_validity;
    // An empty file or another validity text is a miss, not an error.
    if (!std::getline(in, stored_validity) || stored_validity != validity) return std::nullopt;
    // Everything after the first line break is the value, with its own line breaks kept.
    std::string value((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return value;
}

void FileDocxHtmlCache::set(const std::string& key, std::string_view value, const std::string& validity) {
    // The validity text is ours and never holds a line break.
    std::string entry = validity;
    entry += '\n';
    entry += value;
    ensure_folder(folder_);
    utils::write_file_atomically(entry_path(key), entry);
}

DocxHtmlCache& docx_html_cache() {
    static FileDocxHtmlCache cache(home_data_path(".docx_to_html"));
    return cache;
}

std::string file_validity(const std::filesystem::path& path) {
    // Both file calls throw filesystem_error when the file cannot be examined.
    const auto mtime = std::filesystem::last_write_time(path).time_since_epoch().count();
    return fmt::format("{} {}", mtime, std::filesystem::file_size(path));
}

}  // namespace lexivore::document::formats
