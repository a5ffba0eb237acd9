// Archives that hold a document (ZIP, RAR): the one member of a known format, or the member the
// user picked, is extracted into a new private folder and opened instead. The folder travels
// with the redirect and lives as long as the document read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

struct ArchiveMember {
    std::string name;
    std::uint64_t size = 0;  // as claimed by the archive
    // Only regular files are ever extracted: no folders, links or devices.
    bool is_regular_file = true;
};

// What a reader of one archive kind offers.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // Every member in archive order; DocumentError past max_entries.
    virtual std::vector<ArchiveMember> members(std::size_t max_entries) = 0;
    // Writes the member into a new file `target`, inflating at most max_bytes.
    // DocumentEncryptedError when a password is missing or wrong.
    virtual void extract(const std::string& member, const std::filesystem::path& target, std::uint64_t max_bytes,
                         const std::optional<std::string>& password) = 0;
};

using ArchiveReaderFactory = std::function<std::unique_ptr<ArchiveReader>(const std::filesystem::path&)>;

// Readers by lower-cased file extension: ".zip" and ".rar" (RAR 4 and 5), both read through
// utils::safe_extract's rules.
const std::map<std::string, ArchiveReaderFactory>& archive_handlers();

struct ArchiveLimits {
    std::size_t max_entries = 10'000;
    std::uint64_t max_member_bytes = 2ull << 30;
};

class ArchivedDocument : public DummyDocument {
public:
    static const FormatInfo& class_info();
    using DummyDocument::DummyDocument;
    const FormatInfo& info() const override { return class_info(); }

    // Ends in ChangeDocument to the extracted member, or in ArchiveContainsNoDocumentsError,
    // ArchiveContainsMultipleDocuments (when no "member" was chosen), DocumentEncryptedError,
    // EncryptedArchiveNotSupportedError or another document error.
    void read() override;
    void close() override;

    // Members whose last extension, lower-cased, is a registered format's, in archive order.
    std::vector<std::string> archive_namelist();
    // The member extracted below `folder`; the result always lies inside it.
    std::filesystem::path extract_member(const std::string& member, const std::filesystem::path& folder);

    // The member's path made relative and confined: drive letters and leading separators
    // dropped, "." and ".." parts removed, "\\" read as a separator. Empty when nothing is left.
    static std::filesystem::path safe_member_path(std::string_view name);

    static ArchiveLimits limits();
#ifdef LEXIVORE_TESTING
    static void set_limits_for_testing(ArchiveLimits limits);
#endif

private:
    [[noreturn]] void open_member_as_document(const std::string& member);
    ArchiveReader& archive();

    std::unique_ptr<ArchiveReader> archive_;
    std::optional<std::vector<ArchiveMember>> members_;
};

}  // namespace lexivore::document::formats
