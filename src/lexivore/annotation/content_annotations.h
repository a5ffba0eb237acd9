// Comments and highlights as the managers list them: one record shape and one set of operations
// over either kind, so the dialogs are written once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/annotation/annotator.h"
#include "lexivore/annotation/exporters/renderers.h"

namespace lexivore::annotation {

struct ContentItem {
    std::int64_t id = 0;
    std::int64_t book_id = 0;
    std::string book_title;
    std::int64_t page_number = 0;
    std::int64_t position = 0;
    std::optional<std::int64_t> start_pos;
    std::optional<std::int64_t> end_pos;
    std::string content;
    std::string section_title;
    std::optional<database::Timestamp> date_created;
    std::optional<database::Timestamp> date_updated;
};

class ContentAnnotations {
  public:
    virtual ~ContentAnnotations() = default;
    // Comments (true) or highlights.
    virtual bool comments() const = 0;
    virtual std::optional<Book> current_book() const = 0;
    // The open book's items (the filter gets its id), or every book's when none is open.
    virtual std::vector<ContentItem> items(AnnotationFilterCriteria& filter,
                                           AnnotationSortCriteria sort, bool asc) const = 0;
    virtual std::vector<Book> books() const = 0;
    virtual std::vector<std::string> tags() const = 0;
    virtual std::vector<std::string> sections() const = 0;
    virtual std::vector<std::string> tags_of(std::int64_t id) const = 0;
    virtual void set_tags(std::int64_t id, const std::string& text) const = 0;
    virtual void set_content(std::int64_t id, const std::string& content) const = 0;
    virtual void remove(std::int64_t id) const = 0;
    virtual std::vector<exporters::ExportItem> export_items(
        const std::vector<ContentItem>& items) const = 0;

    static std::unique_ptr<ContentAnnotations> for_comments(EBookReader& reader);
    static std::unique_ptr<ContentAnnotations> for_highlights(EBookReader& reader);
};

}  // namespace lexivore::annotation
