#include "lexivore/document/formats/archive.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/utils/safe_extract.h"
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

// libarchive reads "\\" in ZIP names as "/", so a name as stored elsewhere is matched with both
// read as one separator (they are one once extracted, too).
bool same_member(std::string_view listed, std::string_view asked) {
    return listed.size() == asked.size() &&
           std::equal(listed.begin(), listed.end(), asked.begin(), [](char a, char b) {
               return a == b || ((a == '/' || a == '\\') && (b == '/' || b == '\\'));
           });
}

// Both kinds go through the one set of extraction rules; they differ in what encryption means:
// ZIP members are decrypted with the password, RAR encryption is not supported at all.
class LibarchiveReader : public ArchiveReader {
public:
    LibarchiveReader(std::filesystem::path path, bool rar) : path_(std::move(path)), rar_(rar) {
        if (rar_) {
            encryption_ = Rar5Scanner(path_).scan(ArchivedDocument::limits().max_entries + 2);
            if (encryption_.headers) throw_encrypted();
        }
        // Fails here when the file is no archive at all.
        entries_ = translated([&] { return utils::list_archive(path_, ArchivedDocument::limits().max_entries); });
    }

    std::vector<ArchiveMember> members(std::size_t max_entries) override {
        if (entries_.size() > max_entries) {
            throw DocumentError(fmt::format("The archive holds more than {} members", max_entries));
        }
        std::vector<ArchiveMember> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) {
            out.push_back({entry.name, entry.size, entry.kind == utils::ArchiveEntryKind::file});
        }
        return out;
    }

    void extract(const std::string& member, const std::filesystem::path& target, std::uint64_t max_bytes,
                 const std::optional<std::string>& password) override {
        if (rar_ && encryption_.members.count(member) != 0) throw_encrypted();
        // The member is extracted on its own into a private folder beside the target, then moved.
        std::string place = (target.parent_path() / ".member-XXXXXX").string();
        if (::mkdtemp(place.data()) == nullptr) throw_os_error("Cannot create a folder beside " + target.string());
        const FolderRemover remover{place};
        utils::ExtractLimits limits;
        limits.max_entries = ArchivedDocument::limits().max_entries;
        limits.max_member_bytes = max_bytes;
        limits.max_total_bytes = max_bytes;
        utils::ExtractOptions options;
        options.filter = [&member](std::string_view name) { return same_member(name, member); };
        options.password = password;
        options.flush = false;  // a temporary folder of this process
        const auto result = translated([&] { return utils::safe_extract(path_, place, limits, options); });
        if (!result.skipped.empty()) throw DocumentError(fmt::format("The member {} is not a regular file", member));
        if (result.files.empty()) throw LookupError(fmt::format("No member {} in the archive", member));
        const auto extracted = std::filesystem::path(place) / result.files.back();
        if (::rename(extracted.c_str(), target.c_str()) != 0) throw_os_error("Cannot move " + member + " to " + target.string());
    }

private:
    struct FolderRemover {
        std::filesystem::path path;
        ~FolderRemover() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };

    [[noreturn]] static void throw_encrypted() {
        throw EncryptedArchiveNotSupportedError("The RAR archive is encrypted");
    }

    template <class Call>
    auto translated(Call&& call) -> decltype(call()) {
        try {
            return call();
        } catch (const utils::ArchivePasswordError&) {
            if (rar_) throw_encrypted();
            throw DocumentEncryptedError();
        } catch (const utils::ArchiveLimitError& error) {
            throw DocumentTooLargeError(error.what());
        } catch (const utils::ArchiveError& error) {
            throw DocumentError(error.what());
        }
    }

    std::filesystem::path path_;
    bool rar_;
    Rar5Encryption encryption_;
    std::vector<utils::ArchiveEntry> entries_;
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
        {".zip", [](const std::filesystem::path& p) -> std::unique_ptr<ArchiveReader> { return std::make_unique<LibarchiveReader>(p, false); }},
        {".rar", [](const std::filesystem::path& p) -> std::unique_ptr<ArchiveReader> { return std::make_unique<LibarchiveReader>(p, true); }},
    };
    return handlers;
}

const FormatInfo& ArchivedDocument::class_info() {
    static const FormatInfo info = make_format_info<ArchivedDocument>(
        "archive", wxTRANSLATE("Archive File"), {"*.zip", "*.rar"}, DocumentCapability::ASYNC_READ);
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
    return utils::confined_member_path(name);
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
    const auto found = std::find_if(members_->begin(), members_->end(), [&](const auto& m) { return same_member(m.name, member); });
    if (found == members_->end()) throw DocumentError(fmt::format("No member {} in the archive", member));
    if (!found->is_regular_file) throw DocumentError(fmt::format("The member {} is not a regular file", member));
    const auto relative = safe_member_path(member);
    if (relative.empty()) throw DocumentError(fmt::format("The member name {} names no file", member));
    const auto target = folder / relative;
    std::filesystem::create_directories(target.parent_path());
    // A member is extracted no further than its own format may read.
    std::uint64_t max_bytes = limits().max_member_bytes;
    const std::string extension = lower_extension(member);
    for (const auto& format : document_classes()) {
        if (format->max_file_bytes == 0) continue;
        for (const auto& pattern : format->extensions) {
            if (utils::ascii_lower(pattern) == "*" + extension) max_bytes = std::min(max_bytes, format->max_file_bytes);
        }
    }
    archive().extract(member, target, max_bytes, uri().view_args.decryption_key);
    // The caches' validity stamp is the file's time: the member is as new as its archive.
    std::error_code ec;
    const auto archive_time = std::filesystem::last_write_time(get_file_system_path(), ec);
    if (!ec) std::filesystem::last_write_time(target, archive_time, ec);
    return target;
}

void ArchivedDocument::open_member_as_document(const std::string& member) {
    auto folder = std::make_shared<const utils::TemporaryFolder>("lexivore-archive-");
    const auto file = extract_member(member, folder->path());
    DocumentUri target = DocumentUri::from_filename(file.string());
    target.view_args.add_to_recents = false;
    // Filed by where it came from: every open extracts it to a new folder.
    target.view_args.cache_key = uri().cache_key() + "\n" + member;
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
