// Extracting archives from outside (documents, voices, language data, updates) under one set of
// rules: regular files and folders only, every name confined to the destination, caps counted on
// the bytes really written, and a result that appears whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::utils {

// An archive that cannot be read, or one refused by the rules (a cap reached, a file with no name).
LEXIVORE_DEFINE_ERROR(ArchiveError, ValueError);
// An encrypted member or archive that cannot be read with the password given (or without one).
LEXIVORE_DEFINE_ERROR(ArchivePasswordError, ArchiveError);
// A size cap reached: the archive holds more than may be inflated.
LEXIVORE_DEFINE_ERROR(ArchiveLimitError, ArchiveError);

struct ExtractLimits {
    // Every member counts, skipped or filtered out ones included.
    std::size_t max_entries = 10'000;
    std::uint64_t max_member_bytes = 1ull << 30;
    std::uint64_t max_total_bytes = 4ull << 30;
    // Bytes written per byte of the archive file; 0 turns the check off. The first MiB written
    // is always allowed, so that small archives of text are not refused for packing well.
    std::uint64_t max_ratio = 0;
};

struct ExtractOptions {
    // Extracts only the members whose name, as stored in the archive, it accepts; all when empty.
    std::function<bool(std::string_view name)> filter;
    // For encrypted ZIP members (traditional and AES).
    std::optional<std::string> password;
    // Flushes what was written to disk before the result appears: for data kept across
    // restarts (voices, language data, updates); not worth the wait in a temporary folder.
    bool flush = true;
};

enum class ArchiveEntryKind { file, folder, other };

struct ArchiveEntry {
    std::string name;        // as stored in the archive
    std::uint64_t size = 0;  // as claimed by the archive
    // `other` covers symbolic and hard links, devices and pipes: they are never extracted.
    ArchiveEntryKind kind = ArchiveEntryKind::file;
    bool is_encrypted = false;
};

struct ExtractResult {
    // Paths of the files written, relative to the destination, in archive order (once per member).
    std::vector<std::filesystem::path> files;
    // Names of the members skipped because they are neither files nor folders.
    std::vector<std::string> skipped;
};

// The member name made relative and confined: drive letters and leading separators dropped,
// "." and ".." parts removed, "\\" read as a separator. Empty when nothing is left.
std::filesystem::path confined_member_path(std::string_view name);

// Every member of the archive (ZIP, tar, tar.gz/.bz2/.xz/.zst, RAR 4 and 5), in archive order.
// ArchiveError past max_entries members or when the archive cannot be read; ArchivePasswordError
// when its member list itself is encrypted.
std::vector<ArchiveEntry> list_archive(const std::filesystem::path& archive,
                                       std::size_t max_entries);

// Extracts the archive into `destination`, which must not exist yet or be an empty folder (a
// place prepared for the result); anything else is refused with OSError (EEXIST), untouched.
// Its parent folder must exist. The members are written into a private staging folder beside
// the destination, which is renamed onto it once every member is written: the destination then
// holds the whole result (folder mode 0700), and on any failure it is as it was and no staging
// folder is left.
//
// Symbolic and hard links, devices and pipes are skipped (and listed in the result); a member
// stored below a skipped link lands in an ordinary folder of that name. Names are confined as
// confined_member_path() does; a folder whose name confines to nothing is the destination
// itself, a file whose name does is refused. A later member of the same path replaces an earlier
// one. Files are 0644, or 0755 when the archive marks them executable (less the umask).
//
// ArchiveError for an unreadable archive and for every cap reached (counted on bytes written, not
// on sizes the archive claims); ArchivePasswordError for an encrypted member that cannot be read;
// OSError when the file system fails (a full disk, a file too large).
ExtractResult safe_extract(const std::filesystem::path& archive,
                           const std::filesystem::path& destination,
                           const ExtractLimits& limits = {}, const ExtractOptions& options = {});

}  // namespace lexivore::utils
