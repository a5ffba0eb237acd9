/*
 * Turns heading levels into element types and holds one shared table with the label and the two
 * output flags of the element types.
 */
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::structured_text {

std::optional<SemanticElementType> heading_for_level(int level) {
    if (level < 1 || level > 6) return std::nullopt;
    // Counts on HEADING_1 to HEADING_6 being consecutive in the enum: level 3 is HEADING_1 plus 2.
    return static_cast<SemanticElementType>(static_cast<int>(SemanticElementType::HEADING_1) + level - 1);
}

// wxTRANSLATE only marks a text for the message catalogue and leaves it untranslated, so the table
// doesn't depend on the language set when it is first built; translation happens where a label is
// shown.
const std::map<SemanticElementType, SemanticElementOutputOptions>& SEMANTIC_ELEMENT_OUTPUT_OPTIONS() {
    using T = SemanticElementType;
    // User-visible texts.
    static const std::map<T, SemanticElementOutputOptions> options = {
        {T::HEADING, {wxTRANSLATE("Heading"), true, true}},
        {T::HEADING_1, {wxTRANSLATE("Heading level 1"), true, true}},
        {T::HEADING_2, {wxTRANSLATE("Heading level 2"), true, true}},
        {T::HEADING_3, {wxTRANSLATE("Heading level 3"), true, true}},
        {T::HEADING_4, {wxTRANSLATE("Heading level 4"), true, true}},
        {T::HEADING_5, {wxTRANSLATE("Heading level 5"), true, true}},
        {T::HEADING_6, {wxTRANSLATE("Heading level 6"), true, true}},
        {T::LINK, {wxTRANSLATE("Link"), false, false}},
        {T::LIST, {wxTRANSLATE("List"), false, true}},
        {T::QUOTE, {wxTRANSLATE("Quote"), true, true}},
        {T::TABLE, {wxTRANSLATE("Table"), false, true}},
        {T::FIGURE, {wxTRANSLATE("Image"), false, true}},
    };
    return options;
}

// A type without an entry makes at() throw std::out_of_range. The reference stays valid, as the
// map is static and const.
const SemanticElementOutputOptions& output_options(SemanticElementType type) {
    return SEMANTIC_ELEMENT_OUTPUT_OPTIONS().at(type);
}

}  // namespace lexivore::structured_text
