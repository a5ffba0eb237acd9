// The small value types every format builds: metadata, the table of contents, link targets,
// reading options and the document summary.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lexivore/document/capabilities.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::document {

class BaseDocument;
class ImageIO;
using structured_text::TextRange;

struct BookMetadata {
    std::string title;
    std::string author;
    std::string description;
    std::string publisher;
    std::string publication_year;  // formats put a formatted or raw date text here
    std::string creation_date;
    std::string isbn;
    std::map<std::string, std::string> additional_info;
};

// An inclusive span of pages.
struct Pager {
    std::size_t first = 0;
    std::size_t last = 0;

    constexpr bool contains(std::size_t page) const { return first <= page && page <= last; }
    constexpr std::pair<std::size_t, std::size_t> astuple() const { return {first, last}; }
    // first, first + 1, ..., last
    std::vector<std::size_t> pages() const;
    friend constexpr bool operator==(const Pager&, const Pager&) = default;
};

// The span every section of a single-page document uses.
inline constexpr Pager SINGLE_PAGE_DOCUMENT_PAGER{0, 0};

// A node of the table of contents. Sections live in shared pointers; a child refers to its
// parent weakly, so holding any node of a dropped tree is safe (its parent is then absent).
class Section : public std::enable_shared_from_this<Section> {
public:
    struct Options {
        std::optional<Pager> pager;
        std::optional<TextRange> text_range;
        std::optional<int> level;
        std::map<std::string, std::string> data;
    };

    static std::shared_ptr<Section> create(std::string title, Options options = {},
                                           std::vector<std::shared_ptr<Section>> children = {});

    std::string title;
    std::optional<Pager> pager;
    std::optional<TextRange> text_range;
    std::optional<int> level;
    std::map<std::string, std::string> data;

    std::shared_ptr<Section> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<Section>>& children() const { return children_; }

    void append(const std::shared_ptr<Section>& child);
    const std::shared_ptr<Section>& operator[](std::size_t index) const { return children_.at(index); }
    std::size_t size() const { return children_.size(); }
    bool has_children() const { return !children_.empty(); }
    std::shared_ptr<Section> first_child() const;
    std::shared_ptr<Section> last_child() const;
    // Every descendant in pre-order; the section itself is not included.
    std::vector<std::shared_ptr<Section>> iter_children() const;

    bool is_root() const { return parent_.expired(); }
    std::shared_ptr<Section> next_sibling() const;
    std::shared_ptr<Section> prev_sibling() const;
    // The next sibling, else the parent's simple_next; absent for the last in pre-order.
    std::shared_ptr<Section> simple_next() const;
    // The previous sibling, else the parent, else this section (the root).
    std::shared_ptr<Section> simple_prev() const;

    // "title-first-last"; sections with a text range (single-page documents, whose sections all
    // span page 0) add "-start" so that two same-titled sections stay apart.
    std::string unique_identifier() const;

private:
    explicit Section(std::string title_);
    std::ptrdiff_t index_in_parent(const std::shared_ptr<Section>& parent) const;

    std::weak_ptr<Section> parent_;
    std::vector<std::shared_ptr<Section>> children_;
};

// Nests sections by level while a format walks its headings.
class TreeStackBuilder {
public:
    explicit TreeStackBuilder(std::shared_ptr<Section> root) : root_(std::move(root)) {}
    const std::shared_ptr<Section>& top() const { return stack_.empty() ? root_ : stack_.back(); }
    void set_top(std::shared_ptr<Section> section) { stack_.push_back(std::move(section)); }
    // Attaches the section under the nearest earlier section of lower level and returns it.
    std::shared_ptr<Section> push(std::shared_ptr<Section> section);

private:
    std::shared_ptr<Section> root_;
    std::vector<std::shared_ptr<Section>> stack_;
};

struct LinkTarget {
    std::string url;
    bool is_external = false;
    std::optional<std::size_t> page;
    std::optional<TextRange> position;
    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

struct ReadingOptions {
    ReadingMode reading_mode = ReadingMode::DEFAULT;
};

// A summary of a document that outlives it (document information, bookshelf).
struct DocumentInfo {
    using Authors = std::variant<std::string, std::vector<std::string>>;
    using Value = std::variant<std::monostate, std::string, long long, std::vector<std::string>,
                               std::map<std::string, std::string>, std::shared_ptr<const ImageIO>>;

    DocumentUri uri;
    std::string title;
    std::string language;  // locale identifier ("en", "pt_BR")
    std::optional<long long> number_of_pages;
    std::optional<long long> number_of_sections;
    Authors authors = std::string();
    std::string description;
    std::optional<std::string> creation_date;
    std::optional<std::string> publication_date;
    std::string publisher;
    std::shared_ptr<const ImageIO> cover_image;
    std::string category;
    std::vector<std::string> tags;
    std::map<std::string, std::string> data;

    // Without the cover the document's image is not decoded at all (callers that make their own
    // thumbnail, or must not fail on a broken one).
    static DocumentInfo from_document(BaseDocument& document, bool with_cover = true);
    // Every field not excluded, in field order; the URI as its string form.
    std::vector<std::pair<std::string, Value>> asdict(const std::vector<std::string>& exclude = {}) const;
};

}  // namespace lexivore::document
