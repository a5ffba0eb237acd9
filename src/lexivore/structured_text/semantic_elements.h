// The kinds of element a page range can be, how navigation speaks them, and text styles.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "lexivore/structured_text/text_range.h"

namespace lexivore::structured_text {

enum class SemanticElementType : int {
    HEADING = 1,  // any level, in lookups only; stored structure uses a numbered level
    HEADING_1 = 2,
    HEADING_2 = 3,
    HEADING_3 = 4,
    HEADING_4 = 5,
    HEADING_5 = 6,
    HEADING_6 = 7,
    LINK = 8,
    LIST = 9,
    QUOTE = 10,
    TABLE = 11,
    FIGURE = 12,
};

inline constexpr std::array<SemanticElementType, 6> HEADING_LEVELS = {
    SemanticElementType::HEADING_1, SemanticElementType::HEADING_2, SemanticElementType::HEADING_3,
    SemanticElementType::HEADING_4, SemanticElementType::HEADING_5, SemanticElementType::HEADING_6,
};

constexpr bool is_heading_level(SemanticElementType type) {
    return type >= SemanticElementType::HEADING_1 && type <= SemanticElementType::HEADING_6;
}

// HEADING_1 for level 1 ... HEADING_6 for level 6; absent for other levels.
std::optional<SemanticElementType> heading_for_level(int level);

// A page's semantic structure: per type, the ranges in the order the format found them.
using SemanticStructure = std::map<SemanticElementType, std::vector<TextRange>>;

struct SemanticElementOutputOptions {
    // Untranslated message id; translate when shown.
    std::string_view label;
    // Navigation speaks the whole line holding the element rather than the element's text.
    bool speak_whole_line;
    // Navigation puts the caret at the start of the line holding the element's end.
    bool move_to_start_of_line;
};

// User-visible labels of the element types (untranslated message ids).
const SemanticElementOutputOptions& output_options(SemanticElementType type);
const std::map<SemanticElementType, SemanticElementOutputOptions>& SEMANTIC_ELEMENT_OUTPUT_OPTIONS();

enum class Style : int {
    NORMAL = 1,
    BOLD = 2,
    ITALIC = 3,
    UNDERLINED = 4,
    STRIKETHROUGH = 5,
    SUPERSCRIPT = 6,
    SUBSCRIPT = 7,
    HIGHLIGHTED = 8,
    MONOSPACED = 9,
    DISPLAY_1 = 10,
    DISPLAY_2 = 11,
    DISPLAY_3 = 12,
    DISPLAY_4 = 13,
};

using StyleInfo = std::map<Style, std::vector<TextRange>>;

}  // namespace lexivore::structured_text
