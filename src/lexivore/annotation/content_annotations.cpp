/*
 * Adapts the note and quote annotators to one interface through a single class template, so a
 * caller gets ContentItem records whichever kind is stored. What is listed depends on whether the
 * reader has a book open: with none open, items span all books and the section list is empty.
 * Edits and removals go by record id straight to static functions of the annotator type, and an
 * export reads the records again by id. The two factories at the end pick the annotator type.
 */
#include "lexivore/annotation/content_annotations.h"

#include <map>

namespace lexivore::annotation {

namespace {

// Initialisation is positional, so the values must follow ContentItem's member order. The empty
// third one is book_title, which items() fills in afterwards.
ContentItem item_of(const Note& n) {
    return {n.id,          n.book_id, {},        n.page_number,   n.position,
            n.start_pos,   n.end_pos, n.content, n.section_title, n.date_created,
            n.date_updated};
}
ContentItem item_of(const Quote& q) {
    return {q.id,          q.book_id, {},        q.page_number,   q.position,
            q.start_pos,   q.end_pos, q.content, q.section_title, q.date_created,
            q.date_updated};
}

template <class T>
class Of final : public ContentAnnotations {
  public:
    using A = typename T::model;
    explicit Of(EBookReader& reader) : annotator_(reader) {}

    bool comments() const override { return std::is_same_v<A, Note>; }
    std::optional<Book> current_book() const override { return annotator_.current_book(); }

    std::vector<ContentItem> items(AnnotationFilterCriteria& filter, AnnotationSortCriteria sort,
                                   bool asc) const override {
        const auto records = current_book() ? annotator_.get_for_book(&filter, sort, asc)
                                            : T::get_all(filter, sort, asc);
        std::map<std::int64_t, std::string> titles;
        for (const auto& book : T::get_books_for_model()) titles[book.id] = book.title;
        std::vector<ContentItem> out;
        out.reserve(records.size());
        for (const auto& r : records) {
            auto item = item_of(r);
            // operator[] yields an empty title for a book id that is not in the map, so such an
            // item is still listed.
            item.book_title = titles[r.book_id];
            out.push_back(std::move(item));
        }
        return out;
    }
    std::vector<Book> books() const override { return T::get_books_for_model(); }
    std::vector<std::string> tags() const override { return T::get_tags(); }
    std::vector<std::string> sections() const override {
        return current_book() ? annotator_.get_sections() : std::vector<std::string>{};
    }
    std::vector<std::string> tags_of(std::int64_t id) const override { return T::tags_of(id); }
    void set_tags(std::int64_t id, const std::string& text) const override {
        T::set_tags(id, text);
    }
    void set_content(std::int64_t id, const std::string& content) const override {
        T::update(id, [&](A& a) { a.content = content; });
    }
    void remove(std::int64_t id) const override { T::remove(id); }
    std::vector<exporters::ExportItem> export_items(
        const std::vector<ContentItem>& items) const override {
        std::vector<A> records;
        for (const auto& item : items) {
            // Looked up by id, so the export carries the stored text rather than the copy in the
            // list. Ids that are no longer found are skipped and the rest keep their order.
            if (auto r = T::get(item.id)) records.push_back(std::move(*r));
        }
        return exporters::export_items(records);
    }

  private:
    T annotator_;
};

}  // namespace

std::unique_ptr<ContentAnnotations> ContentAnnotations::for_comments(EBookReader& reader) {
    return std::make_unique<Of<NoteTaker>>(reader);
}
std::unique_ptr<ContentAnnotations> ContentAnnotations::for_highlights(EBookReader& reader) {
    return std::make_unique<Of<Quoter>>(reader);
}

}  // namespace lexivore::annotation
