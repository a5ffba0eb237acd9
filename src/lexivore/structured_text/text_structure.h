// Lookup of the next or previous semantic element of a kind from a position.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::structured_text {

struct ElementPosition {
    TextRange range;
    SemanticElementType type;  // with HEADING, the level found
    friend bool operator==(const ElementPosition&, const ElementPosition&) = default;
};

class TextStructureMetadata {
public:
    explicit TextStructureMetadata(SemanticStructure element_map) : element_map_(std::move(element_map)) {}

    const SemanticStructure& element_map() const { return element_map_; }
    // The type's ranges in stored order; empty when the type is absent.
    std::span<const TextRange> iter_ranges(SemanticElementType type) const;

    // The first element starting after the anchor (one starting at or containing it is skipped).
    std::optional<ElementPosition> get_next_element_pos(SemanticElementType type, std::size_t anchor) const;
    // The last element ending before the anchor.
    std::optional<ElementPosition> get_prev_element_pos(SemanticElementType type, std::size_t anchor) const;

private:
    std::optional<ElementPosition> get_element(SemanticElementType type, std::size_t anchor, bool forward) const;

    SemanticStructure element_map_;
};

}  // namespace lexivore::structured_text
