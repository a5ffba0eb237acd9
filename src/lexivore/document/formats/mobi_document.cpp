#include "lexivore/document/formats/mobi_document.h"

#include <mobi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/temporary_folder.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace fs = std::filesystem;

const std::string CONTAINER_XML =
    "<?xml version=\"1.0\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "   <rootfiles>\n"
    "      <rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "   </rootfiles>\n"
    "</container>";

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("document.formats.mobi");
    return *logger;
}

constexpr std::string_view kPartSuffix = ".part";
// A partial file older than this belongs to an unpacking that died.
constexpr std::chrono::hours kStalePartAge{1};

struct MobiFree {
    void operator()(MOBIData* m) const { mobi_free(m); }
    void operator()(MOBIRawml* r) const { mobi_free_rawml(r); }
};

std::unique_ptr<MOBIData, MobiFree> load_book(const fs::path& file) {
    std::unique_ptr<MOBIData, MobiFree> book(mobi_init());
    if (!book) throw DocumentError("Failed to unpack the mobi file");
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) throw_os_error("Cannot open " + file.string());
    const MOBI_RET loaded = mobi_load_file(book.get(), in.get());
    if (loaded != MOBI_SUCCESS) throw DocumentError(fmt::format("Failed to unpack the mobi file (error {})", static_cast<int>(loaded)));
    if (mobi_is_encrypted(book.get())) {
        throw DocumentRestrictedError("The book is protected by DRM");
    }
    return book;
}

void write_bytes(const fs::path& path, const unsigned char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw_os_error("Cannot write " + path.string());
}

std::string extension_of(MOBIFiletype type) {
    return mobi_get_filemeta_by_type(type).extension;
}

// The book's parts under the names the reconstructed package document gives them.
void write_parts(const MOBIRawml& rawml, const fs::path& folder) {
    for (const MOBIPart* part = rawml.markup; part != nullptr; part = part->next) {
        write_bytes(folder / fmt::format("part{:05}.{}", part->uid, extension_of(part->type)), part->data, part->size);
    }
    // The first flow is the text the markup parts were cut from.
    for (const MOBIPart* part = rawml.flow; part != nullptr; part = part->next) {
        if (part->uid == 0 && rawml.markup != nullptr) continue;
        write_bytes(folder / fmt::format("flow{:05}.{}", part->uid, extension_of(part->type)), part->data, part->size);
    }
    for (const MOBIPart* part = rawml.resources; part != nullptr; part = part->next) {
        if (part->type == T_OPF) {
            write_bytes(folder / "content.opf", part->data, part->size);
            continue;
        }
        if (part->type == T_FONT) {
            unsigned char* font = nullptr;
            std::size_t size = 0;
            MOBIPart copy = *part;
            if (mobi_decode_font_resource(&font, &size, &copy) == MOBI_SUCCESS && font != nullptr) {
                std::unique_ptr<unsigned char, void (*)(void*)> owned(font, std::free);
                write_bytes(folder / fmt::format("resource{:05}.{}", part->uid, extension_of(copy.type)), font, size);
            }
            continue;
        }
        write_bytes(folder / fmt::format("resource{:05}.{}", part->uid, extension_of(part->type)), part->data, part->size);
    }
}

const MOBIPart* find_part(const MOBIPart* list, MOBIFiletype type) {
    for (; list != nullptr; list = list->next) {
        if (list->type == type) return list;
    }
    return nullptr;
}

// The PDF of a print replica: a part of that type that is one, else the text from the PDF's
// signature on (the replica's own header may locate it wrongly).
std::string replica_pdf(const MOBIData& book, const MOBIRawml* rawml) {
    if (rawml != nullptr) {
        for (const MOBIPart* list : {rawml->resources, rawml->flow, rawml->markup}) {
            const MOBIPart* pdf = find_part(list, T_PDF);
            if (pdf != nullptr && pdf->size > 5 && std::string_view(reinterpret_cast<const char*>(pdf->data), 5) == "%PDF-") {
                return std::string(reinterpret_cast<const char*>(pdf->data), pdf->size);
            }
        }
    }
    std::size_t size = mobi_get_text_maxsize(&book);
    std::string text(size, '\0');
    if (size == 0 || mobi_get_rawml(&book, text.data(), &size) != MOBI_SUCCESS) {
        throw DocumentError("Failed to unpack the mobi file");
    }
    text.resize(size);
    const auto start = text.find("%PDF-");
    if (start == std::string::npos) throw DocumentError("The print replica holds no PDF");
    return text.substr(start);
}

void remove_stale_parts(const fs::path& cache) {
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(cache, error)) {
        const auto name = entry.path().filename().string();
        if (name.size() <= kPartSuffix.size() || name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0) continue;
        std::error_code ignored;
        const auto modified = fs::last_write_time(entry.path(), ignored);
        if (!ignored && now - modified > kStalePartAge) fs::remove(entry.path(), ignored);
    }
}

// The book unpacked before: its EPUB, or a print replica's PDF.
std::optional<fs::path> cached_file(const fs::path& cache, const std::string& digest) {
    for (const char* extension : {".epub", ".pdf"}) {
        std::error_code error;
        const fs::path path = cache / (digest + extension);
        if (fs::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

void rename_into_place(const fs::path& partial, const fs::path& target) {
    std::error_code error;
    fs::rename(partial, target, error);
    if (error) {
        // Another process or thread stored the same book first: its copy is as good as ours.
        std::error_code ignored;
        if (fs::is_regular_file(target, ignored)) {
            fs::remove(partial, ignored);
            return;
        }
        fs::remove(partial, error);
        throw_os_error("Cannot store " + target.string());
    }
}

}  // namespace

const FormatInfo& MobiDocument::class_info() {
    static const FormatInfo info = make_format_info<MobiDocument>(
        "mobi", wxTRANSLATE("Kindle eBook"), {"*.mobi", "*.azw3"}, DocumentCapability::ASYNC_READ);
    return info;
}

fs::path MobiDocument::create_valid_epub_from_epub_like_structure(const fs::path& source, const fs::path& target) {
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(source)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        if (utils::iequals_ascii(std::string_view(name).substr(0, 4), "mobi")) candidates.push_back(entry.path());
    }
    if (candidates.empty()) throw DocumentError("Unrecognized EPUB like structure");
    std::sort(candidates.begin(), candidates.end());
    const fs::path& folder = candidates.front();

    if (!fs::exists(folder / "mimetype")) utils::write_file_atomically(folder / "mimetype", "application/epub+zip");
    if (!fs::exists(folder / "META-INF" / "container.xml")) {
        fs::create_directories(folder / "META-INF");
        utils::write_file_atomically(folder / "META-INF" / "container.xml", CONTAINER_XML);
    }

    // Readers find an EPUB by its first member: "mimetype", stored.
    // A name of this writer's own: two processes unpacking one book never share a partial file.
    const fs::path partial = target.string() +
                             fmt::format(".{}-{}", ::getpid(), std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                             std::string(kPartSuffix);
    {
        ZipWriter zip(partial);
        zip.add_file("mimetype", folder / "mimetype", true);
        for (const auto& file : utils::recursively_iterdir(folder)) {
            const auto name = file.lexically_relative(folder).generic_string();
            if (name != "mimetype") zip.add_file(name, file);
        }
        zip.commit();
    }
    rename_into_place(partial, target);
    return target;
}

fs::path MobiDocument::unpack_mobi(const fs::path& file) {
    const std::string digest = utils::generate_file_md5(file);
    const fs::path cache = ensure_folder(home_data_path(UNPACKED_MOBI_FOLDER));
    if (auto found = cached_file(cache, digest)) return *found;
    remove_stale_parts(cache);

    // libmobi is not safe to use from two threads at once (parsing two books together corrupts
    // its heap): one book at a time in a process. Declared first, the lock outlives the book.
    static std::mutex libmobi_mutex;
    std::lock_guard libmobi_lock(libmobi_mutex);
    if (auto found = cached_file(cache, digest)) return *found;  // unpacked while we waited

    log().info("Unpacking {}", file.string());
    const auto book = load_book(file);
    std::unique_ptr<MOBIRawml, MobiFree> rawml(mobi_init_rawml(book.get()));
    if (!rawml) throw DocumentError("Failed to unpack the mobi file");
    const MOBI_RET parsed = mobi_parse_rawml(rawml.get(), book.get());

    if (mobi_is_replica(book.get())) {
        const auto target = cache / (digest + ".pdf");
        utils::write_file_atomically(target, replica_pdf(*book, parsed == MOBI_SUCCESS ? rawml.get() : nullptr));
        return target;
    }
    if (parsed != MOBI_SUCCESS) {
        throw DocumentError(fmt::format("Failed to unpack the mobi file (error {})", static_cast<int>(parsed)));
    }
    utils::TemporaryFolder unpacked("lexivore-mobi-");
    const auto folder = unpacked.path() / "mobi_book";
    fs::create_directories(folder);
    write_parts(*rawml, folder);
    return create_valid_epub_from_epub_like_structure(unpacked.path(), cache / (digest + ".epub"));
}

void MobiDocument::read() {
    const auto unpacked = unpack_mobi(get_file_system_path());
    DummyDocument::read();
    throw ChangeDocument(uri(), DocumentUri::from_filename(unpacked.string()), "Unpacked the mobi file to epub");
}

}  // namespace lexivore::document::formats
