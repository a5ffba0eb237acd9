// The key rules of the content view: page turns, the double press at a page edge, 2000-character
// moves, section moves, link activation and going back, structure jumps and text zoom.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <wx/event.h>

#include "lexivore/signals.h"
#include "lexivore/structured_text/text_structure.h"

namespace lexivore {
class EBookReader;
}

namespace lexivore::gui::book_viewer {

class BookViewerWindow;
class ContentViewCtrl;
class ContentNavigationEvent;
class StructuredNavigationEvent;

// The window for the second press at a page edge.
inline constexpr std::chrono::milliseconds DKEY_TIMEOUT{750};
// Characters moved by PageUp and PageDown.
inline constexpr std::size_t PAGINATION_NUM_CHARS = 2000;

// The PageDown/PageUp target (before it is moved to its line's start): the caret's line start
// moved by 2000 and rounded to a multiple of 2000, ties to even; none means the last position.
std::optional<std::size_t> pagination_target(std::size_t line_start, std::size_t last_position, bool forward);

class NavigationProvider : public wxEvtHandler {
public:
    using ZoomCallback = std::function<void(int)>;

    NavigationProvider(ContentViewCtrl* control, BookViewerWindow& view, EBookReader& reader,
                       ZoomCallback zoom_callback = {}, std::function<void()> callback = {});
    // A control without a caret (the rendered page): page, section and zoom keys only.
    NavigationProvider(wxWindow* control, EBookReader& reader, std::function<void()> callback,
                       ZoomCallback zoom_callback = {});
    ~NavigationProvider() override;

    void navigate_to_structural_element(structured_text::SemanticElementType element_type, bool forward);

    // After a page turn from `page_before` (nothing when the page stayed): speaks the line at the
    // caret, led by the page number when reading.speak_page_number asks for it. The screen
    // reader does not read a page that replaced the text under a key it does not navigate with.
    void announce_page_turn(long long page_before);

private:
    void on_key_up(wxKeyEvent& event);
    void on_content_navigation(ContentNavigationEvent& event);
    void on_structured_navigation(StructuredNavigationEvent& event);
    void edge_rule(int key_code);
    void pagination_rule(bool forward);
    void after_move();

    wxWindow* control_;
    ContentViewCtrl* content_ = nullptr;
    BookViewerWindow* view_ = nullptr;
    EBookReader& reader_;
    ZoomCallback zoom_callback_;
    std::function<void()> callback_;
    std::map<int, std::chrono::steady_clock::time_point> key_release_record_;
    // (caret, found element) of the latest structure jump: the repeat guard.
    std::optional<std::pair<std::size_t, structured_text::ElementPosition>> latest_structured_navigation_;
    signals::Connection page_changed_;
};

}  // namespace lexivore::gui::book_viewer
