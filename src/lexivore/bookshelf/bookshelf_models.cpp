/*
 * Maps the bookshelf's SQLite tables to records: documents, their pages, authors, categories,
 * formats and tags. Methods that take a database handle run inside the caller's transaction and
 * can be combined; those without one open their own through bookshelf_read or bookshelf_write.
 * Rows become a Document in read_row, whose column numbers depend on the order in kColumns, and go
 * back through save, which inserts or updates according to id. The metadata column holds a JSON
 * copy of the document's info, from which as_document_info rebuilds a DocumentInfo. Title changes
 * must also keep the full-text index in step with the page view.
 */
#include "lexivore/bookshelf/bookshelf_models.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/database/document_identity.h"
#include "lexivore/database/timestamp.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::bookshelf {

using document::DocumentUri;
using document::ImageIO;

namespace {

auto logger() { return get_logger("bookshelf.models"); }

// Returns the id for a name, adding the row if needed. The table needs a unique constraint on name
// for ON CONFLICT to apply. The id is read back with a SELECT because an insert that did nothing
// leaves the last insert rowid at some earlier row.
std::int64_t insert_or_select_name(SQLite::Database& db, std::string_view table, std::string_view name) {
    // The table name comes from this file only; the name is always bound.
    SQLite::Statement insert(db, fmt::format("INSERT INTO \"{}\" (name) VALUES (?) ON CONFLICT (name) DO NOTHING", table));
    insert.bind(1, std::string(name));
    insert.exec();
    SQLite::Statement select(db, fmt::format("SELECT id FROM \"{}\" WHERE name = ?", table));
    select.bind(1, std::string(name));
    if (!select.executeStep()) throw database::DatabaseError(fmt::format("No {} named {}", table, name));
    return select.getColumn(0).getInt64();
}

// Returns the row's id, or 0 when there is none. Callers use 0 as "absent", which works because
// SQLite numbers rows from 1 by default.
std::int64_t name_exists(SQLite::Database& db, std::string_view table, std::string_view name) {
    SQLite::Statement select(db, fmt::format("SELECT id FROM \"{}\" WHERE name = ?", table));
    select.bind(1, std::string(name));
    return select.executeStep() ? select.getColumn(0).getInt64() : 0;
}

// The SQL must select the id first and the name second, the order in which Record is filled.
template <class Record>
std::vector<Record> read_names(std::string_view action, const std::string& sql) {
    return bookshelf_read(action, [&](SQLite::Database& db) {
        std::vector<Record> out;
        SQLite::Statement query(db, sql);
        while (query.executeStep()) {
            out.push_back(Record{query.getColumn(0).getInt64(), query.getColumn(1).getString()});
        }
        return out;
    });
}

// The clause must hold exactly one placeholder, which receives the name. It may join other tables,
// since the names in kColumns carry their table and so stay unambiguous.
std::vector<Document> documents_where(std::string_view action, const std::string& join_and_where,
                                      std::string_view name) {
    return bookshelf_read(action, [&](SQLite::Database& db) {
        std::vector<Document> out;
        SQLite::Statement query(db, fmt::format("SELECT {} FROM document {} ORDER BY document.title ASC",
                                                Document::kColumns, join_and_where));
        query.bind(1, std::string(name));
        while (query.executeStep()) out.push_back(Document::read_row(query));
        return out;
    });
}

// An unset value and an image both become JSON null; the other alternatives convert by their own
// type.
nlohmann::json value_to_json(const document::DocumentInfo::Value& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, std::shared_ptr<const ImageIO>>) return nullptr;
            else return v;
        },
        value);
}

}  // namespace

// Text made only of blanks gives an empty string. For "  ab c " the first kept index is 2 and the
// last is 5, so 5 - 2 + 1 = 4 characters remain and the inner space survives.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string bookshelf_now_text() {
    std::string text = database::format_timestamp(database::utc_now());
    // Cuts the 7 characters of an all-zero fraction; any other fraction stays as it is.
    if (text.ends_with(".000000")) text.resize(text.size() - 7);
    return text;
}

// Returns nullopt for a missing, zero-sized or unencodable image, and save then stores NULL. A bad
// cover therefore costs the cover and not the whole document. JPEG has no alpha channel, hence the
// flattening before encoding.
std::optional<std::string> ImageField::to_db(const std::optional<ImageIO>& image) {
    if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
    try {
        return image->flatten().as_bytes("JPEG");
    } catch (const std::exception& e) {
        logger()->warn("Could not encode a cover image: {}", e.what());
        return std::nullopt;
    }
}

// Empty or undecodable bytes count as no cover, so one damaged image does not stop a whole listing
// from being read.
std::optional<ImageIO> ImageField::from_db(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        return ImageIO::from_bytes(bytes);
    } catch (const std::exception& e) {
        logger()->warn("Could not decode a stored cover image: {}", e.what());
        return std::nullopt;
    }
}

// Authors

std::vector<Author> Author::get_all() {
    // Author names can repeat across rows, so grouping shows each name once with its lowest id.
    // Authors without a linked document are left out.
    return read_names<Author>("Listing authors",
                              "SELECT MIN(author.id), author.name FROM author WHERE EXISTS "
                              "(SELECT 1 FROM document_author da WHERE da.author_id = author.id) "
                              "GROUP BY author.name ORDER BY author.name");
}

std::vector<Document> Author::get_documents(std::string_view name) {
    // The subquery with IN lists a document once even when several author rows share the name and
    // are linked to it; a plain join would repeat it.
    return documents_where("Listing an author's documents",
                           "WHERE document.id IN (SELECT da.document_id FROM document_author da "
                           "JOIN author ON author.id = da.author_id WHERE author.name = ?)",
                           name);
}

std::int64_t Author::get_or_create(SQLite::Database& db, std::string_view name) {
    // No unique index on the name: the caller's write transaction keeps this from racing.
    if (const auto id = name_exists(db, "author", name)) return id;
    SQLite::Statement insert(db, "INSERT INTO author (name) VALUES (?)");
    insert.bind(1, std::string(name));
    insert.exec();
    return db.getLastInsertRowid();
}

std::vector<Category> Category::get_all() {
    return read_names<Category>("Listing reading lists", "SELECT id, name FROM category ORDER BY name");
}
std::vector<Document> Category::get_documents(std::string_view name) {
    // A document has a single category_id, so this join yields each document at most once per
    // matching category.
    return documents_where("Listing a reading list",
                           "JOIN category ON category.id = document.category_id WHERE category.name = ?", name);
}
std::int64_t Category::get_or_create(SQLite::Database& db, std::string_view name) {
    return insert_or_select_name(db, "category", name);
}

std::int64_t Format::get_or_create(SQLite::Database& db, std::string_view name) {
    return insert_or_select_name(db, "format", name);
}

std::vector<Tag> Tag::get_all() {
    return read_names<Tag>("Listing collections", "SELECT id, name FROM tag ORDER BY name");
}
std::vector<Document> Tag::get_documents(std::string_view name) {
    // Filtering by id in a subquery keeps the link table out of the outer query, so its rows
    // cannot multiply the documents.
    return documents_where("Listing a collection",
                           "WHERE document.id IN (SELECT dt.document_id FROM document_tag dt "
                           "JOIN tag ON tag.id = dt.tag_id WHERE tag.name = ?)",
                           name);
}
std::int64_t Tag::get_or_create(SQLite::Database& db, std::string_view name) {
    return insert_or_select_name(db, "tag", name);
}

void DocumentAuthor::link(SQLite::Database& db, std::int64_t document_id, std::int64_t author_id) {
    // OR IGNORE skips a pair that breaks a uniqueness constraint, so linking again does not throw.
    // It does not cover foreign key failures, so both ids must already exist where those are
    // enforced.
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO document_author (document_id, author_id) VALUES (?, ?)");
    insert.bind(1, document_id);
    insert.bind(2, author_id);
    insert.exec();
}

void DocumentTag::link(SQLite::Database& db, std::int64_t document_id, std::int64_t tag_id) {
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO document_tag (document_id, tag_id) VALUES (?, ?)");
    insert.bind(1, document_id);
    insert.bind(2, tag_id);
    insert.exec();
}

// Documents

const char* const Document::kColumns =
    "document.id, document.uri, document.title, document.date_added, document.is_favorite, "
    "document.cover_image, document.format_id, document.category_id, document.metadata, "
    "document.in_reading_list, document.is_currently_reading";

// Reads by position: the numbers 0 to 10 follow kColumns, and a column added or moved there must
// be changed here too. The query must be standing on a row.
Document Document::read_row(SQLite::Statement& query) {
    Document doc;
    doc.id = query.getColumn(0).getInt64();
    doc.uri = DocumentUriField::from_db(query.getColumn(1).getString());
    doc.title = query.getColumn(2).getString();
    doc.date_added = query.getColumn(3).getString();
    doc.favorited = query.getColumn(4).getInt() != 0;
    const auto cover = query.getColumn(5);
    if (!cover.isNull()) {
        // The view points into memory SQLite owns for the current row, valid only until the
        // statement is stepped or reset, so the image is decoded right here.
        doc.cover_image = ImageField::from_db(
            std::string_view(static_cast<const char*>(cover.getBlob()), static_cast<std::size_t>(cover.getBytes())));
    }
    doc.format_id = query.getColumn(6).getInt64();
    if (!query.getColumn(7).isNull()) doc.category_id = query.getColumn(7).getInt64();
    if (!query.getColumn(8).isNull()) {
        // The last argument turns off parse exceptions. Malformed text, or JSON that is not an
        // object such as a list, is replaced by an empty object, so the key lookups in
        // as_document_info find nothing rather than fail.
        doc.metadata = nlohmann::json::parse(query.getColumn(8).getString(), nullptr, false);
        if (doc.metadata.is_discarded() || !doc.metadata.is_object()) doc.metadata = nlohmann::json::object();
    }
    doc.in_reading_list = query.getColumn(9).getInt() != 0;
    doc.is_currently_reading = query.getColumn(10).getInt() != 0;
    return doc;
}

std::optional<Document> Document::get_by_id(std::int64_t id) {
    return bookshelf_read("Reading a bookshelf document", [&](SQLite::Database& db) -> std::optional<Document> {
        SQLite::Statement query(db, fmt::format("SELECT {} FROM document WHERE id = ?", kColumns));
        query.bind(1, id);
        if (!query.executeStep()) return std::nullopt;
        return read_row(query);
    });
}

// Compares the uri in the form it is passed in. Taking the handle lets a caller look up and then
// write in the same transaction.
std::optional<Document> Document::get_by_uri(SQLite::Database& db, const DocumentUri& uri) {
    SQLite::Statement query(db, fmt::format("SELECT {} FROM document WHERE uri = ?", kColumns));
    query.bind(1, DocumentUriField::to_db(uri));
    if (!query.executeStep()) return std::nullopt;
    return read_row(query);
}

std::optional<Document> Document::get_by_uri(const DocumentUri& uri) {
    return bookshelf_read("Reading a bookshelf document",
                          [&](SQLite::Database& db) { return get_by_uri(db, uri); });
}

// Rebuilds the info from the metadata JSON, tolerating missing keys and wrong types. The title and
// category therefore come from metadata and not from the table's own columns; only the uri, cover
// and id are taken from the record.
document::DocumentInfo Document::as_document_info() const {
    document::DocumentInfo info;
    // A missing key and a value of another type both give an empty string.
    const auto text = [&](const char* key) {
        const auto found = metadata.find(key);
        return found != metadata.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // Keeps "not stored" apart from an empty string, which the plain text helper cannot do.
    const auto optional_text = [&](const char* key) -> std::optional<std::string> {
        const auto found = metadata.find(key);
        if (found == metadata.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto optional_int = [&](const char* key) -> std::optional<std::int64_t> {
        const auto found = metadata.find(key);
        // Only JSON integers count: 12 is read, while 12.0 and "12" give nullopt.
        if (found == metadata.end() || !found->is_number_integer()) return std::nullopt;
        return found->get<std::int64_t>();
    };
    info.uri = uri;
    info.title = text("title");
    info.language = text("language");
    info.number_of_pages = optional_int("number_of_pages");
    info.number_of_sections = optional_int("number_of_sections");
    // Authors may be stored as a list or as one string, and the form found is kept. Entries in the
    // list that are not strings are dropped.
    if (const auto found = metadata.find("authors"); found != metadata.end()) {
        if (found->is_array()) {
            std::vector<std::string> names;
            for (const auto& n : *found) {
                if (n.is_string()) names.push_back(n.get<std::string>());
            }
            info.authors = names;
        } else if (found->is_string()) {
            info.authors = found->get<std::string>();
        }
    }
    info.description = text("description");
    info.creation_date = optional_text("creation_date");
    info.publication_date = optional_text("publication_date");
    info.publisher = text("publisher");
    info.category = text("category");
    if (const auto found = metadata.find("tags"); found != metadata.end() && found->is_array()) {
        for (const auto& n : *found) {
            if (n.is_string()) info.tags.push_back(n.get<std::string>());
        }
    }
    if (const auto found = metadata.find("data"); found != metadata.end() && found->is_object()) {
        for (const auto& [key, value] : found->items()) {
            // Nested values that are not strings are skipped.
            if (value.is_string()) info.data[key] = value.get<std::string>();
        }
    }
    if (cover_image) info.cover_image = std::make_shared<const ImageIO>(*cover_image);
    // Set after the stored data is copied, so the row's real id replaces any database_id saved in
    // the metadata.
    info.data["database_id"] = std::to_string(id);
    return info;
}

nlohmann::json metadata_json(const document::DocumentInfo& info) {
    nlohmann::json out = nlohmann::json::object();
    // The cover is excluded because it has its own column; as_document_info puts it back from
    // there.
    for (const auto& [key, value] : info.asdict({"cover_image"})) out[key] = value_to_json(value);
    return out;
}

// An id of 0 means the record has no row yet and is inserted; otherwise its row is updated. Both
// statements list the same ten columns in the same order, so the bindings 1 to 10 are shared.
// Every column is written, so the record must hold current values for the fields the caller did
// not mean to change.
void Document::save(SQLite::Database& db) {
    const auto cover = ImageField::to_db(cover_image);
    const std::string sql =
        id == 0 ? "INSERT INTO document (uri, title, date_added, is_favorite, cover_image, format_id, "
                  "category_id, metadata, in_reading_list, is_currently_reading) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                : "UPDATE document SET uri = ?, title = ?, date_added = ?, is_favorite = ?, cover_image = ?, "
                  "format_id = ?, category_id = ?, metadata = ?, in_reading_list = ?, is_currently_reading = ? "
                  "WHERE id = ?";
    SQLite::Statement statement(db, sql);
    statement.bind(1, DocumentUriField::to_db(uri));
    statement.bind(2, title);
    // An empty date is stored as the current time.
    statement.bind(3, date_added.empty() ? bookshelf_now_text() : date_added);
    statement.bind(4, favorited ? 1 : 0);
    // Binding an index without a value stores NULL, so a record without a usable cover clears the
    // one in the row.
    if (cover) statement.bind(5, cover->data(), static_cast<int>(cover->size()));
    else statement.bind(5);
    statement.bind(6, format_id);
    if (category_id) statement.bind(7, *category_id);
    else statement.bind(7);
    // dump() throws on strings that are not valid UTF-8; that happens before exec, so the row is
    // not touched.
    statement.bind(8, metadata.dump());
    statement.bind(9, in_reading_list ? 1 : 0);
    statement.bind(10, is_currently_reading ? 1 : 0);
    // Only the UPDATE has an eleventh placeholder, for the row to change.
    if (id != 0) statement.bind(11, id);
    statement.exec();
    // Taking over the new id makes the next save of this object an update instead of a second
    // insert.
    if (id == 0) id = db.getLastInsertRowid();
}

void Document::save() {
    bookshelf_write("Saving a bookshelf document", [&](SQLite::Database& db) { save(db); });
}

void Document::change_title(std::string new_title) {
    bookshelf_write("Renaming a bookshelf document", [&](SQLite::Database& db) {
        // The index entries are removed with the title they were made from, then remade.
        SQLite::Statement remove(db,
                                 "INSERT INTO document_fts_index(document_fts_index, rowid, page_number, "
                                 "document_id, document_title, content) SELECT 'delete', page_id, page_number, "
                                 "document_id, document_title, content FROM vw_document_page WHERE document_id = ?");
        remove.bind(1, id);
        remove.exec();
        // Must come after the removal above: the 'delete' command needs the same values that were
        // indexed, and the view supplies the title as it stands at that moment. With the new title
        // in place, the old title's words would stay in the index.
        SQLite::Statement update(db, "UPDATE document SET title = ? WHERE id = ?");
        update.bind(1, new_title);
        update.bind(2, id);
        update.exec();
        DocumentFTSIndex::add_document_to_search_index(db, id);
    });
    // The member changes only once the write has succeeded, so a failed rename leaves the object
    // with its old title.
    title = std::move(new_title);
}

void Document::delete_pages(SQLite::Database& db, std::int64_t document_id) {
    SQLite::Statement remove(db, "DELETE FROM page WHERE document_id = ?");
    remove.bind(1, document_id);
    remove.exec();
}

void Document::delete_instance() {
    bookshelf_write("Removing a bookshelf document", [&](SQLite::Database& db) {
        // Pages go before the document they refer to, so no page ever names a missing document.
        // The object keeps its id afterwards, and a later save on it would be an UPDATE that
        // matches no row.
        delete_pages(db, id);
        SQLite::Statement remove(db, "DELETE FROM document WHERE id = ?");
        remove.bind(1, id);
        remove.exec();
    });
}

std::int64_t Document::page_count() const {
    return bookshelf_read("Counting a document's pages", [&](SQLite::Database& db) {
        SQLite::Statement query(db, "SELECT COUNT(*) FROM page WHERE document_id = ?");
        query.bind(1, id);
        // COUNT(*) yields one row even for a document without pages, so the result of the step
        // needs no check.
        query.executeStep();
        return query.getColumn(0).getInt64();
    });
}

std::vector<std::string> Document::tag_names() const {
    return bookshelf_read("Reading a document's collections", [&](SQLite::Database& db) {
        std::vector<std::string> out;
        SQLite::Statement query(db, "SELECT tag.name FROM tag JOIN document_tag dt ON dt.tag_id = tag.id "
                                    "WHERE dt.document_id = ? ORDER BY tag.name");
        query.bind(1, id);
        while (query.executeStep()) out.push_back(query.getColumn(0).getString());
        return out;
    });
}

std::optional<std::string> Document::category_name() const {
    // Without a category there is nothing to look up and the database is not opened. A category_id
    // whose row is missing also gives nullopt.
    if (!category_id) return std::nullopt;
    return bookshelf_read("Reading a document's reading list", [&](SQLite::Database& db) -> std::optional<std::string> {
        SQLite::Statement query(db, "SELECT name FROM category WHERE id = ?");
        query.bind(1, *category_id);
        if (!query.executeStep()) return std::nullopt;
        return query.getColumn(0).getString();
    });
}

// A nullopt argument leaves that part alone. An empty category name clears the category, and an
// empty tag list removes every tag. Returns true when at least one category or tag had to be
// created, not merely when the document changed.
bool Document::change_category_and_tags(std::optional<std::string> category_name,
                                        std::optional<std::vector<std::string>> tags_names) {
    return bookshelf_write("Classifying a bookshelf document", [&](SQLite::Database& db) {
        bool created = false;
        if (category_name) {
            if (category_name->empty()) {
                category_id.reset();
            } else {
                // Has to be asked before get_or_create, after which the name exists in either
                // case.
                created |= name_exists(db, "category", *category_name) == 0;
                category_id = Category::get_or_create(db, *category_name);
            }
        }
        if (tags_names) {
            // The old links are dropped first, so the given list replaces the document's tags
            // instead of adding to them.
            SQLite::Statement unlink(db, "DELETE FROM document_tag WHERE document_id = ?");
            unlink.bind(1, id);
            unlink.exec();
            std::set<std::string> seen;
            for (const auto& raw : *tags_names) {
                const std::string name = trimmed(raw);
                // Blank names and repeats are skipped after trimming: "sea ", "sea" and "" make
                // one link, to "sea".
                if (name.empty() || !seen.insert(name).second) continue;
                created |= name_exists(db, "tag", name) == 0;
                DocumentTag::link(db, id, Tag::get_or_create(db, name));
            }
        }
        // Stores the new category_id together with all other columns, in the same write as the tag
        // links.
        save(db);
        return created;
    });
}

// Passes the uri through storage_uri before comparing, so the caller may give it in another form
// than the stored one. Returns 0 when the document is not on the bookshelf.
std::int64_t count_documents_with_uri(const DocumentUri& uri) {
    return bookshelf_read("Looking a document up on the bookshelf", [&](SQLite::Database& db) {
        SQLite::Statement query(db, "SELECT COUNT(*) FROM document WHERE uri = ?");
        query.bind(1, DocumentUriField::to_db(database::storage_uri(uri)));
        query.executeStep();
        return query.getColumn(0).getInt64();
    });
}

// Pages

std::int64_t Page::get_text_start_position(std::int64_t page_id, std::u32string_view text) {
    // Finds the first occurrence of the text in a page, as an offset for a reader to start from. A
    // missing page, an empty text and a text that is not found all give 0, the same as a match at
    // the very start.
    const std::string content = bookshelf_read("Reading a page", [&](SQLite::Database& db) {
        SQLite::Statement query(db, "SELECT content FROM page WHERE id = ?");
        query.bind(1, page_id);
        return query.executeStep() ? query.getColumn(0).getString() : std::string();
    });
    if (text.empty()) return 0;
    // Searching in UTF-32 makes the offset count code points and not bytes: in "é sea" the word
    // "sea" is at 2, although it starts at byte 3.
    const std::u32string page = utils::utf8_to_utf32(content);
    const auto found = page.find(text);
    return found == std::u32string::npos ? 0 : static_cast<std::int64_t>(found);
}

// Stores the texts as pages numbered from 0 in the order given; an empty list runs no statement.
void Page::insert_pages(SQLite::Database& db, std::int64_t document_id, const std::vector<std::string>& texts) {
    // A full batch binds 100 * 3 = 300 values, which stays below even SQLite's older default limit
    // of 999 parameters per statement.
    constexpr std::size_t kBatch = 100;
    for (std::size_t start = 0; start < texts.size(); start += kBatch) {
        // The last batch may be short: 250 texts go in as 100, 100 and 50.
        const std::size_t count = std::min(kBatch, texts.size() - start);
        std::string sql = "INSERT INTO page (number, content, document_id) VALUES ";
        for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "(?, ?, ?)" : ", (?, ?, ?)";
        SQLite::Statement insert(db, sql);
        for (std::size_t i = 0; i < count; ++i) {
            // SQLite parameters count from 1, three to a row. For i = 2 in the batch starting at
            // 100, base is 6, so parameters 7, 8 and 9 get page number 102, its text and the
            // document id.
            const int base = static_cast<int>(i * 3);
            insert.bind(base + 1, static_cast<std::int64_t>(start + i));
            insert.bind(base + 2, texts[start + i]);
            insert.bind(base + 3, document_id);
        }
        insert.exec();
    }
}

}  // namespace lexivore::bookshelf
