/*
 * Turns a stored or passed integer into a reading mode when it is in range, and keeps one
 * untranslated label per mode in a table built on first use.
 */
#include "lexivore/document/capabilities.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::document {

std::optional<ReadingMode> reading_mode_from_int(long long value) {
    // The modes run from 0 to 6 without gaps, so two comparisons suffice: 6 converts, 7 and -1
    // give none.
    if (value < 0 || value > static_cast<long long>(ReadingMode::FULL_TEXT_VIEW)) return std::nullopt;
    return static_cast<ReadingMode>(value);
}

const std::map<ReadingMode, std::string_view>& READING_MODE_LABELS() {
    // User-visible texts.
    static const std::map<ReadingMode, std::string_view> labels = {
        {ReadingMode::DEFAULT, wxTRANSLATE("Default reading mode")},
        {ReadingMode::READING_ORDER, wxTRANSLATE("Reading order")},
        {ReadingMode::PHYSICAL, wxTRANSLATE("Physical layout")},
        {ReadingMode::PAGINATION_BASED, wxTRANSLATE("Paginated")},
        {ReadingMode::CHAPTER_BASED, wxTRANSLATE("Chapter by chapter")},
        {ReadingMode::CLEAN_VIEW, wxTRANSLATE("Clean text")},
        {ReadingMode::FULL_TEXT_VIEW, wxTRANSLATE("Full text")},
    };
    return labels;
}

}  // namespace lexivore::document
