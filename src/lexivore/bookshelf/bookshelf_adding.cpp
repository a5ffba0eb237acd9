/*
 * Puts documents on the bookshelf, singly or by folder, and keeps their pages in the search index.
 * An add looks for an existing record first: a match at most has its index rebuilt, while a new
 * document gets its record, links and pages in one write. Page texts and covers are made before
 * that write begins. When bundling is on, the file is first copied to the bundled folder and the
 * record points to the copy. Merging the index is a separate step after the write, which an
 * OptimizeBatch puts off until the last open batch ends.
 */
#include "lexivore/bookshelf/bookshelf_adding.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/database/document_identity.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/reader/reader_uri_resolver.h"
#include "lexivore/runtime.h"
#include "lexivore/test_hooks.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/text.h"

namespace lexivore::bookshelf {

namespace fs = std::filesystem;
using document::BaseDocument;
using document::DocumentUri;
using document::ImageIO;

namespace {

auto logger() { return get_logger("bookshelf.adding"); }

// A single text is a space-separated list; blank names are dropped, repeats linked once.
std::vector<std::string> collection_names(const std::vector<std::string>& tags_names) {
    std::vector<std::string> words;
    // One entry is split at spaces, several are taken as they are: {"old maps"} gives "old" and
    // "maps", but {"old maps", "sea"} gives "old maps" and "sea".
    if (tags_names.size() == 1) {
        std::string word;
        // The added space ends the last word, which would otherwise be lost. Two spaces in a row
        // push an empty word, which the loop below drops.
        for (const char c : tags_names.front() + " ") {
            if (c == ' ') {
                words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
    } else {
        words = tags_names;
    }
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& word : words) {
        std::string name = trimmed(word);
        // insert reports whether the name is new, so the first occurrence is kept and the order of
        // the input survives.
        if (!name.empty() && seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> page_texts(BaseDocument& document) {
    std::vector<std::string> texts;
    const std::size_t count = document.page_count();
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) texts.push_back(utils::utf32_to_utf8(document.get_page(i)->get_text()));
    return texts;
}

void store_pages(SQLite::Database& db, std::int64_t document_id, const std::vector<std::string>& texts) {
    // The pages go in first: the index call gets no texts, just the document's id.
    Page::insert_pages(db, document_id, texts);
    DocumentFTSIndex::add_document_to_search_index(db, document_id);
}

// The number of open OptimizeBatch objects in this process. It is atomic because import threads
// read it while they add.
std::atomic<int> g_batches{0};

void optimize_index() {
    // Inside a batch each add returns here, and the batch's end does the merging once for all of
    // them.
    if (g_batches.load() > 0) return;
    try {
        DocumentFTSIndex::optimize();
    } catch (const std::exception& e) {
        // The index is whole without it; only its segments stay unmerged.
        logger()->warn("Optimizing the bookshelf index failed: {}", e.what());
    }
}

// The asked URI with its path moved to the bundled copy; the URI unchanged when copying fails.
DocumentUri bundled_uri(const DocumentUri& uri) {
    const auto copy = copy_document_to_bundled_documents(uri.path, get_bundled_documents_folder());
    if (!copy) return uri;
    // Only the path is replaced; the rest of the URI is carried over by create_copy.
    return uri.create_copy({}, copy->string());
}

}  // namespace

OptimizeBatch::OptimizeBatch() { ++g_batches; }

OptimizeBatch::~OptimizeBatch() {
    // With two batches open, the first to end takes the count from 2 to 1 and does nothing; the
    // second takes it to 0 and optimizes.
    if (--g_batches == 0) optimize_index();
}

bool should_bundle_added_documents() {
    return is_running_portable() || test_hooks::is_set("LEXIVORE_TEST_BOOKSHELF_PORTABLE");
}

// A cover is optional: none, an empty size or any error while making it gives nullopt, and the
// book is added without one.
std::optional<ImageIO> get_cover_image(BaseDocument& document) {
    try {
        auto cover = document.get_cover_image();
        if (!cover || cover->width <= 0 || cover->height <= 0) return std::nullopt;
        return cover->flatten().make_thumbnail(kCoverThumbnailSize, kCoverThumbnailSize, /*exact_fit=*/true);
    } catch (const std::exception& e) {
        logger()->warn("Could not make the cover of {}: {}", document.uri().to_uri_string(), e.what());
        return std::nullopt;
    }
}

void add_document_to_bookshelf(const DocumentUri& document_uri, const std::optional<std::string>& category_name,
                               const std::vector<std::string>& tags_names, bool should_add_to_fts,
                               const fs::path& database_file) {
    // Reading a book once to shelve it is no reason to keep its parsed form.
    document::CacheWritesSuspended no_cache_writes;
    auto [document, asked] = UriResolver(document_uri).read_document();
    try {
        add_document_to_bookshelf(*document, asked, category_name, tags_names, should_add_to_fts, database_file);
    } catch (...) {
        // The document is closed on the failing path too, and the error goes on to the caller,
        // which decides whether to report or skip it.
        document->close();
        throw;
    }
    document->close();
}

// Works on a document that the caller has opened and leaves it open. Without an asked URI the
// document's own is used.
void add_document_to_bookshelf(BaseDocument& document, const std::optional<DocumentUri>& asked_uri,
                               const std::optional<std::string>& category_name,
                               const std::vector<std::string>& tags_names, bool should_add_to_fts,
                               const fs::path& /*database_file*/) {
    // A place in the document (a search hit's page and position) is not part of its identity.
    const DocumentUri stored_uri = database::storage_uri(asked_uri.value_or(document.uri()));
    const bool bundling = should_bundle_added_documents();
    const DocumentUri target_uri = bundling ? bundled_uri(stored_uri) : stored_uri;

    auto existing = Document::get_by_uri(stored_uri);
    // With bundling on, a book may be stored under its original place or under its bundled copy.
    // Both are looked up, so that adding it again from the original file finds the record.
    if (!existing && bundling) existing = Document::get_by_uri(target_uri);
    if (existing) {
        logger()->debug("Document already in the database...");
        // The category and tags of this call are not applied to an existing record; past this
        // point only its index is looked at.
        if (!should_add_to_fts) return;
        const auto page_count = static_cast<std::int64_t>(document.page_count());
        // Equal counts pass as a whole index, without comparing any text: 12 against 12 returns, 0
        // against 12 rebuilds.
        if (existing->page_count() == page_count) {
            logger()->debug("Document index is OK");
            return;
        }
        logger()->debug("Document index is not well formed. Rebuilding index...");
        // Rebuilt in place: the record keeps its id, reading lists, collections and flags.
        const auto texts = page_texts(document);
        bookshelf_write("Rebuilding a document's index", [&](SQLite::Database& db) {
            // The old pages go in the same write that stores the new ones, so a failure does not
            // leave the record with half of each.
            Document::delete_pages(db, existing->id);
            store_pages(db, existing->id, texts);
        });
        optimize_index();
        return;
    }

    // The cover is left out here because get_cover_image makes the scaled one below.
    document::DocumentInfo info = document::DocumentInfo::from_document(document, /*with_cover=*/false);
    // Set before metadata_json runs, so that the stored metadata names the same place as the
    // record.
    info.uri = target_uri;
    Document record;
    record.uri = target_uri;
    record.title = info.title;
    record.cover_image = get_cover_image(document);
    record.metadata = metadata_json(info);
    const std::string author = document.metadata().author;
    const auto names = collection_names(tags_names);
    const auto texts = should_add_to_fts ? page_texts(document) : std::vector<std::string>{};

    // The record, its links, its pages and their index entries land together or not at all.
    bookshelf_write("Adding a document to the bookshelf", [&](SQLite::Database& db) {
        record.format_id = Format::get_or_create(db, target_uri.format);
        // An empty category name counts as none, so no category without a name is created.
        if (category_name && !category_name->empty()) record.category_id = Category::get_or_create(db, *category_name);
        record.date_added = bookshelf_now_text();
        // Format, category and date have to be set before the save, and the links and pages after
        // it, because they refer to record.id.
        record.save(db);
        if (!author.empty()) DocumentAuthor::link(db, record.id, Author::get_or_create(db, author));
        for (const auto& name : names) DocumentTag::link(db, record.id, Tag::get_or_create(db, name));
        if (should_add_to_fts) store_pages(db, record.id, texts);
    });
    if (should_add_to_fts) optimize_index();
}

std::vector<std::string> importable_extensions() {
    std::vector<std::string> out;
    for (const auto& info : document::document_classes()) {
        if (info->is_internal) continue;
        for (const auto& pattern : info->extensions) {
            std::string extension;
            for (const char c : pattern) {
                // Format patterns carry a wildcard and path extensions do not: "*.epub" becomes
                // ".epub", which is what extension() returns for a file.
                if (c != '*') extension.push_back(c);
            }
            if (!extension.empty()) out.push_back(extension);
        }
    }
    return out;
}

void import_folder_to_bookshelf(const fs::path& folder, const std::optional<std::string>& category_name,
                                bool should_add_to_fts) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw OSError(fmt::format("Folder {} not found", folder.string()), ENOENT);
    }
    const auto extensions = importable_extensions();
    const std::set<std::string> wanted(extensions.begin(), extensions.end());
    std::vector<fs::path> files;
    // Looks at the folder's own entries and does not go into subfolders.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec)) continue;
        if (wanted.contains(entry.path().extension().string())) files.push_back(entry.path());
    }
    // Declared before the threads start and destroyed after they are joined, so the whole import
    // ends in one merge instead of one per file.
    OptimizeBatch batch;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const auto worker = [&](int n) {
        set_current_thread_name(fmt::format("bookshelf.import.folder_{}", n));
        // Each `next++` hands out an index once, so no two threads take the same file. With 3
        // files the threads share out 0, 1 and 2, and a thread that draws 3 or more stops.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            try {
                add_document_to_bookshelf(DocumentUri::from_filename(files[i].string()), category_name, {},
                                          should_add_to_fts);
            } catch (const std::exception& e) {
                // One document that cannot be read or stored does not stop the import; the thread
                // goes on with the next index.
                logger()->debug("Skipped {} in a folder import: {}", files[i].string(), e.what());
            }
        }
        // Called on the worker thread itself, as its last act before it ends.
        close_bookshelf_connection();
    };
    // No more threads than files: 2 files start at most 2, and an empty list starts none.
    const int count = static_cast<int>(std::min<std::size_t>(kImportThreads, files.size()));
    for (int n = 0; n < count; ++n) threads.emplace_back(worker, n);
    // The workers refer to `files`, `next` and the other locals by reference, so all of them must
    // have ended before the function returns.
    for (auto& thread : threads) thread.join();
}

fs::path get_bundled_documents_folder() {
    const fs::path folder = data_path("bundled_documents");
    fs::create_directories(folder);
    return folder;
}

std::optional<fs::path> copy_document_to_bundled_documents(const fs::path& source_document_path,
                                                           const fs::path& bundled_documents_folder) {
    std::error_code ec;
    const fs::path source = fs::weakly_canonical(source_document_path, ec);
    const fs::path folder = fs::weakly_canonical(bundled_documents_folder, ec);
    // A file that already lies in the bundled folder is its own copy. Both sides are made
    // canonical first, so links and ".." do not hide the match.
    if (source.parent_path() == folder) return source_document_path;
    try {
        if (!fs::is_regular_file(source)) return std::nullopt;
        // The name comes from the content: two files with equal bytes and the same extension share
        // one copy, wherever they came from.
        const fs::path target =
            bundled_documents_folder / (utils::generate_file_md5(source) + source.extension().string());
        if (fs::exists(target)) return target;
        fs::create_directories(bundled_documents_folder);
        // Under a temporary name first: a reader never sees a half-written copy under the
        // name that stands for the whole content.
        const fs::path temporary = target.string() + fmt::format(
            ".{}.{}.part", ::getpid(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
        fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
        fs::permissions(temporary, fs::status(source).permissions(), fs::perm_options::replace);
        // The temporary file is in the same folder, so the rename is a single step. If two threads
        // copy the same content, each has its own temporary name and the later rename replaces the
        // target with equal bytes.
        fs::rename(temporary, target);
        return target;
    } catch (const std::exception& e) {
        logger()->error("Failed to copy {} to the bundled documents: {}", source_document_path.string(), e.what());
        return std::nullopt;
    }
}

// Moves an existing record to a bundled copy of its file. A missing source, a failed copy or a
// DatabaseError in the save gives the `failed` result, which still names the source and title.
BundleResult bundle_single_document(const fs::path& /*database_file*/, Document& doc_instance) {
    const fs::path source = doc_instance.uri.path;
    BundleResult failed{false, source, doc_instance.title};
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return failed;
    const auto copy = copy_document_to_bundled_documents(source, get_bundled_documents_folder());
    if (!copy) return failed;
    const DocumentUri previous = doc_instance.uri;
    doc_instance.uri = previous.create_copy({}, copy->string());
    try {
        doc_instance.save();
    } catch (const database::DatabaseError& e) {
        logger()->warn("Could not store the bundled copy of {}: {}", source.string(), e.what());
        // Puts the old URI back, so the object in memory agrees with the record that was not
        // changed.
        doc_instance.uri = previous;
        return failed;
    }
    return {true, source, doc_instance.title};
}

}  // namespace lexivore::bookshelf
