/*
 * Finds the nearest element of a type after or before an anchor position. Both public lookups go
 * through one routine that differs only in direction; it searches a sorted copy of the type's
 * ranges. A request for a heading of any level runs that search once per level and keeps the
 * closest hit.
 */
#include "lexivore/structured_text/text_structure.h"

#include <algorithm>
#include <vector>

namespace lexivore::structured_text {

namespace {

// Sorted on a copy: the stored order matters to callers that count elements by their place.
std::optional<TextRange> get_range(std::span<const TextRange> ranges, std::size_t anchor, bool forward) {
    std::vector<TextRange> sorted(ranges.begin(), ranges.end());
    std::sort(sorted.begin(), sorted.end());
    if (forward) {
        for (const auto& r : sorted) {
            if (r.start > anchor) return r;
        }
    } else {
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            // Requiring the stop to lie before the anchor skips an element that encloses it. With
            // ranges 5-10 and 20-30 and anchor 25, the result is 5-10.
            if (it->start < anchor && it->stop < anchor) return *it;
        }
    }
    return std::nullopt;
}

}  // namespace

std::span<const TextRange> TextStructureMetadata::iter_ranges(SemanticElementType type) const {
    const auto it = element_map_.find(type);
    // An absent type gives an empty span, which the search turns into no result. Otherwise the
    // span points into the stored map and is valid only while this object lives.
    if (it == element_map_.end()) return {};
    return it->second;
}

std::optional<ElementPosition> TextStructureMetadata::get_element(SemanticElementType type, std::size_t anchor,
                                                                  bool forward) const {
    // Other types have a single list of their own. The general heading type takes the route below,
    // and ranges stored under it directly are not consulted.
    if (type != SemanticElementType::HEADING) {
        const auto found = get_range(iter_ranges(type), anchor, forward);
        if (!found) return std::nullopt;
        return ElementPosition{*found, type};
    }
    // Levels are visited from 1 to 6, so on equal starts the lower level is kept.
    std::optional<ElementPosition> best;
    for (const auto level : HEADING_LEVELS) {
        const auto found = get_range(iter_ranges(level), anchor, forward);
        if (!found) continue;
        // Closest means the smallest start going forward and the greatest going backward. Going
        // back from 50 with a level 1 heading at 10 and a level 3 heading at 40, the second
        // replaces the first. The strict comparison is what leaves a tie with the level visited
        // earlier.
        if (!best || (forward ? found->start < best->range.start : found->start > best->range.start)) {
            best = ElementPosition{*found, level};
        }
    }
    return best;
}

std::optional<ElementPosition> TextStructureMetadata::get_next_element_pos(SemanticElementType type,
                                                                           std::size_t anchor) const {
    return get_element(type, anchor, true);
}

std::optional<ElementPosition> TextStructureMetadata::get_prev_element_pos(SemanticElementType type,
                                                                           std::size_t anchor) const {
    return get_element(type, anchor, false);
}

}  // namespace lexivore::structured_text
