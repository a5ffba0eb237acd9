/*
 * Builds and walks the section tree of a document's table of contents, and gathers a document's
 * metadata into a record that can be listed as named values. Parents own their children through
 * shared pointers while children point back weakly, so a tree lives as long as its root is held.
 * TreeStackBuilder makes such a tree from a flat run of sections by comparing levels, and the
 * sibling lookups serve as steps for moving forward and back through it.
 */
#include "lexivore/document/elements.h"

#include <algorithm>
#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/document/image_io.h"
#include "lexivore/logger.h"

namespace lexivore::document {

// Both ends are included: first 3 and last 5 give 3, 4, 5. A first beyond last gives an empty
// list.
std::vector<std::size_t> Pager::pages() const {
    std::vector<std::size_t> out;
    for (std::size_t page = first; page <= last; ++page) out.push_back(page);
    return out;
}

// Section

Section::Section(std::string title_) : title(std::move(title_)) {}

std::shared_ptr<Section> Section::create(std::string title, Options options,
                                         std::vector<std::shared_ptr<Section>> children) {
    // A shared_ptr must hold the section before children are appended, because append takes
    // weak_from_this, which would be empty otherwise.
    std::shared_ptr<Section> section(new Section(std::move(title)));
    section->pager = options.pager;
    section->text_range = options.text_range;
    section->level = options.level;
    section->data = std::move(options.data);
    for (auto& child : children) section->append(child);
    return section;
}

void Section::append(const std::shared_ptr<Section>& child) {
    // Weak, because a shared pointer here would form a cycle with children_ and neither section
    // would be freed.
    child->parent_ = weak_from_this();
    children_.push_back(child);
}

std::shared_ptr<Section> Section::first_child() const { return children_.empty() ? nullptr : children_.front(); }
std::shared_ptr<Section> Section::last_child() const { return children_.empty() ? nullptr : children_.back(); }

// Lists all descendants depth first, each parent before its children and without this section
// itself: A with child A1, then B, gives A, A1, B.
std::vector<std::shared_ptr<Section>> Section::iter_children() const {
    // Iterative: tables of contents come from untrusted documents and may nest deeply.
    std::vector<std::shared_ptr<Section>> out;
    std::vector<const Section*> stack;
    std::vector<std::size_t> next_index;
    stack.push_back(this);
    next_index.push_back(0);
    while (!stack.empty()) {
        const Section* node = stack.back();
        // A reference into next_index, so it must not be used after the push_back below, which may
        // move the elements. That is why the index is advanced first.
        std::size_t& index = next_index.back();
        if (index >= node->children_.size()) {
            stack.pop_back();
            next_index.pop_back();
            continue;
        }
        const auto& child = node->children_[index++];
        out.push_back(child);
        stack.push_back(child.get());
        next_index.push_back(0);
    }
    return out;
}

// Matches by address, not content, so equal-looking siblings stay distinct. Gives -1 when the
// parent does not list this section.
std::ptrdiff_t Section::index_in_parent(const std::shared_ptr<Section>& parent) const {
    const auto& siblings = parent->children_;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& s) { return s.get() == this; });
    return it == siblings.end() ? -1 : it - siblings.begin();
}

std::shared_ptr<Section> Section::next_sibling() const {
    const auto parent = parent_.lock();
    if (!parent) return nullptr;
    const auto index = index_in_parent(parent);
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= parent->children_.size()) return nullptr;
    return parent->children_[static_cast<std::size_t>(index) + 1];
}

std::shared_ptr<Section> Section::prev_sibling() const {
    const auto parent = parent_.lock();
    if (!parent) return nullptr;
    const auto index = index_in_parent(parent);
    // Covers both the first child (0) and a section its parent does not list (-1).
    if (index <= 0) return nullptr;
    return parent->children_[static_cast<std::size_t>(index) - 1];
}

// Does not go down into children: it takes the next sibling, or else that of the nearest ancestor
// that has one. From the last child of A it moves to B, A's next sibling; past the end it gives
// null.
std::shared_ptr<Section> Section::simple_next() const {
    for (std::shared_ptr<const Section> node = shared_from_this(); node; node = node->parent_.lock()) {
        if (auto next = node->next_sibling()) return next;
    }
    return nullptr;
}

// Gives the previous sibling itself, not its last descendant, then the parent. A section with
// neither returns itself, so the result is not null, unlike in simple_next.
std::shared_ptr<Section> Section::simple_prev() const {
    if (auto prev = prev_sibling()) return prev;
    if (auto parent = parent_.lock()) return parent;
    return std::const_pointer_cast<Section>(shared_from_this());
}

// Only the start of the text range is used: title "Intro", pages 3 to 5 and start 120 give
// "Intro-3-5-120". Without a pager the default Pager's values stand in.
std::string Section::unique_identifier() const {
    const Pager span = pager.value_or(Pager{});
    std::string id = fmt::format("{}-{}-{}", title, span.first, span.last);
    if (text_range) id += fmt::format("-{}", text_range->start);
    return id;
}

// TreeStackBuilder

std::shared_ptr<Section> TreeStackBuilder::push(std::shared_ptr<Section> section) {
    // A missing level counts as 0. Under a root at level 0, levels 1, 2, 2, 1 make the first
    // section a child of the root, the next two its children, and the last a child of the root
    // again.
    const int level = section->level.value_or(0);
    while (true) {
        const std::shared_ptr<Section> top_section = top();
        const int top_level = top_section->level.value_or(0);
        if (top_level < level) {
            top_section->append(section);
            stack_.push_back(section);
            return section;
        }
        if (top_level > level) {
            while (!stack_.empty() && stack_.back()->level.value_or(0) > level) stack_.pop_back();
            // When only the root is left and it is deeper than the section, the levels are equal
            // by the rule below (the root takes the section).
            if (stack_.empty() && root_->level.value_or(0) > level) {
                root_->append(section);
                stack_.push_back(section);
                return section;
            }
            // The sections deeper than this one are gone, so the next round compares it with the
            // new top.
            continue;
        }
        // Equal levels make siblings, so the section goes to the top's parent. The root has none
        // to offer and takes the section as its own child.
        const std::shared_ptr<Section> parent = top_section == root_ ? root_ : top_section->parent();
        (parent ? parent : root_)->append(section);
        stack_.push_back(section);
        return section;
    }
}

// DocumentInfo

DocumentInfo DocumentInfo::from_document(BaseDocument& document, bool with_cover) {
    const BookMetadata metadata = document.metadata();
    DocumentInfo info;
    info.uri = document.uri();
    info.title = metadata.title;
    info.description = metadata.description;
    info.publisher = metadata.publisher;
    info.language = document.language();
    // The count stays absent for single-page documents, which asdict then lists as an empty value
    // rather than a number.
    if (!document.info().is_single_page_document()) {
        info.number_of_pages = static_cast<long long>(document.page_count());
    }
    if (document.info().has_toc_tree()) {
        info.number_of_sections = static_cast<long long>(document.toc_tree()->size());
    }
    info.authors = metadata.author;
    info.creation_date = metadata.creation_date;
    info.publication_date = metadata.publication_year;
    if (!with_cover) return info;
    // The cover is the one step that renders; whatever stops it, the rest is still shown.
    try {
        // Without a cover cover_image stays null, as it does after a failure, but only a failure
        // is logged.
        if (auto cover = document.get_cover_image()) info.cover_image = std::make_shared<const ImageIO>(std::move(*cover));
    } catch (const std::exception& error) {
        log_exception(*get_logger("document"), "Failed to obtain the cover image", error);
    }
    return info;
}

// The order of the add calls is the order of the result. Names in exclude must match the keys
// exactly; an absent optional keeps its key with a default-constructed Value.
std::vector<std::pair<std::string, DocumentInfo::Value>> DocumentInfo::asdict(
    const std::vector<std::string>& exclude) const {
    std::vector<std::pair<std::string, Value>> out;
    const auto add = [&](const char* name, Value value) {
        if (std::find(exclude.begin(), exclude.end(), name) == exclude.end()) out.emplace_back(name, std::move(value));
    };
    const auto optional_int = [](const std::optional<long long>& v) { return v ? Value(*v) : Value(); };
    const auto optional_text = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
    add("uri", uri.to_uri_string());
    add("title", title);
    add("language", language);
    add("number_of_pages", optional_int(number_of_pages));
    add("number_of_sections", optional_int(number_of_sections));
    // The authors are a variant of their own, so the held alternative is unpacked and wrapped
    // again as a Value.
    add("authors", std::visit([](const auto& a) { return Value(a); }, authors));
    add("description", description);
    add("creation_date", optional_text(creation_date));
    add("publication_date", optional_text(publication_date));
    add("publisher", publisher);
    add("cover_image", cover_image ? Value(cover_image) : Value());
    add("category", category);
    add("tags", tags);
    add("data", data);
    return out;
}

}  // namespace lexivore::document
