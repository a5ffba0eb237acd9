// Command ids of the main window. Core ids that are not stock ids come from one counter starting
// at 14004 in steps of 5, in the order below; services keep fixed ranges of their own.
#pragma once

#include <array>

#include <wx/defs.h>

namespace lexivore::gui::book_viewer {

namespace detail {
constexpr int kFirstCoreId = 14004;
constexpr int kCoreIdStep = 5;
constexpr int core_id(int index) { return kFirstCoreId + index * kCoreIdStep; }
}  // namespace detail

// Enabled only while a document is open.
struct BookRelatedMenuIds {
    static constexpr int export_ = wxID_SAVEAS;  // "export" in the command tables
    static constexpr int pin_document = detail::core_id(0);
    static constexpr int closeCurrentFile = detail::core_id(1);
    static constexpr int document_info = detail::core_id(2);
    static constexpr int element_list = detail::core_id(3);
    static constexpr int goToLine = detail::core_id(4);
    static constexpr int goToPage = detail::core_id(5);
    static constexpr int goToPageByLabel = detail::core_id(6);
    static constexpr int searchBook = wxID_FIND;
    static constexpr int findNext = detail::core_id(7);
    static constexpr int findPrev = detail::core_id(8);
    static constexpr int viewRenderedAsImage = detail::core_id(9);
    static constexpr int changeReadingMode = detail::core_id(10);

    static constexpr std::array<int, 13> all = {
        export_,    pin_document, closeCurrentFile, document_info,       element_list,
        goToLine,   goToPage,     goToPageByLabel,  searchBook,          findNext,
        findPrev,   viewRenderedAsImage,            changeReadingMode};
};

// Always enabled.
struct ViewerMenuIds {
    static constexpr int preferences = wxID_PREFERENCES;
    static constexpr int documentation = detail::core_id(11);
    static constexpr int changelog = detail::core_id(12);
    static constexpr int website = detail::core_id(13);
    static constexpr int license = detail::core_id(14);
    static constexpr int contributors = detail::core_id(15);
    static constexpr int restart_with_debug = detail::core_id(16);
    static constexpr int about = detail::core_id(17);
    static constexpr int clear_documents_cache = detail::core_id(18);
};

struct ImportMenuIds {
    static constexpr int qread = detail::core_id(19);
};

// A command with no menu item.
constexpr int FOCUS_TABLE_OF_CONTENTS = detail::core_id(20);

static_assert(BookRelatedMenuIds::changeReadingMode == 14054);
static_assert(ViewerMenuIds::clear_documents_cache == 14094);
static_assert(ImportMenuIds::qread == 14099);
static_assert(FOCUS_TABLE_OF_CONTENTS == 14104);

}  // namespace lexivore::gui::book_viewer
