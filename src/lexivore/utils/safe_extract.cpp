/*
 * Lists archives and unpacks them under limits on member count, size and inflation. Extraction
 * writes into a staging folder beside the destination and renames it into place as the last step,
 * so an error on the way leaves the destination as it was. Each member passes the count, the
 * filter, the check of its kind, the reduction of its name to a relative path and the encryption
 * check before its bytes are copied in chunks. The byte counters run across members and are tested
 * before each write. Listing uses the same reader and the same RAR 5 scan but writes nothing.
 */
#include "lexivore/utils/safe_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lexivore/logger.h"
#include "lexivore/utils/rar5_encryption.h"

namespace lexivore::utils {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("utils.safe_extract");
    return *logger;
}

// Floor for the ratio cap, since tiny archives may compress very well: 1,000 bytes at a ratio of
// 100 would allow only 100,000 bytes, and this raises it to 1,048,576.
constexpr std::uint64_t always_allowed_bytes = 1ull << 20;

// Member names are converted through the thread's character set: UTF-8 while an archive is
// read, whatever the process locale is, so that names beyond ASCII survive.
class Utf8Names {
  public:
    // When the locale cannot be created the thread keeps its own, and the destructor has nothing
    // to undo.
    Utf8Names() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
    }
    // uselocale acts on the calling thread, so the object must be destroyed on the thread that
    // made it. The old locale goes back before the new one is freed, as a locale in use must not
    // be freed.
    ~Utf8Names() {
        if (locale_ == static_cast<locale_t>(0)) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

// One pass over an archive; libarchive reads most formats in order only.
class Reader {
  public:
    Reader(const fs::path& path, const std::optional<std::string>& password)
        : archive_(archive_read_new()) {
        if (archive_ == nullptr) throw ArchiveError("Cannot read archives: out of memory");
        // Only filters built into libarchive: the others would run outside programs.
        archive_read_support_filter_gzip(archive_);
        archive_read_support_filter_bzip2(archive_);
        archive_read_support_filter_xz(archive_);
        archive_read_support_filter_lzma(archive_);
        archive_read_support_filter_zstd(archive_);
        // Formats that only hold data; mtree, for one, would read files named in it.
        archive_read_support_format_zip(archive_);
        archive_read_support_format_tar(archive_);
        archive_read_support_format_gnutar(archive_);
        archive_read_support_format_rar(archive_);
        archive_read_support_format_rar5(archive_);
        if (password) archive_read_add_passphrase(archive_, password->c_str());
        if (archive_read_open_filename(archive_, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
            fail(fmt::format("Cannot open {}", path.string()));
        }
        opened_ = true;
    }
    ~Reader() { archive_read_free(archive_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next member's header; nullptr at the end.
    archive_entry* next() {
        // The entry belongs to the archive and is reused by the next call, so callers must be done
        // with it by then. Statuses down to ARCHIVE_WARN still come with a usable header; only the
        // more severe ones end the reading.
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(archive_, &entry);
        if (status == ARCHIVE_EOF) return nullptr;
        if (status < ARCHIVE_WARN) fail("Cannot read the member list");
        return entry;
    }

    // Up to `size` bytes of the current member; 0 at its end.
    std::size_t read(char* buffer, std::size_t size, archive_entry* entry,
                     const std::string& name) {
        // A negative count is an error. On an encrypted member it is reported as a password
        // problem, which covers both a wrong and a missing password.
        const la_ssize_t got = archive_read_data(archive_, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (archive_entry_is_encrypted(entry)) {
            throw ArchivePasswordError(fmt::format("Cannot decrypt {}: {}", name, error_text()));
        }
        fail(fmt::format("Cannot read {}", name));
    }

    // Whether members of this format can be decrypted at all: ZIP's can; libarchive reads RAR
    // encryption flags but not the data, which it would hand out still encrypted.
    bool can_decrypt() {
        // The format is known only once a header was read, so this is for use after next(). The
        // mask drops the bits that tell variants of one format apart.
        return (archive_format(archive_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    }

    [[noreturn]] void fail(const std::string& what) {
        // libarchive knows of encryption even where it cannot go on, once a format is chosen
        // (asking before that is not safe).
        if (opened_ && archive_read_has_encrypted_entries(archive_) > 0) {
            throw ArchivePasswordError(
                fmt::format("{}: the archive is encrypted ({})", what, error_text()));
        }
        throw ArchiveError(fmt::format("{}: {}", what, error_text()));
    }

  private:
    std::string error_text() {
        const char* text = archive_error_string(archive_);
        return text ? text : "unknown error";
    }

    Utf8Names names_;  // first in, last out: around the archive's whole life
    struct archive* archive_;
    // Stays false while the constructor is still opening the archive, which keeps fail() from
    // asking about encryption too early.
    bool opened_ = false;
};

// Prefers the UTF-8 form, falls back to the raw bytes and is empty when there is neither. The
// result is also the key compared with the names from the RAR 5 scan.
std::string entry_name(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    if (const char* raw = archive_entry_pathname(entry)) return raw;
    return {};
}

ArchiveEntryKind entry_kind(archive_entry* entry) {
    // A hard link carries the type of its target, so it is told apart first.
    if (archive_entry_hardlink(entry) != nullptr) return ArchiveEntryKind::other;
    // Symbolic links, devices and the like fall under the default, so extraction never creates
    // them.
    switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
            return ArchiveEntryKind::file;
        case AE_IFDIR:
            return ArchiveEntryKind::folder;
        default:
            return ArchiveEntryKind::other;
    }
}

// RAR 5 encryption as the archive's own headers declare it, since libarchive would read an
// encrypted member's cipher text as its content. Service blocks sit between the members, so
// the scan reads past the member cap.
Rar5Encryption rar5_encryption(const fs::path& archive, std::size_t max_entries) {
    // Keeps the doubling and the added 16 below from overflowing. A cap of 100 members lets the
    // scan read 216 blocks.
    const std::size_t most = std::numeric_limits<std::size_t>::max() / 4;
    Rar5Encryption found = scan_rar5_encryption(archive, std::min(max_entries, most) * 2 + 16);
    if (found.headers)
        throw ArchivePasswordError("The archive is encrypted: its member list cannot be read");
    return found;
}

[[noreturn]] void refuse_entry_count(std::size_t max_entries) {
    throw ArchiveError(fmt::format("The archive holds more than {} members", max_entries));
}

// Removes the staging folder unless it was renamed into place.
class Staging {
  public:
    // The staging folder is a hidden sibling of the destination, so the final rename stays within
    // one parent folder: "out" gives "./.out.partial-" and six characters that mkdtemp fills into
    // `name` in place.
    explicit Staging(const fs::path& destination) {
        const fs::path parent =
            destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
        std::string name =
            (parent / ("." + destination.filename().string() + ".partial-XXXXXX")).string();
        // mkdtemp creates the folder with mode 0700, and the rename keeps that mode for the
        // result.
        if (::mkdtemp(name.data()) == nullptr)
            throw_os_error("Cannot create a staging folder for " + destination.string());
        path_ = name;
    }
    // An empty path means that commit succeeded. A failed removal is only logged, because this may
    // run while another exception is on its way.
    ~Staging() {
        if (path_.empty()) return;
        std::error_code error;
        fs::remove_all(path_, error);
        if (error)
            log().warn("Cannot remove the staging folder {}: {}", path_.string(), error.message());
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const fs::path& path() const { return path_; }

    void commit(const fs::path& destination, bool flush) {
        // One flush for every file written, before the result becomes visible.
        if (flush) {
            // syncfs flushes the whole file system that the descriptor lies on, so opening the
            // folder is enough and the files need no fsync of their own.
            const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || ::syncfs(fd) != 0) {
                // close may change errno, so the value of the failed call is kept and put back for
                // the error raised next.
                const int error = errno;
                if (fd >= 0) ::close(fd);
                errno = error;
                throw_os_error("Cannot flush " + path_.string());
            }
            ::close(fd);
        }
        // rename replaces an empty folder but fails on one that has gained entries, so a
        // destination filled since the first check is not overwritten.
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            throw_os_error("Cannot move the result to " + destination.string());
        // Disarms the destructor; the folder no longer exists under this name.
        path_.clear();
    }

  private:
    fs::path path_;
};

// Passes when nothing is there or when it is an empty folder. lstat does not follow links, so a
// link is refused even if it is dangling or leads to an empty folder, and a folder that cannot be
// read is refused too.
void refuse_existing(const fs::path& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) {
        if (errno == ENOENT) return;
        throw_os_error("Cannot inspect " + destination.string());
    }
    std::error_code error;
    if (S_ISDIR(info.st_mode) && fs::is_empty(destination, error) && !error) return;
    throw OSError(fmt::format("Cannot extract into {}: it exists and is not an empty folder",
                              destination.string()),
                  EEXIST);
}

// Creates each missing folder of `relative` below `root`; nothing below root is a link, as
// every entry there was made here.
void make_folders(const fs::path& root, const fs::path& relative, const std::string& name) {
    // Grows by one part per round: for "a/b" it makes root/a and then root/a/b. An empty relative
    // path makes nothing.
    fs::path at = root;
    for (const auto& part : relative) {
        at /= part;
        if (::mkdir(at.c_str(), 0755) == 0) continue;
        if (errno != EEXIST) throw_os_error("Cannot create " + at.string());
        // Something is there already: a folder from an earlier member is fine, while a file means
        // that the archive uses one name as both.
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            throw ArchiveError(fmt::format("The member {} lies below a file of the archive", name));
        }
    }
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and it repeats
// a call that a signal interrupted.
void write_all(int fd, const char* bytes, std::size_t size, const fs::path& target) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            throw_os_error("Cannot write " + target.string());
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
}

// Owns a descriptor so that it is closed when an exception leaves the copy loop. After release()
// the destructor does nothing.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Shared by all members of one extraction, so many small members count together against the
// limits.
struct Totals {
    std::uint64_t written = 0;
    std::uint64_t ratio_cap = 0;  // 0: none
};

void extract_file(Reader& reader, archive_entry* entry, const std::string& name,
                  const fs::path& target, const ExtractLimits& limits, Totals& totals) {
    // Refuses by the declared size before a file is created. A size that is not set is left to the
    // counting in the loop.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_member_bytes) {
        throw ArchiveLimitError(fmt::format("{} inflates past the allowed size", name));
    }
    // Only the question whether anyone may execute the file is taken from the archive; other
    // permission bits, such as set-user-ID, are dropped. The process umask still applies.
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    // O_TRUNC lets a later member of the same name replace the content of an earlier one, and
    // O_NOFOLLOW makes the open fail if the last part of the path is a link.
    FileHandle file(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) {
        if (errno == EISDIR)
            throw ArchiveError(fmt::format("The member {} would replace a folder", name));
        throw_os_error("Cannot create " + target.string());
    }
    std::uint64_t member_bytes = 0;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const std::size_t got = reader.read(chunk.data(), chunk.size(), entry, name);
        // An empty member ends here in the first round and leaves an empty file.
        if (got == 0) break;
        // Checked before writing: a header claiming less than it holds gains nothing.
        member_bytes += got;
        totals.written += got;
        if (member_bytes > limits.max_member_bytes)
            throw ArchiveLimitError(fmt::format("{} inflates past the allowed size", name));
        if (totals.written > limits.max_total_bytes) {
            throw ArchiveLimitError(
                fmt::format("The archive inflates past {} bytes", limits.max_total_bytes));
        }
        if (totals.ratio_cap != 0 && totals.written > totals.ratio_cap) {
            throw ArchiveLimitError(
                fmt::format("The archive inflates more than {} times its size", limits.max_ratio));
        }
        write_all(file.get(), chunk.data(), got, target);
    }
    // Some file systems report a failed write only on close, so the result is checked. The
    // descriptor is released first, so that the destructor does not close it a second time.
    if (::close(file.release()) != 0) throw_os_error("Cannot write " + target.string());
}

}  // namespace

// Turns a member name into a path without root, drive or parent steps: "C:\..\a\.\b" becomes
// "/../a/./b" and then "a/b". Parent steps are dropped, not resolved, so "a/../b" gives "a/b".
// Names such as "/" or ".." give an empty path, which the caller has to handle.
fs::path confined_member_path(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        text.erase(0, 2);
    }
    fs::path out;
    std::size_t begin = 0;
    // When no slash is left, `end` is the text's size and `begin` moves one past it, which ends
    // the loop after the last part.
    while (begin <= text.size()) {
        const auto end = std::min(text.find('/', begin), text.size());
        const std::string part = text.substr(begin, end - begin);
        if (!part.empty() && part != "." && part != "..") out /= part;
        begin = end + 1;
    }
    return out;
}

// Names are returned as the archive gives them, not reduced to relative paths. A size that is not
// set or is negative is listed as 0.
std::vector<ArchiveEntry> list_archive(const fs::path& archive, std::size_t max_entries) {
    const Rar5Encryption rar5 = rar5_encryption(archive, max_entries);
    Reader reader(archive, std::nullopt);
    std::vector<ArchiveEntry> out;
    while (archive_entry* entry = reader.next()) {
        // Tested before adding, so an archive with exactly `max_entries` members is still
        // accepted.
        if (out.size() == max_entries) refuse_entry_count(max_entries);
        std::string name = entry_name(entry);
        // Either source is enough: libarchive's own flag, or the RAR 5 scan for the members it
        // does not flag.
        const bool encrypted =
            archive_entry_is_encrypted(entry) != 0 || rar5.members.count(name) != 0;
        out.push_back(
            {std::move(name),
             static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))),
             entry_kind(entry), encrypted});
    }
    return out;
}

ExtractResult safe_extract(const fs::path& archive, const fs::path& given,
                           const ExtractLimits& limits, const ExtractOptions& options) {
    // "out/" names the folder "out".
    const fs::path destination = given.has_filename() ? given : given.parent_path();
    // Without a real last name there is nothing to build the staging name from or to rename onto;
    // "/", "." and ".." end here.
    if (!destination.has_filename() || destination.filename() == "." ||
        destination.filename() == "..") {
        throw ValueError("No folder to extract into: " + given.string());
    }
    refuse_existing(destination);
    std::error_code error;
    const auto archive_size = fs::file_size(archive, error);
    // The scan and the opening come before the staging folder, so an archive that fails either
    // creates nothing on disk.
    const Rar5Encryption rar5 = rar5_encryption(archive, limits.max_entries);
    Reader reader(archive, options.password);
    Staging staging(destination);

    Totals totals;
    // If the file size could not be read, no ratio cap is set and the other limits apply alone.
    if (limits.max_ratio != 0 && !error) {
        const std::uint64_t size = std::max<std::uint64_t>(archive_size, 1);
        const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        // The division tests for overflow before multiplying, and a product that would not fit
        // becomes the largest value. An archive of 5,000,000 bytes at a ratio of 100 gets a cap of
        // 500,000,000.
        totals.ratio_cap = std::max(
            always_allowed_bytes, size > most / limits.max_ratio ? most : limits.max_ratio * size);
    }
    ExtractResult result;
    std::size_t entries = 0;
    while (archive_entry* entry = reader.next()) {
        // Counted before the filter, so members that are filtered out or skipped use up the limit
        // too.
        if (++entries > limits.max_entries) refuse_entry_count(limits.max_entries);
        const std::string name = entry_name(entry);
        // The filter sees the archive's own spelling of the name. What it turns away is not listed
        // in `skipped`.
        if (options.filter && !options.filter(name)) continue;
        const auto kind = entry_kind(entry);
        if (kind == ArchiveEntryKind::other) {
            log().info("Skipping {}: not a file or a folder", name);
            result.skipped.push_back(name);
            continue;
        }
        const fs::path relative = confined_member_path(name);
        if (kind == ArchiveEntryKind::folder) {
            make_folders(staging.path(), relative, name);
            continue;
        }
        if (relative.empty())
            throw ArchiveError(fmt::format("The member name {} names no file", name));
        // Archives may hold a file without an entry for its folder, so the parents are made here
        // as needed.
        make_folders(staging.path(), relative.parent_path(), name);
        // An encrypted ZIP member goes on to the copying, where a wrong password shows up as a
        // read error. For the other formats the content would be cipher text, so they stop before
        // a file is created.
        if ((archive_entry_is_data_encrypted(entry) && !reader.can_decrypt()) ||
            rar5.members.count(name) != 0) {
            throw ArchivePasswordError(
                fmt::format("{} is encrypted in a way that cannot be read", name));
        }
        extract_file(reader, entry, name, staging.path() / relative, limits, totals);
        // Records the path below the destination, which can differ from the member's name in the
        // archive.
        result.files.push_back(relative);
    }
    // Reached only when every member went through; an exception before this removes the staging
    // folder and leaves the destination untouched.
    staging.commit(destination, options.flush);
    return result;
}

}  // namespace lexivore::utils
