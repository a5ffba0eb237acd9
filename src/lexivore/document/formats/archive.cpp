#include "lexivore/document/formats/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/logger.h"
#include "lexivore/utils/temporary_folder.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("document.formats.archive");
    return *logger;
}

std::mutex& limits_mutex() {
    static std::mutex mutex;
    return mutex;
}
ArchiveLimits& current_limits() {
    static ArchiveLimits limits;
    return limits;
}

void refuse_entry_count(std::size_t max_entries) {
    throw DocumentError(fmt::format("The archive holds more than {} members", max_entries));
}

class ZipReader : public ArchiveReader {
public:
    explicit ZipReader(const std::filesystem::path& path) : zip_(ZipArchive::open_file(path)) {}

    std::vector<ArchiveMember> members(std::size_t max_entries) override {
        if (zip_.entry_count() > max_entries) refuse_entry_count(max_entries);
        std::vector<ArchiveMember> out;
        for (auto& entry : zip_.entries()) {
            out.push_back({std::move(entry.name), entry.size, entry.is_regular_file});
        }
        return out;
    }

    void extract(const std::string& member, const std::filesystem::path& target, std::uint64_t max_bytes,
                 const std::optional<std::string>& password) override {
        try {
            zip_.extract_to(member, target, max_bytes, password);
        } catch (const ZipPasswordError&) {
            throw DocumentEncryptedError();
        }
    }

private:
    ZipArchive zip_;
};

// Encryption in a RAR 5 file as its block headers declare it. libarchive (3.6) does not flag
// encrypted RAR 5 members and would hand out their cipher text as the content, so the headers
// are read here: an archive encryption header, or a file header with an encryption record.
struct Rar5Encryption {
    bool headers = false;
    std::set<std::string> members;
};

class Rar5Scanner {
public:
    explicit Rar5Scanner(const std::filesystem::path& path) : in_(path, std::ios::binary) {}

    Rar5Encryption scan(std::size_t max_blocks) {
        Rar5Encryption found;
        char signature[8];
        if (!in_.read(signature, sizeof signature) || std::string_view(signature, 8) != std::string_view("Rar!\x1A\x07\x01\x00", 8)) {
            return found;
        }
        for (std::size_t block = 0; block < max_blocks; ++block) {
            if (!in_.seekg(4, std::ios::cur)) break;  // header CRC
            const auto size = stream_vint();
            if (!size || *size == 0 || *size > (1u << 21)) break;
            std::string header(static_cast<std::size_t>(*size), '\0');
            if (!in_.read(header.data(), static_cast<std::streamsize>(header.size()))) break;
            std::size_t at = 0;
            const auto type = vint(header, at);
            const auto flags = vint(header, at);
            if (!type || !flags) break;
            std::uint64_t extra_size = 0, data_size = 0;
            if (*flags & 0x01) extra_size = vint(header, at).value_or(0);
            if (*flags & 0x02) data_size = vint(header, at).value_or(0);
            if (*type == 4) {
                found.headers = true;
                break;
            }
            if (*type == 2 && extra_size > 0 && extra_size <= header.size()) {
                const std::string name = file_name(header, at);
                if (has_encryption_record(header.substr(header.size() - static_cast<std::size_t>(extra_size)))) {
                    found.members.insert(name);
                }
            }
            if (*type == 5) break;
            if (!in_.seekg(static_cast<std::streamoff>(data_size), std::ios::cur)) break;
        }
        return found;
    }

private:
    static std::optional<std::uint64_t> vint(const std::string& bytes, std::size_t& at) {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> stream_vint() {
        std::string bytes;
        char c;
        while (bytes.size() < 10 && in_.get(c)) {
            bytes.push_back(c);
            if ((static_cast<unsigned char>(c) & 0x80) == 0) break;
        }
        std::size_t at = 0;
        return vint(bytes, at);
    }

    // The name field of a file header, from just after its common fields.
    static std::string file_name(const std::string& header, std::size_t at) {
        const auto file_flags = vint(header, at).value_or(0);
        vint(header, at);  // unpacked size
        vint(header, at);  // attributes
        if (file_flags & 0x02) at += 4;  // modification time
        if (file_flags & 0x04) at += 4;  // data CRC32
        vint(header, at);  // compression
        vint(header, at);  // host system
        const auto length = vint(header, at).value_or(0);
        if (at > header.size() || length > header.size() - at) return {};
        return header.substr(at, static_cast<std::size_t>(length));
    }

    static bool has_encryption_record(const std::string& extra) {
        std::size_t at = 0;
        while (at < extra.size()) {
            const auto size = vint(extra, at);
            if (!size || *size == 0 || *size > extra.size() - at) return false;
            std::size_t record = at;
            if (vint(extra, record) == 1u) return true;
            at += static_cast<std::size_t>(*size);
        }
        return false;
    }

    std::ifstream in_;
};

// libarchive reads RAR members in order only, so every pass opens the file anew.
class RarReader : public ArchiveReader {
public:
    explicit RarReader(std::filesystem::path path) : path_(std::move(path)) {
        encryption_ = Rar5Scanner(path_).scan(ArchivedDocument::limits().max_entries + 2);
        if (encryption_.headers) throw_encrypted();
        // Fail here, like the ZIP reader, when the file is no RAR archive at all.
        Handle handle(path_);
    }

    std::vector<ArchiveMember> members(std::size_t max_entries) override {
        Handle handle(path_);
        std::vector<ArchiveMember> out;
        archive_entry* entry = nullptr;
        while (handle.next(entry)) {
            if (out.size() == max_entries) refuse_entry_count(max_entries);
            out.push_back({entry_name(entry), static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))),
                           archive_entry_filetype(entry) == AE_IFREG});
        }
        return out;
    }

    void extract(const std::string& member, const std::filesystem::path& target, std::uint64_t max_bytes,
                 const std::optional<std::string>& /*password*/) override {
        Handle handle(path_);
        archive_entry* entry = nullptr;
        while (handle.next(entry)) {
            if (entry_name(entry) != member) continue;
            if (archive_entry_is_encrypted(entry) || encryption_.members.count(member) != 0) throw_encrypted();
            if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > max_bytes) {
                throw DocumentError(fmt::format("{} inflates past the allowed size", member));
            }
            handle.copy_data(target, max_bytes, member);
            return;
        }
        throw LookupError(fmt::format("No member {} in the archive", member));
    }

private:
    [[noreturn]] static void throw_encrypted() {
        throw EncryptedArchiveNotSupportedError("The RAR archive is encrypted");
    }

    static std::string entry_name(archive_entry* entry) {
        if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
        if (const char* raw = archive_entry_pathname(entry)) return raw;
        return {};
    }

    class Handle {
    public:
        explicit Handle(const std::filesystem::path& path) : archive_(archive_read_new()) {
            if (archive_ == nullptr) throw DocumentError("Cannot read RAR archives");
            archive_read_support_format_rar(archive_);
            archive_read_support_format_rar5(archive_);
            if (archive_read_open_filename(archive_, path.c_str(), 64 * 1024) != ARCHIVE_OK) fail(path.string());
            opened_ = true;
        }
        ~Handle() { archive_read_free(archive_); }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        // The next member's header; false at the end.
        bool next(archive_entry*& entry) {
            const int status = archive_read_next_header(archive_, &entry);
            if (status == ARCHIVE_EOF) return false;
            if (status < ARCHIVE_WARN) fail("the member list");
            return true;
        }

        void copy_data(const std::filesystem::path& target, std::uint64_t max_bytes, const std::string& member) {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) throw_os_error("Cannot create " + target.string());
            std::uint64_t written = 0;
            char chunk[64 * 1024];
            for (;;) {
                const la_ssize_t got = archive_read_data(archive_, chunk, sizeof chunk);
                if (got < 0) fail(member);
                if (got == 0) break;
                written += static_cast<std::uint64_t>(got);
                if (written > max_bytes) throw DocumentError(fmt::format("{} inflates past the allowed size", member));
                out.write(chunk, got);
                if (!out) throw_os_error("Cannot write " + target.string());
            }
            out.close();
            if (!out) throw_os_error("Cannot write " + target.string());
        }

    private:
        [[noreturn]] void fail(const std::string& what) {
            // Encrypted headers or data: libarchive knows it even when it cannot go on (once a
            // format is chosen; asking before that is not safe).
            if (opened_ && archive_read_has_encrypted_entries(archive_) > 0) throw_encrypted();
            const char* text = archive_error_string(archive_);
            throw DocumentError(fmt::format("Cannot read {}: {}", what, text ? text : "unknown error"));
        }

        struct archive* archive_;
        bool opened_ = false;
    };

    std::filesystem::path path_;
    Rar5Encryption encryption_;
};

std::string lower_extension(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    const std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string out(base.substr(dot));
    out = utils::ascii_lower(out);
    return out;
}

}  // namespace

const std::map<std::string, ArchiveReaderFactory>& archive_handlers() {
    static const std::map<std::string, ArchiveReaderFactory> handlers = {
        {".zip", [](const std::filesystem::path& p) -> std::unique_ptr<ArchiveReader> { return std::make_unique<ZipReader>(p); }},
        {".rar", [](const std::filesystem::path& p) -> std::unique_ptr<ArchiveReader> { return std::make_unique<RarReader>(p); }},
    };
    return handlers;
}

const FormatInfo& ArchivedDocument::class_info() {
    static const FormatInfo info = make_format_info<ArchivedDocument>(
        "archive", "Archive File", {"*.zip", "*.rar"}, DocumentCapability::ASYNC_READ);
    return info;
}

ArchiveLimits ArchivedDocument::limits() {
    std::lock_guard lock(limits_mutex());
    return current_limits();
}

#ifdef LEXIVORE_TESTING
void ArchivedDocument::set_limits_for_testing(ArchiveLimits limits) {
    std::lock_guard lock(limits_mutex());
    current_limits() = limits;
}
#endif

std::filesystem::path ArchivedDocument::safe_member_path(std::string_view name) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        text.erase(0, 2);
    }
    std::filesystem::path out;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const auto end = std::min(text.find('/', begin), text.size());
        const std::string part = text.substr(begin, end - begin);
        if (!part.empty() && part != "." && part != "..") out /= part;
        begin = end + 1;
    }
    return out;
}

ArchiveReader& ArchivedDocument::archive() {
    if (!archive_) {
        const auto path = get_file_system_path();
        const auto& handlers = archive_handlers();
        const auto handler = handlers.find(lower_extension(path.string()));
        if (handler == handlers.end()) {
            throw DocumentIOError(fmt::format("Unsupported archive format: {}", path.string()));
        }
        archive_ = handler->second(path);
    }
    return *archive_;
}

std::vector<std::string> ArchivedDocument::archive_namelist() {
    if (!members_) members_ = archive().members(limits().max_entries);
    const auto extensions = get_supported_file_extensions();
    std::vector<std::string> out;
    for (const auto& member : *members_) {
        if (!member.is_regular_file) continue;
        if (extensions.count(lower_extension(member.name)) != 0) out.push_back(member.name);
    }
    return out;
}

std::filesystem::path ArchivedDocument::extract_member(const std::string& member, const std::filesystem::path& folder) {
    log().info("Extracting member {} from the archive", member);
    if (!members_) members_ = archive().members(limits().max_entries);
    const auto found = std::find_if(members_->begin(), members_->end(), [&](const auto& m) { return m.name == member; });
    if (found == members_->end()) throw DocumentError(fmt::format("No member {} in the archive", member));
    if (!found->is_regular_file) throw DocumentError(fmt::format("The member {} is not a regular file", member));
    const auto relative = safe_member_path(member);
    if (relative.empty()) throw DocumentError(fmt::format("The member name {} names no file", member));
    const auto target = folder / relative;
    std::filesystem::create_directories(target.parent_path());
    archive().extract(member, target, limits().max_member_bytes, uri().view_args.decryption_key);
    return target;
}

void ArchivedDocument::open_member_as_document(const std::string& member) {
    auto folder = std::make_shared<const utils::TemporaryFolder>("lexivore-archive-");
    const auto file = extract_member(member, folder->path());
    DocumentUri target = DocumentUri::from_filename(file.string());
    target.view_args.add_to_recents = false;
    DummyDocument::read();
    throw ChangeDocument(uri(), std::move(target), "Extracted member from the archive", std::move(folder));
}

void ArchivedDocument::read() {
    const auto candidates = archive_namelist();
    if (candidates.empty()) throw ArchiveContainsNoDocumentsError("Archive contains no documents");
    if (const auto& chosen = uri().view_args.member) open_member_as_document(*chosen);
    if (candidates.size() > 1) throw ArchiveContainsMultipleDocuments(candidates);
    open_member_as_document(candidates.front());
}

void ArchivedDocument::close() {
    DummyDocument::close();
    archive_.reset();
    members_.reset();
}

}  // namespace lexivore::document::formats
