// The bookshelf's write path: adding one document (with its pages and their index when asked),
// importing a folder, and copying documents into the program's own folder ("bundling").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/document/image_io.h"

namespace lexivore::document {
class BaseDocument;
}

namespace lexivore::bookshelf {

struct Document;

inline constexpr int kCoverThumbnailSize = 512;
inline constexpr int kImportThreads = 8;

// Whether added documents are copied into the bundled-documents folder: a portable copy of the
// program, or a test build that forces the mode (LEXIVORE_TEST_BOOKSHELF_PORTABLE).
bool should_bundle_added_documents();

// Merging the index segments ("optimize") costs time in proportion to the whole index, so one
// per added document makes an import quadratic. While a batch exists in the process, adds leave
// the merging to FTS5's automatic merges, and the last batch to end runs one optimize.
class OptimizeBatch {
public:
    OptimizeBatch();
    ~OptimizeBatch();
    OptimizeBatch(const OptimizeBatch&) = delete;
    OptimizeBatch& operator=(const OptimizeBatch&) = delete;
};

// Opens the URI along the reader's chain (redirects followed) and adds the document under the
// URI first asked for, so an archive member or converted file is filed under its archive.
// `database_file` is accepted for the callers' sake; the process's bookshelf file is written.
void add_document_to_bookshelf(const document::DocumentUri& document_uri,
                               const std::optional<std::string>& category_name = std::nullopt,
                               const std::vector<std::string>& tags_names = {}, bool should_add_to_fts = true,
                               const std::filesystem::path& database_file = {});
// An open document; `asked_uri` is the URI it was opened from (its own when not given).
void add_document_to_bookshelf(document::BaseDocument& document,
                               const std::optional<document::DocumentUri>& asked_uri,
                               const std::optional<std::string>& category_name = std::nullopt,
                               const std::vector<std::string>& tags_names = {}, bool should_add_to_fts = true,
                               const std::filesystem::path& database_file = {});

// The document's cover as an exactly 512 by 512 thumbnail on white; none on any failure.
std::optional<document::ImageIO> get_cover_image(document::BaseDocument& document);

// OSError (ENOENT) "Folder {folder} not found" when it is not a directory.
// Files that fail are skipped.
void import_folder_to_bookshelf(const std::filesystem::path& folder,
                                const std::optional<std::string>& category_name = std::nullopt,
                                bool should_add_to_fts = true);
// The extensions of the formats a folder import takes (".epub", letter case as registered).
std::vector<std::string> importable_extensions();

// "bundled_documents" in the data folder, created when missing.
std::filesystem::path get_bundled_documents_folder();
// A copy named by the MD5 of the content plus the source's extension; written under a
// temporary name and renamed. The existing copy when there is one; none when copying fails.
std::optional<std::filesystem::path> copy_document_to_bundled_documents(
    const std::filesystem::path& source_document_path, const std::filesystem::path& bundled_documents_folder);

struct BundleResult {
    bool success = false;
    std::filesystem::path source;
    std::string title;
};
BundleResult bundle_single_document(const std::filesystem::path& database_file, Document& doc_instance);

}  // namespace lexivore::bookshelf
