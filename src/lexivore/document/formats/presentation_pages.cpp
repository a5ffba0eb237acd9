/*
 * Holds recently used slide pages and builds a table of contents with one entry per slide, leaving
 * the format-specific work to callbacks: `make` runs when a page is not held, `fill` once per
 * slide in order.
 */
#include "lexivore/document/formats/presentation_pages.h"

#include <fmt/format.h>

#include "lexivore/document/errors.h"

namespace lexivore::document::formats {

std::shared_ptr<BasePage> SlideMemo::get(std::size_t index, std::size_t count,
                                         const std::function<std::shared_ptr<BasePage>()>& make) {
    if (index >= count) throw PaginationError(fmt::format("Page {} is out of range", index));
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (it->first == index) {
            // Splicing relinks the node without copying it, so the page just found becomes the
            // most recent.
            pages_.splice(pages_.begin(), pages_, it);
            return pages_.front().second;
        }
    }
    // make() runs before the insertion, so if it throws the memo is unchanged.
    pages_.emplace_front(index, make());
    if (pages_.size() > kSlideMemoSize) pages_.pop_back();
    return pages_.front().second;
}

std::shared_ptr<Section> build_slide_toc(const std::string& title, std::size_t count,
                                         const std::function<void(std::size_t, Section&)>& fill) {
    // With no slides count - 1 would wrap around, so the root gets 0 to 0; three slides give 0 to
    // 2.
    auto root = Section::create(title, {.pager = Pager{0, count == 0 ? 0 : count - 1}, .level = 1});
    TreeStackBuilder stack(root);
    for (std::size_t i = 0; i < count; ++i) {
        auto section = Section::create("", {.pager = Pager{i, i}, .level = 2});
        fill(i, *section);
        stack.push(std::move(section));
    }
    return root;
}

}  // namespace lexivore::document::formats
