// What the presentation formats share: pages built once with their text and maps, the memo of
// pages, and the table of contents with one section per slide.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

// A page whose text and maps are made once, when it is built.
class PrebuiltPage : public BasePage {
public:
    using BasePage::BasePage;
    std::u32string get_text() override { return text_; }
    SemanticStructure get_semantic_structure() override { return semantic_; }
    StyleInfo get_style_info() override { return style_; }

protected:
    std::u32string text_;
    SemanticStructure semantic_;
    StyleInfo style_;
};

// The pages made so far, most recently used first, at most kSlideMemoSize of them.
class SlideMemo {
public:
    static constexpr std::size_t kSlideMemoSize = 1000;

    // PaginationError for an index at or past the count.
    std::shared_ptr<BasePage> get(std::size_t index, std::size_t count, const std::function<std::shared_ptr<BasePage>()>& make);
    void clear() { pages_.clear(); }

private:
    std::list<std::pair<std::size_t, std::shared_ptr<BasePage>>> pages_;
};

// A root titled with the document title spanning every slide (level 1), then one level-2
// section per slide spanning that slide, titled and filled by `fill`.
std::shared_ptr<Section> build_slide_toc(const std::string& title, std::size_t count,
                                         const std::function<void(std::size_t, Section&)>& fill);

}  // namespace lexivore::document::formats
