#include "lexivore/document/capabilities.h"

namespace lexivore::document {

std::optional<ReadingMode> reading_mode_from_int(long long value) {
    if (value < 0 || value > static_cast<long long>(ReadingMode::FULL_TEXT_VIEW)) return std::nullopt;
    return static_cast<ReadingMode>(value);
}

const std::map<ReadingMode, std::string_view>& READING_MODE_LABELS() {
    // User-visible texts.
    static const std::map<ReadingMode, std::string_view> labels = {
        {ReadingMode::DEFAULT, "Default reading mode"},
        {ReadingMode::READING_ORDER, "Reading order"},
        {ReadingMode::PHYSICAL, "Physical layout"},
        {ReadingMode::PAGINATION_BASED, "Paginated"},
        {ReadingMode::CHAPTER_BASED, "Chapter by chapter"},
        {ReadingMode::CLEAN_VIEW, "Clean text"},
        {ReadingMode::FULL_TEXT_VIEW, "Full text"},
    };
    return labels;
}

}  // namespace lexivore::document
