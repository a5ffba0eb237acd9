// What a format offers (capability flags) and the ways it can lay a file out (reading modes).
#pragma once

#include <map>
#include <optional>
#include <string_view>

namespace lexivore::document {

enum class DocumentCapability : unsigned {
    NULL_CAPABILITY = 1,
    ASYNC_READ = 2,
    TOC_TREE = 4,
    METADATA = 8,
    STRUCTURED_NAVIGATION = 16,
    TEXT_STYLE = 32,
    GRAPHICAL_RENDERING = 64,
    SINGLE_PAGE = 128,
    IMAGE_EXTRACTION = 256,
    PAGE_LABELS = 512,
    LINKS = 1024,
    INTERNAL_ANCHORS = 2048,
};

constexpr DocumentCapability operator|(DocumentCapability a, DocumentCapability b) {
    return static_cast<DocumentCapability>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr DocumentCapability& operator|=(DocumentCapability& a, DocumentCapability b) { return a = a | b; }
// Membership: every flag of `flags` is in `set`.
constexpr bool has_capability(DocumentCapability set, DocumentCapability flags) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flags)) == static_cast<unsigned>(flags);
}

enum class ReadingMode : int {
    DEFAULT = 0,
    READING_ORDER = 1,
    PHYSICAL = 2,
    PAGINATION_BASED = 3,
    CHAPTER_BASED = 4,
    CLEAN_VIEW = 5,
    FULL_TEXT_VIEW = 6,
};

// The mode of an integer value, absent for values no mode has.
std::optional<ReadingMode> reading_mode_from_int(long long value);

// User-visible labels of the modes (untranslated message ids).
const std::map<ReadingMode, std::string_view>& READING_MODE_LABELS();

}  // namespace lexivore::document
