// The records of the reader database, one plain struct per table. Repositories (repository.h
// and the helpers beside it) read and write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lexivore/database/timestamp.h"

namespace lexivore::database {

// Columns shared by the document tables.
struct DocumentRecord {
    std::int64_t id = 0;
    std::string title;
    // The string form of the document's URI.
    std::string uri;
    std::optional<std::string> content_hash;
};

// The owner of a document's annotations.
struct Book : DocumentRecord {
    const std::string& identifier() const { return uri; }
};

struct DocumentPositionInfo : DocumentRecord {
    std::int64_t last_page = 0;
    std::int64_t last_position = 0;

    std::pair<std::int64_t, std::int64_t> get_last_position() const {
        return {last_page, last_position};
    }
};

struct RecentDocument : DocumentRecord {
    std::optional<Timestamp> last_opened_on;
};

struct PinnedDocument : DocumentRecord {
    std::optional<Timestamp> last_opened_on;
    bool is_pinned = false;
    std::int64_t pinning_order = 0;
};

struct TagRecord {
    std::int64_t id = 0;
    // Always lower case.
    std::string title;
};

struct NoteTag : TagRecord {};
struct QuoteTag : TagRecord {};

// Columns shared by the annotation tables.
struct AnnotationRecord {
    std::int64_t id = 0;
    std::string title;
    std::int64_t page_number = 0;
    std::int64_t position = 0;
    std::string section_title;
    std::string section_identifier;
    std::optional<Timestamp> date_created;
    std::optional<Timestamp> date_updated;
    std::int64_t book_id = 0;
};

struct Bookmark : AnnotationRecord {
    static constexpr std::string_view text_column = "title";
};

// A comment; its range is optional.
struct Note : AnnotationRecord {
    using Tag = NoteTag;
    static constexpr std::string_view text_column = "content";
    std::string content;
    std::optional<std::int64_t> start_pos;
    std::optional<std::int64_t> end_pos;
};

// A highlight; its range is required.
struct Quote : AnnotationRecord {
    using Tag = QuoteTag;
    static constexpr std::string_view text_column = "content";
    std::string content;
    std::int64_t start_pos = 0;
    std::int64_t end_pos = 0;
};

}  // namespace lexivore::database
