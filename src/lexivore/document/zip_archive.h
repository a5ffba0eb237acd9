// Read-only access to ZIP containers (office documents, EPUB, archives) without ever writing a
// member to disk. Every read is capped, per member and for the archive as a whole, by the bytes
// actually inflated rather than the sizes the archive claims, so a zip bomb ends in an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/document/errors.h"

struct zip;
struct zip_source;

namespace lexivore::document {

// A container that cannot be opened, a damaged member or a cap reached.
LEXIVORE_DEFINE_ERROR(ZipArchiveError, DocumentError);
// A member inflated past a cap: the archive as a whole is refused.
LEXIVORE_DEFINE_ERROR(ZipLimitError, ZipArchiveError);
// An encrypted member read without its password or with a wrong one.
LEXIVORE_DEFINE_ERROR(ZipPasswordError, ZipArchiveError);

// A member as the central directory describes it.
struct ZipEntry {
    std::string name;
    std::uint64_t size = 0;  // as claimed; reads count what is really inflated
    bool is_folder = false;
    // Neither a folder nor a file with a non-regular Unix mode (links, devices, pipes).
    bool is_regular_file = true;
    bool is_encrypted = false;
};

struct ZipLimits {
    std::uint64_t max_member_bytes = 256ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
};

class ZipArchive {
public:
    // ZipArchiveError when the file is not a readable ZIP (truncated, not a ZIP, unreadable).
    static ZipArchive open_file(const std::filesystem::path& path, ZipLimits limits = {});
    // The archive held in memory; the bytes are kept by the archive.
    static ZipArchive open_buffer(std::string bytes, ZipLimits limits = {});

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Member names as stored, folders included (they end with "/").
    std::vector<std::string> names() const;
    // Exact name first, then ignoring ASCII case (office packages treat part names so).
    bool contains(std::string_view name) const;
    // The member's bytes; nothing when there is no such member. ZipArchiveError when the member
    // is damaged or encrypted; ZipLimitError when it inflates past a cap.
    std::optional<std::string> read(std::string_view name);
    // The same, with ZipArchiveError "Missing member {name}" for an absent member.
    std::string read_required(std::string_view name);

    std::vector<ZipEntry> entries() const;
    std::size_t entry_count() const;
    // Streams the member into a new file `target`, inflating at most `max_bytes` (ZipLimitError
    // past that). An encrypted member needs its password: ZipPasswordError when it is missing or
    // wrong. LookupError for an absent member.
    void extract_to(std::string_view name, const std::filesystem::path& target, std::uint64_t max_bytes,
                    const std::optional<std::string>& password = std::nullopt);

    // Bytes inflated so far by this archive's reads.
    std::uint64_t total_read() const { return total_read_; }

private:
    ZipArchive(zip* archive, std::unique_ptr<std::string> buffer, ZipLimits limits);
    std::optional<std::uint64_t> locate(std::string_view name) const;

    zip* archive_ = nullptr;
    std::unique_ptr<std::string> buffer_;
    ZipLimits limits_;
    std::uint64_t total_read_ = 0;
};

// Writes a new ZIP file; members are stored in the order they are added. Nothing is written
// before commit; an archive dropped without commit leaves no file.
class ZipWriter {
public:
    // ZipArchiveError when the file cannot be created.
    explicit ZipWriter(const std::filesystem::path& target);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    // `store` keeps the bytes uncompressed.
    void add(std::string_view name, std::string bytes, bool store = false);
    void add_file(std::string_view name, const std::filesystem::path& source, bool store = false);
    void commit();

private:
    void add_source(std::string_view name, ::zip_source* source, bool store);

    zip* archive_ = nullptr;
    std::filesystem::path target_;
    std::vector<std::unique_ptr<std::string>> buffers_;  // read by libzip at commit
};

// Joins a relative part reference onto the folder of the part that makes it ("word/document.xml"
// + "media/a.png" -> "word/media/a.png"; a leading "/" starts at the package root), resolving
// "." and ".."; nothing when the reference climbs above the root.
std::optional<std::string> resolve_part_name(std::string_view source_part, std::string_view target);

}  // namespace lexivore::document
