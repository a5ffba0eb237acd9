// The records of the bookshelf file and the bound, targeted statements that read and write them.
// Functions taking a connection run inside the caller's transaction; the others open their own
// on the calling thread's bookshelf connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <SQLiteCpp/Database.h>

#include "lexivore/document/document_uri.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/image_io.h"

namespace lexivore::bookshelf {

struct Document;

// Stores a DocumentUri as its string form.
struct DocumentUriField {
    static std::string to_db(const document::DocumentUri& uri) { return uri.to_uri_string(); }
    static document::DocumentUri from_db(std::string_view text) {
        return document::DocumentUri::from_uri_string(text);
    }
};

// Stores an image as JPEG bytes (transparent images flattened onto white); an absent image, or
// one that cannot be encoded, is stored as NULL and bytes that cannot be decoded read as none.
struct ImageField {
    static std::optional<std::string> to_db(const std::optional<document::ImageIO>& image);
    static std::optional<document::ImageIO> from_db(std::string_view bytes);
};

struct Author {
    std::int64_t id = 0;
    std::string name;
    // Authors with at least one document, each name once, by name.
    static std::vector<Author> get_all();
    static std::vector<Document> get_documents(std::string_view name);
    static std::int64_t get_or_create(SQLite::Database& db, std::string_view name);
};

struct Category {
    std::int64_t id = 0;
    std::string name;
    static std::vector<Category> get_all();
    static std::vector<Document> get_documents(std::string_view name);
    // Insert on conflict, then select: a name another writer just made is read back.
    static std::int64_t get_or_create(SQLite::Database& db, std::string_view name);
};

struct Format {
    std::int64_t id = 0;
    std::string name;
    static std::int64_t get_or_create(SQLite::Database& db, std::string_view name);
};

struct Tag {
    std::int64_t id = 0;
    std::string name;
    static std::vector<Tag> get_all();
    static std::vector<Document> get_documents(std::string_view name);
    static std::int64_t get_or_create(SQLite::Database& db, std::string_view name);
};

struct Document {
    std::int64_t id = 0;
    document::DocumentUri uri;
    std::string title;
    std::string date_added;
    bool favorited = false;
    std::optional<document::ImageIO> cover_image;
    std::int64_t format_id = 0;
    std::optional<std::int64_t> category_id;
    nlohmann::json metadata = nlohmann::json::object();
    bool in_reading_list = false;
    bool is_currently_reading = false;

    // The columns every reading statement selects, in the order read_row expects.
    static const char* const kColumns;
    static Document read_row(SQLite::Statement& query);

    static std::optional<Document> get_by_id(std::int64_t id);
    static std::optional<Document> get_by_uri(const document::DocumentUri& uri);
    static std::optional<Document> get_by_uri(SQLite::Database& db, const document::DocumentUri& uri);

    // The stored metadata with the record's URI, cover and "database_id".
    document::DocumentInfo as_document_info() const;
    // See the bookshelf's classification rules: a given category name sets (or, empty, clears)
    // the reading list; given tag names replace the collections. True when a reading list or a
    // collection had to be created.
    bool change_category_and_tags(std::optional<std::string> category_name = std::nullopt,
                                  std::optional<std::vector<std::string>> tags_names = std::nullopt);
    // Inserts (id 0) or updates every column; fills id on insert.
    void save(SQLite::Database& db);
    void save();
    // Renames, keeping the index entries of its pages in step with the new title.
    void change_title(std::string new_title);
    // Pages first (their index entries go with them), then the row and its links.
    void delete_instance();
    static void delete_pages(SQLite::Database& db, std::int64_t document_id);
    std::int64_t page_count() const;
    std::vector<std::string> tag_names() const;
    std::optional<std::string> category_name() const;
};

struct Page {
    std::int64_t id = 0;
    std::int64_t number = 0;
    std::string content;
    std::int64_t document_id = 0;
    // The code-point offset of the first occurrence of `text` in that page, else 0.
    static std::int64_t get_text_start_position(std::int64_t page_id, std::u32string_view text);
    // Inserts (number, text) rows for one document, 100 rows per statement.
    static void insert_pages(SQLite::Database& db, std::int64_t document_id,
                             const std::vector<std::string>& texts);
};

struct DocumentAuthor {
    std::int64_t document_id = 0;
    std::int64_t author_id = 0;
    static void link(SQLite::Database& db, std::int64_t document_id, std::int64_t author_id);
};

struct DocumentTag {
    std::int64_t document_id = 0;
    std::int64_t tag_id = 0;
    static void link(SQLite::Database& db, std::int64_t document_id, std::int64_t tag_id);
};

struct VwDocumentPage {
    std::int64_t page_id = 0;
    std::int64_t page_number = 0;
    std::int64_t document_id = 0;
    std::string document_title;
    std::string content;
};

// How many stored documents stand for `uri`: compared in their stored form, so a document opened
// at a search hit's page and position is the document itself (the reader menu's state).
std::int64_t count_documents_with_uri(const document::DocumentUri& uri);

// The metadata column's value: the info's fields without the cover image.
nlohmann::json metadata_json(const document::DocumentInfo& info);

// `text` without the blanks (space, tab, CR, LF) at its ends, as names are kept.
std::string trimmed(std::string_view text);

// "2024-05-01 12:34:56.123456", the fraction left out when it is zero.
std::string bookshelf_now_text();

}  // namespace lexivore::bookshelf
