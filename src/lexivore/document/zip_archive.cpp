/*
 * Wraps libzip handles in owning objects and turns libzip's error codes into exceptions. On the
 * reading side a member name is first resolved to an index by locate, and the member is then
 * inflated in 64 KiB chunks, either into memory or into a target file, with the bytes counted as
 * they arrive. The writing side only queues sources; libzip reads them when commit closes the
 * archive, so the queued buffers must live until then. The last function is pure string work: it
 * turns a reference found in one package part into the member name that the reading side can look
 * up.
 */
#include "lexivore/document/zip_archive.h"
#include "lexivore/utils/text.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include <fmt/format.h>

namespace lexivore::document {

namespace {

// zip_open reports a bare integer, so a temporary error object is built to get its message. The
// text is copied into a string before zip_error_fini, because the message may belong to that
// object.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Encryption shows as a code: no or wrong password, or, for the old scheme whose password check
// is a single byte, data that fails to inflate or to match its checksum.
bool is_password_failure(int code, bool encrypted) {
    if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD) return true;
    // The same two codes on a member that is not encrypted mean plain damage, so the caller's flag
    // decides: ZIP_ER_CRC gives true with encrypted set and false without it.
    return encrypted && (code == ZIP_ER_CRC || code == ZIP_ER_COMPRESSED_DATA);
}

}  // namespace

ZipArchive::ZipArchive(zip* archive, std::unique_ptr<std::string> buffer, ZipLimits limits)
    : archive_(archive), buffer_(std::move(buffer)), limits_(limits) {}

// The source is left with a null archive_, which its destructor skips, so the handle is discarded
// once. Moving buffer_ moves only the pointer: the bytes that libzip reads stay at the same
// address.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      buffer_(std::move(other.buffer_)),
      limits_(other.limits_),
      total_read_(other.total_read_) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        // The old handle goes first, while the old buffer_ it may read from is still alive; the
        // assignment below frees that buffer.
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
        buffer_ = std::move(other.buffer_);
        limits_ = other.limits_;
        total_read_ = other.total_read_;
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    // This body runs before the members are destroyed, so buffer_ outlives the handle reading from
    // it. Discarding fits a read-only archive, which has nothing to write back.
    if (archive_ != nullptr) zip_discard(archive_);
}

ZipArchive ZipArchive::open_file(const std::filesystem::path& path, ZipLimits limits) {
    int code = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        throw ZipArchiveError(fmt::format("Cannot open {} as a ZIP archive: {}", path.string(), zip_error_text(code)));
    }
    return ZipArchive(archive, nullptr, limits);
}

ZipArchive ZipArchive::open_buffer(std::string bytes, ZipLimits limits) {
    // The string lives on the heap so that its bytes keep their address when the ZipArchive moves.
    // A string held directly as a member could keep short contents inside itself, and these would
    // move with it.
    auto buffer = std::make_unique<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes; they stay owned by buffer.
    zip_source_t* source = zip_source_buffer_create(buffer->data(), buffer->size(), 0, &error);
    if (source == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipArchiveError(fmt::format("Cannot read the ZIP data: {}", text));
    }
    // On success the archive takes over the source. On failure it still belongs to this function,
    // hence the zip_source_free in the error branch.
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw ZipArchiveError(fmt::format("Cannot read the ZIP data: {}", text));
    }
    zip_error_fini(&error);
    return ZipArchive(archive, std::move(buffer), limits);
}

std::vector<std::string> ZipArchive::names() const {
    std::vector<std::string> out;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // An entry whose name cannot be read is skipped, so a position in the result need not
        // equal the index in the archive.
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS)) {
            out.emplace_back(name);
        }
    }
    return out;
}

// Tries the exact spelling before any case folding, so an archive holding both "A.xml" and "a.xml"
// gives the one asked for. Without an exact match "Word/Document.xml" still finds
// "word/document.xml". The index returned is the one libzip's by-index calls take.
std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
    // A string_view need not end in a null byte, which libzip's name lookup relies on.
    const std::string key(name);
    zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // libzip folds case for ASCII only through its own rules; check by hand as well.
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* stored = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
            if (stored != nullptr && utils::iequals_ascii(stored, name)) return static_cast<std::uint64_t>(i);
        }
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(index);
}

bool ZipArchive::contains(std::string_view name) const { return locate(name).has_value(); }

std::optional<std::string> ZipArchive::read(std::string_view name) {
    const auto index = locate(name);
    if (!index) return std::nullopt;
    // No password is given here, so an encrypted member fails at this call and is reported as a
    // ZipArchiveError.
    zip_file_t* file = zip_fopen_index(archive_, *index, 0);
    if (file == nullptr) {
        throw ZipArchiveError(fmt::format("Cannot read {}: {}", name, zip_strerror(archive_)));
    }
    std::string out;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file, chunk, sizeof chunk);
        if (got < 0) {
            // Copied before the close, which frees the file object that owns the message.
            const std::string text = zip_file_strerror(file);
            zip_fclose(file);
            throw ZipArchiveError(fmt::format("Cannot read {}: {}", name, text));
        }
        if (got == 0) break;
        const auto n = static_cast<std::uint64_t>(got);
        // Checked before the chunk is appended, so out never grows past the cap. With the default
        // limits a member of exactly 256 MiB passes, and one more byte throws. The second test
        // spans calls: reading a 200 MiB member six times would need 1200 MiB, so the sixth read
        // fails at the 1024 MiB total.
        if (out.size() + n > limits_.max_member_bytes || total_read_ + n > limits_.max_total_bytes) {
            zip_fclose(file);
            throw ZipLimitError(fmt::format("{} inflates past the allowed size", name));
        }
        // Counted chunk by chunk, so what was inflated from a member that fails later still uses
        // up the total.
        total_read_ += n;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    // A CRC mismatch shows at the close.
    if (zip_fclose(file) != 0) throw ZipArchiveError(fmt::format("Cannot read {}: damaged member", name));
    return out;
}

std::size_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    // libzip reports a missing archive as -1, which the cast would turn into a huge count.
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::vector<ZipEntry> ZipArchive::entries() const {
    std::vector<ZipEntry> out;
    const auto count = entry_count();
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, i, ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        ZipEntry entry;
        entry.name = st.name;
        entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.is_encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // Some Windows tools write a backslash as the separator, so both endings mark a folder.
        entry.is_folder = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        bool regular = !entry.is_folder;
        if (regular && zip_file_get_external_attributes(archive_, i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // Unix hosts keep the file mode in the upper 16 bits. 0x81A40000 gives octal 100644, a
            // regular file, while 0xA1FF0000 gives 120777, a symbolic link. A mode with permission
            // bits only has no file type and counts as regular.
            const auto mode = static_cast<mode_t>(attributes >> 16);
            regular = (mode & S_IFMT) == 0 || S_ISREG(mode);
        }
        entry.is_regular_file = regular;
        out.push_back(std::move(entry));
    }
    return out;
}

// Bounded by max_bytes alone: neither limits_ nor total_read_ takes part. Opening, reading and
// closing can each reveal a bad password, so all three pass their code through
// is_password_failure.
void ZipArchive::extract_to(std::string_view name, const std::filesystem::path& target, std::uint64_t max_bytes,
                            const std::optional<std::string>& password) {
    const auto index = locate(name);
    if (!index) throw LookupError(fmt::format("No member {} in the archive", name));
    zip_stat_t st;
    zip_stat_init(&st);
    bool encrypted = false;
    if (zip_stat_index(archive_, *index, 0, &st) == 0) {
        encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // Refuses early on the claimed size, before the target is created. The claim may be too
        // low, so the loop below counts the real bytes as well.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes) {
            throw ZipLimitError(fmt::format("{} inflates past the allowed size", name));
        }
    }
    zip_file_t* file = password ? zip_fopen_index_encrypted(archive_, *index, 0, password->c_str())
                                : zip_fopen_index(archive_, *index, 0);
    if (file == nullptr) {
        const int code = zip_error_code_zip(zip_get_error(archive_));
        if (is_password_failure(code, encrypted)) throw ZipPasswordError(fmt::format("Cannot decrypt {}", name));
        throw ZipArchiveError(fmt::format("Cannot read {}: {}", name, zip_strerror(archive_)));
    }
    // Closes the member on each throw below; the normal path takes it back to look at the result
    // of the close.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    // Created only once the member is open, so a password refused at opening leaves the target
    // untouched.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw_os_error("Cannot create " + target.string());
    std::uint64_t written = 0;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file, chunk, sizeof chunk);
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(file));
            if (is_password_failure(code, encrypted)) throw ZipPasswordError(fmt::format("Cannot decrypt {}", name));
            throw ZipArchiveError(fmt::format("Cannot read {}: {}", name, zip_file_strerror(file)));
        }
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        // Tested before the write, so the target never holds more than max_bytes.
        if (written > max_bytes) throw ZipLimitError(fmt::format("{} inflates past the allowed size", name));
        out.write(chunk, static_cast<std::streamsize>(got));
        if (!out) throw_os_error("Cannot write " + target.string());
    }
    // Closing flushes what the stream still buffers, so a full disk may show only here.
    out.close();
    if (!out) throw_os_error("Cannot write " + target.string());
    // Released from the guard so that the member is not closed twice.
    const int code = zip_fclose(guard.release());
    if (code != 0) {
        if (is_password_failure(code, encrypted)) throw ZipPasswordError(fmt::format("Cannot decrypt {}", name));
        throw ZipArchiveError(fmt::format("Cannot read {}: damaged member", name));
    }
}

std::string ZipArchive::read_required(std::string_view name) {
    auto bytes = read(name);
    if (!bytes) throw ZipArchiveError(fmt::format("Missing member {}", name));
    // The move is needed: returning *bytes by itself would copy the whole member.
    return std::move(*bytes);
}

ZipWriter::ZipWriter(const std::filesystem::path& target) : target_(target) {
    int code = 0;
    archive_ = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
        throw ZipArchiveError(fmt::format("Cannot create {}: {}", target.string(), zip_error_text(code)));
    }
}

ZipWriter::~ZipWriter() {
    // Still set only when commit was not called; discarding drops the queued members without
    // writing them.
    if (archive_ != nullptr) zip_discard(archive_);
}

// Both add methods pass their new source straight in, so a null one is reported here with the
// error libzip left on the archive. Adding a name a second time replaces the earlier member.
void ZipWriter::add_source(std::string_view name, zip_source_t* source, bool store) {
    if (source == nullptr) throw ZipArchiveError(fmt::format("Cannot add {}: {}", name, zip_strerror(archive_)));
    const std::string key(name);
    const zip_int64_t index = zip_file_add(archive_, key.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        // libzip owns the source only after a successful add.
        zip_source_free(source);
        throw ZipArchiveError(fmt::format("Cannot add {}: {}", name, zip_strerror(archive_)));
    }
    const zip_int32_t method = store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), method, 0) != 0) {
        throw ZipArchiveError(fmt::format("Cannot add {}: {}", name, zip_strerror(archive_)));
    }
}

void ZipWriter::add(std::string_view name, std::string bytes, bool store) {
    // libzip keeps a pointer to the bytes until commit. Each string has its own heap allocation,
    // so growth of the vector does not move it.
    auto& kept = buffers_.emplace_back(std::make_unique<std::string>(std::move(bytes)));
    add_source(name, zip_source_buffer(archive_, kept->data(), kept->size(), 0), store);
}

void ZipWriter::add_file(std::string_view name, const std::filesystem::path& source, bool store) {
    // The range 0, -1 means the whole file. Its contents are read at commit, so the file must
    // still exist then.
    add_source(name, zip_source_file(archive_, source.c_str(), 0, -1), store);
}

void ZipWriter::commit() {
    if (zip_close(archive_) != 0) {
        const std::string text = zip_strerror(archive_);
        // A failed zip_close leaves the handle open, so it is discarded here, after its message
        // was copied. Clearing archive_ keeps the destructor from discarding it again.
        zip_discard(archive_);
        archive_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove(target_, ignored);
        throw ZipArchiveError(fmt::format("Cannot write {}: {}", target_.string(), text));
    }
    // A successful close has freed the handle.
    archive_ = nullptr;
}

// Keeps a stack of folder names and applies the target to it. For "word/document.xml" and
// "../media/a%20b.png#x" the target becomes "../media/a b.png", the stack starts as "word", ".."
// empties it, and the result is "media/a b.png". Decoding comes first, so an encoded ".." climbs
// like a plain one.
std::optional<std::string> resolve_part_name(std::string_view source_part, std::string_view target) {
    std::string decoded = utils::percent_decode(target);
    // Fragments and queries never name a part.
    if (const auto cut = decoded.find_first_of("#?"); cut != std::string::npos) decoded.resize(cut);
    std::vector<std::string> segments;
    if (decoded.empty() || decoded.front() != '/') {
        const auto slash = source_part.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view{} : source_part.substr(0, slash);
        std::size_t begin = 0;
        while (begin < folder.size()) {
            // The last folder has no slash after it; min turns the npos of the failed search into
            // the end of the text.
            const auto end = std::min(folder.find('/', begin), folder.size());
            if (end > begin) segments.emplace_back(folder.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    std::size_t begin = 0;
    // With <= an empty target or one ending in "/" gets a last round with an empty segment, which
    // is ignored; begin then passes the size and the loop ends.
    while (begin <= decoded.size()) {
        const auto end = std::min(decoded.find('/', begin), decoded.size());
        const std::string_view segment = std::string_view(decoded).substr(begin, end - begin);
        if (segment == "..") {
            // From "word/document.xml", "../../x" fails here: the first ".." removes "word" and
            // the second finds nothing to remove.
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.emplace_back(segment);
        }
        begin = end + 1;
    }
    if (segments.empty()) return std::nullopt;
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out.push_back('/');
        out += s;
    }
    return out;
}

}  // namespace lexivore::document
