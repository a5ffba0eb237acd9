/*
 * Opens an archive as a document by extracting one member to a temporary folder and redirecting
 * the caller to that file. read() lists the members whose extensions a registered format claims,
 * takes the requested or the sole one, and leaves by throwing in every case: ChangeDocument on
 * success, another error otherwise. The reader and the member list are made on first use and kept
 * until close(). LibarchiveReader does the listing and extraction and turns the errors of the
 * extraction helpers into document errors.
 */
#include "lexivore/document/formats/archive.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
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

// libarchive reads "\\" in ZIP names as "/", so a name as stored elsewhere is matched with both
// read as one separator (they are one once extracted, too).
bool same_member(std::string_view listed, std::string_view asked) {
    // The size test comes first because std::equal gets no end for the second range. The name
    // a\b.txt matches a/b.txt, but letter case still counts.
    return listed.size() == asked.size() &&
           std::equal(listed.begin(), listed.end(), asked.begin(), [](char a, char b) {
               return a == b || ((a == '/' || a == '\\') && (b == '/' || b == '\\'));
           });
}

// Both kinds go through the one set of extraction rules; they differ in what encryption means:
// ZIP members are decrypted with the password, RAR encryption is not supported at all.
class LibarchiveReader : public ArchiveReader {
public:
    // path_ and rar_ are set before the body runs, as the listing and translated() read them.
    LibarchiveReader(std::filesystem::path path, bool rar) : path_(std::move(path)), rar_(rar) {
        // Fails here when the file is no archive at all, or when its member list is encrypted.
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
        // The member is extracted on its own into a private folder beside the target, then moved.
        std::string place = (target.parent_path() / ".member-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, hence the mutable string. A folder beside
        // the target keeps the later rename within one file system, which rename needs.
        if (::mkdtemp(place.data()) == nullptr) throw_os_error("Cannot create a folder beside " + target.string());
        // Created only after mkdtemp has succeeded; from here on the folder is removed on return
        // and on every throw.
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
        // Tested before the empty case, so that a member that was found but skipped is not
        // reported as missing.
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
            // Only a ZIP archive can be tried again with a password, so only there does the error
            // stand for a missing or wrong one.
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
    std::vector<utils::ArchiveEntry> entries_;
};

// Folders are cut off first, so that v1.2/readme gives an empty result and not .2/readme;
// docs/My.Book.EPUB gives .epub, and a file named just .epub gives .epub as well.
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

// The keys have the form lower_extension() returns: lower case, with the dot.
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

// The reader lists the archive in its constructor, so an unreadable file fails here on first use;
// archive_ is then still empty and the next call tries again.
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
        // Archives inside the archive are candidates too once the archive format is registered, as
        // its own patterns include *.zip and *.rar.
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
    // The second part must be a relative path: joining an absolute one would discard the folder.
    const auto target = folder / relative;
    // extract() makes its private folder beside the target, so the parent has to exist by then.
    std::filesystem::create_directories(target.parent_path());
    // A member is extracted no further than its own format may read.
    std::uint64_t max_bytes = limits().max_member_bytes;
    const std::string extension = lower_extension(member);
    for (const auto& format : document_classes()) {
        if (format->max_file_bytes == 0) continue;
        for (const auto& pattern : format->extensions) {
            // Every format that claims the extension counts, not just the one that would open the
            // file: with a general limit of 500 and claims of 300 and 200, the member may have 200
            // bytes.
            if (utils::ascii_lower(pattern) == "*" + extension) max_bytes = std::min(max_bytes, format->max_file_bytes);
        }
    }
    archive().extract(member, target, max_bytes, uri().view_args.decryption_key);
    // The caches' validity stamp is the file's time: the member is as new as its archive.
    std::error_code ec;
    const auto archive_time = std::filesystem::last_write_time(get_file_system_path(), ec);
    // A failure to read or set the time is ignored; the member then keeps the time of its
    // extraction.
    if (!ec) std::filesystem::last_write_time(target, archive_time, ec);
    return target;
}

// Does not return: it ends in the redirect or in an earlier error, which is why read() needs no
// else after calling it.
void ArchivedDocument::open_member_as_document(const std::string& member) {
    auto folder = std::make_shared<const utils::TemporaryFolder>("lexivore-archive-");
    const auto file = extract_member(member, folder->path());
    DocumentUri target = DocumentUri::from_filename(file.string());
    target.view_args.add_to_recents = false;
    // Filed by where it came from: every open extracts it to a new folder.
    target.view_args.cache_key = uri().cache_key() + "\n" + member;
    // Nothing after the throw runs, so the base class's read has to come before it.
    DummyDocument::read();
    // The redirect takes over the folder, because the local pointer is gone once this function
    // unwinds and the new document's file lives inside.
    throw ChangeDocument(uri(), std::move(target), "Extracted member from the archive", std::move(folder));
}

void ArchivedDocument::read() {
    const auto candidates = archive_namelist();
    if (candidates.empty()) throw ArchiveContainsNoDocumentsError("Archive contains no documents");
    // A requested member is tried even if its extension is not among the candidates, as
    // extract_member() looks it up in the full list. An archive without a single candidate has
    // already failed above, whatever was requested.
    if (const auto& chosen = uri().view_args.member) open_member_as_document(*chosen);
    if (candidates.size() > 1) throw ArchiveContainsMultipleDocuments(candidates);
    open_member_as_document(candidates.front());
}

void ArchivedDocument::close() {
    DummyDocument::close();
    // With both dropped, the next use opens and lists the file anew.
    archive_.reset();
    members_.reset();
}

}  // namespace lexivore::document::formats
