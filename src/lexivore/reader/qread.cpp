/*
 * Looks up one row, book.json, in the file's shelf table and turns its JSON into a position and a
 * path. Problems on the way, from opening the database to a field of the wrong type, are thrown as
 * exceptions and caught in get_book_info, which logs them and returns nothing.
 */
#include "lexivore/reader/qread.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore {

namespace {
// An SQLite "file:" URI: the path percent-encoded so that "?", "#" and "%" in it stay part
// of the name.
std::string file_uri(const std::filesystem::path& path) {
    std::string out = "file:";
    // Unsigned, because isalnum must not get a negative value and a byte above 127 has to print as
    // two hex digits. A name like "a #1.qrd" becomes "a%20%231.qrd".
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    // With immutable=1 SQLite takes no locks and does not look for changes, so the file must not
    // be altered while it is read.
    return out + "?mode=ro&immutable=1";
}

BookInfo parse_book_info(const std::string& value) {
    const auto json = nlohmann::json::parse(value);
    if (!json.is_object()) throw ValueError("book.json is not an object");
    const auto position = json.find("current_position");
    const auto path = json.find("original_path");
    if (position == json.end() || !position->is_number_integer()) {
        throw ValueError("book.json lacks an integer current_position");
    }
    if (path == json.end() || !path->is_string()) {
        throw ValueError("book.json lacks a string original_path");
    }
    // The JSON library keeps large positive integers as unsigned. Without this check
    // 9223372036854775808 would turn negative in the conversion to int64_t below. Negative
    // positions are let through.
    if (position->is_number_unsigned() &&
        position->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw ValueError("current_position is out of range");
    }
    return BookInfo{position->get<std::int64_t>(), path->get<std::string>()};
}
}  // namespace

std::optional<BookInfo> get_book_info(const std::filesystem::path& qrd_file) {
    auto log = get_logger("qread");
    log->debug("Connecting to {}", qrd_file.string());
    try {
        SQLite::Database db(file_uri(qrd_file), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        SQLite::Statement query(db, "SELECT value FROM shelf WHERE key = ?");
        query.bind(1, "book.json");
        if (!query.executeStep()) throw LookupError("no book.json row in the shelf table");
        if (query.getColumn(0).isNull()) throw ValueError("the book.json value is null");
        return parse_book_info(query.getColumn(0).getString());
    } catch (const std::exception& e) {
        log_exception(*log, "Failed to obtain book information from QRD file", e);
        return std::nullopt;
    }
}

}  // namespace lexivore
