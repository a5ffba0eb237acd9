/*
 * Converts single field values between C++ types and SQLite parameters or result columns, for the
 * generic statements that the header builds. Overload choice fixes the stored form: timestamps go
 * in as text and booleans as 0 or 1. The read side reverses this and settles what NULL becomes.
 */
#include "lexivore/database/repository.h"

namespace lexivore::database {

void bind_value(SQLite::Statement& s, int index, std::int64_t value) {
    s.bind(index, static_cast<int64_t>(value));
}
void bind_value(SQLite::Statement& s, int index, int value) { s.bind(index, value); }
void bind_value(SQLite::Statement& s, int index, bool value) { s.bind(index, value ? 1 : 0); }
void bind_value(SQLite::Statement& s, int index, std::string_view value) {
    s.bind(index, std::string(value));  // the (pointer, size) overload binds a blob
}
void bind_value(SQLite::Statement& s, int index, const std::string& value) { s.bind(index, value); }
void bind_value(SQLite::Statement& s, int index, const char* value) {
    bind_value(s, index, std::string_view(value));
}
void bind_value(SQLite::Statement& s, int index, Timestamp value) {
    s.bind(index, format_timestamp(value));
}
// bind with an index alone sets the parameter to NULL.
void bind_value(SQLite::Statement& s, int index, std::nullopt_t) { s.bind(index); }

void read_value(const SQLite::Column& c, std::int64_t& out) { out = c.isNull() ? 0 : c.getInt64(); }
void read_value(const SQLite::Column& c, bool& out) { out = !c.isNull() && c.getInt64() != 0; }
void read_value(const SQLite::Column& c, std::string& out) { out = c.getString(); }
void read_value(const SQLite::Column& c, std::optional<std::string>& out) {
    if (c.isNull()) {
        out.reset();
    } else {
        out = c.getString();
    }
}
void read_value(const SQLite::Column& c, std::optional<std::int64_t>& out) {
    if (c.isNull()) {
        out.reset();
    } else {
        out = c.getInt64();
    }
}
void read_value(const SQLite::Column& c, std::optional<Timestamp>& out) {
    // Text that parse_timestamp rejects reads as empty too, the same as NULL, so one bad stamp
    // does not stop the row from loading.
    out = c.isNull() ? std::nullopt : parse_timestamp(c.getString());
}

}  // namespace lexivore::database
