/*
 * Turns key releases and navigation events into page turns, caret moves, section moves and zoom
 * steps on one reader. Key releases enter through on_key_up, which hands Up and Down to edge_rule
 * and plain PageUp and PageDown to pagination_rule when there is a text view; page and structure
 * events come from the content control. A page turn notes the current page, asks the reader to
 * move, then lets announce_page_turn compare the numbers, so a refused move stays silent. A
 * provider built without a text view keeps view_ null and skips the caret rules.
 */
#include "lexivore/gui/book_viewer/navigation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::gui::book_viewer {

using structured_text::SemanticElementType;

// The end test uses the target before rounding, so the result can lie past the text. With a last
// position of 3500, a line start of 1000 gives 3000, which passes the test and then rounds from
// 1.5 units up to 4000; the caller has to clamp it. On a longer page a line start of 3000 gives
// 5000, which is 2.5 units and rounds down to 4000.
std::optional<std::size_t> pagination_target(std::size_t line_start, std::size_t last_position, bool forward) {
    // Signed, so that a step back from near the page start goes below zero instead of wrapping
    // round.
    long long target = static_cast<long long>(line_start);
    const auto step = static_cast<long long>(PAGINATION_NUM_CHARS);
    if (forward) {
        target += step;
        if (target >= static_cast<long long>(last_position)) return std::nullopt;
    } else {
        target -= step;
        // Less than one step from the start goes to 0 without rounding: from 3900 the raw target
        // is 1900, which would otherwise round up to 2000.
        if (target < step) target = 0;
    }
    // Whole-number halves round to the even multiple, as nearbyint does under the default mode.
    const double units = std::nearbyint(static_cast<double>(target) / static_cast<double>(step));
    return static_cast<std::size_t>(units) * PAGINATION_NUM_CHARS;
}

namespace {
// The fallback serves both a missing provider and a read that throws, so a setting that cannot be
// read does not interrupt a key press.
bool setting_on(const char* section, const char* key, bool fallback) {
    const auto provider = config::conf();
    if (!provider) return fallback;
    try {
        return provider->get<bool>(section, key);
    } catch (const std::exception&) {
        return fallback;
    }
}
bool continuous_reading() { return setting_on("general", "use_continuous_reading", true); }
}  // namespace

// Setting view_ and content_ is what turns on the caret rules and the two extra handlers. The
// signal connection empties the press record on a page change, so a press on the old page cannot
// pair with one on the new page.
NavigationProvider::NavigationProvider(ContentViewCtrl* control, BookViewerWindow& view, EBookReader& reader,
                                       ZoomCallback zoom_callback, std::function<void()> callback)
    : control_(control),
      content_(control),
      view_(&view),
      reader_(reader),
      zoom_callback_(std::move(zoom_callback)),
      callback_(std::move(callback)) {
    control_->Bind(wxEVT_KEY_UP, &NavigationProvider::on_key_up, this);
    content_->Bind(EVT_CONTENT_NAVIGATION, &NavigationProvider::on_content_navigation, this);
    content_->Bind(EVT_STRUCTURED_NAVIGATION, &NavigationProvider::on_structured_navigation, this);
    page_changed_ = signals::reader_page_changed.connect([this] { key_release_record_.clear(); });
}

// With view_ null announce_page_turn says nothing, so the owner learns of a move through
// `callback` and can redraw there. The two callbacks stand in the reverse order of the other
// constructor.
NavigationProvider::NavigationProvider(wxWindow* control, EBookReader& reader, std::function<void()> callback,
                                       ZoomCallback zoom_callback)
    : control_(control), reader_(reader), zoom_callback_(std::move(zoom_callback)), callback_(std::move(callback)) {
    control_->Bind(wxEVT_KEY_UP, &NavigationProvider::on_key_up, this);
    page_changed_ = signals::reader_page_changed.connect([this] { key_release_record_.clear(); });
}

// The control must still exist here, so the provider has to be destroyed before it. content_ is
// null when only the key handler was bound.
NavigationProvider::~NavigationProvider() {
    control_->Unbind(wxEVT_KEY_UP, &NavigationProvider::on_key_up, this);
    if (content_ != nullptr) {
        content_->Unbind(EVT_CONTENT_NAVIGATION, &NavigationProvider::on_content_navigation, this);
        content_->Unbind(EVT_STRUCTURED_NAVIGATION, &NavigationProvider::on_structured_navigation, this);
    }
}

void NavigationProvider::after_move() {
    if (callback_) callback_();
}

void NavigationProvider::on_key_up(wxKeyEvent& event) {
    // Skipped before anything else so that other handlers of this release still run, whichever
    // branch returns early.
    event.Skip();
    if (!reader_.ready()) return;
    const int code = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if (view_ != nullptr && (code == WXK_UP || code == WXK_DOWN)) {
        edge_rule(code);
    } else if (is_navigation_key(code)) {
        const bool forward = is_forward_navigation_key(code);
        // In a document with links, Ctrl and Ctrl+Shift give the forward key another meaning and
        // return before the page turn. Elsewhere the same combinations go on to turn the page.
        if (forward && reader_.document()->supports_links()) {
            if (modifiers == wxMOD_CONTROL) {
                // Without a caret there is no place to act on.
                if (view_ != nullptr) reader_.handle_special_action_for_position(view_->get_insertion_point());
                return;
            }
            if (modifiers == (wxMOD_CONTROL | wxMOD_SHIFT)) {
                reader_.pop_navigation_stack();
                return;
            }
        }
        const long long before = reader_.current_page();
        if (forward) {
            reader_.go_to_next();
        } else {
            reader_.go_to_prev();
        }
        after_move();
        announce_page_turn(before);
    } else if (view_ != nullptr && (code == WXK_PAGEDOWN || code == WXK_PAGEUP)) {
        // Alt with these keys is a section move, handled below; without this test one release
        // would do both.
        if (modifiers != wxMOD_ALT) pagination_rule(code == WXK_PAGEDOWN);
    }
    if (modifiers == wxMOD_ALT && (code == WXK_PAGEDOWN || code == WXK_PAGEUP)) {
        const long long before = reader_.current_page();
        reader_.navigate(code == WXK_PAGEDOWN ? "next" : "prev", "section");
        after_move();
        announce_page_turn(before);
        return;
    }
    if (modifiers == wxMOD_ALT && (code == WXK_HOME || code == WXK_END)) {
        const long long before = reader_.current_page();
        if (code == WXK_HOME) {
            reader_.go_to_first_of_section();
        } else {
            reader_.go_to_last_of_section();
        }
        after_move();
        announce_page_turn(before);
    }
    if (zoom_callback_ && modifiers == wxMOD_CONTROL) {
        if (code == '0') zoom_callback_(0);
        if (code == '=') zoom_callback_(1);
        if (code == '-') zoom_callback_(-1);
    }
}

// The record keeps, for each key, the latest edge press that turned no page. With Down at 0, 900
// and 1500 ms, the second press comes too late and restarts the count, and the third, 600 ms after
// it, turns the page. Up and Down have separate entries, so one never completes the other.
void NavigationProvider::edge_rule(int key_code) {
    const auto now = std::chrono::steady_clock::now();
    const auto last = key_release_record_.find(key_code);
    const bool second_press = last != key_release_record_.end() && now - last->second <= DKEY_TIMEOUT;
    if (key_code == WXK_UP) {
        if (view_->get_line_number() != 0) return;
        if (second_press) {
            const long long before = reader_.current_page();
            reader_.go_to_prev();
            if (reader_.current_page() != before) {
                // The previous page is entered from its end. The caret has to be there before the
                // announcement, which reads the line at the caret.
                view_->set_insertion_point(view_->get_last_position());
                announce_page_turn(before);
                return;
            }
        }
    } else {
        // GTK lets Down put the caret on the empty line after the trailing newline: that
        // counts as the last line.
        if (view_->get_line_number() < view_->get_line_number(view_->get_last_position())) return;
        if (second_press) {
            const long long before = reader_.current_page();
            if (reader_.go_to_next()) {
                announce_page_turn(before);
                return;
            }
        }
    }
    // The press that turned a page is not the first of two on the new one (the turn emptied
    // the record); a press at the document's edge starts a new count.
    key_release_record_[key_code] = now;
}

void NavigationProvider::pagination_rule(bool forward) {
    const std::size_t caret = view_->get_insertion_point();
    const std::size_t last = view_->get_last_position();
    // With continuous reading a press at the page's edge goes on to the next page's start or
    // back to the previous page's last stretch, so no text is passed over.
    if (caret == (forward ? last : 0) && continuous_reading()) {
        const long long before = reader_.current_page();
        if (forward) {
            reader_.go_to_next();
        } else if (reader_.go_to_prev()) {
            const std::size_t end = view_->get_last_position();
            // One is taken off before dividing so that an exact multiple does not give an empty
            // stretch: a length of 4500 gives 4000, and 4000 gives 2000. Length 0 is handled apart
            // because end - 1 would wrap round.
            const std::size_t stretch = end == 0 ? 0 : (end - 1) / PAGINATION_NUM_CHARS * PAGINATION_NUM_CHARS;
            view_->set_insertion_point(view_->get_containing_line(stretch).first);
        }
        announce_page_turn(before);
        return;
    }
    const std::size_t current = view_->get_containing_line(caret).first;
    const auto target = pagination_target(current, last, forward);
    if (!target) {
        view_->set_insertion_point(last);
        return;
    }
    // Rounding may have passed the end, as 4000 does when the last position is 3500, hence the
    // clamp before the line is looked up.
    view_->set_insertion_point(view_->get_containing_line(std::min(*target, last)).first);
}

// The event must carry a forward or backward navigation key; another code throws before the page
// changes or the callback runs.
void NavigationProvider::on_content_navigation(ContentNavigationEvent& event) {
    if (!reader_.ready()) return;
    const int code = event.GetKeyCode();
    const long long before = reader_.current_page();
    if (is_forward_navigation_key(code)) {
        reader_.go_to_next();
    } else if (is_backward_navigation_key(code)) {
        reader_.go_to_prev();
    } else {
        throw ValueError(fmt::format("KeyCode: {} is not a content navigation key", code));
    }
    after_move();
    announce_page_turn(before);
}

void NavigationProvider::announce_page_turn(long long page_before) {
    if (view_ == nullptr || !reader_.ready() || reader_.current_page() == page_before) return;
    const auto [start, end] = view_->get_containing_line(view_->get_insertion_point());
    std::u32string text = view_->get_text_by_range(start, end);
    const auto blank = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == U'\f'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const std::string line = utils::utf32_to_utf8(std::u32string(first, text.end()));
    // The separator is added only when both parts exist. A blank line with the setting off leaves
    // nothing to say, and announce is not called.
    std::string message = setting_on("reading", "speak_page_number", false) ? view_->page_number_text() : "";
    if (!line.empty()) message += (message.empty() ? "" : ". ") + line;
    if (!message.empty()) announce(message);
}

// Only the constructor that sets view_ binds this handler, so view_ is used without a null test.
void NavigationProvider::on_structured_navigation(StructuredNavigationEvent& event) {
    if (!reader_.ready()) return view_->notify_invalid_action();
    if (!reader_.document()->supports_structural_navigation()) {
        announce("Not supported in this document.");
        return;
    }
    navigate_to_structural_element(event.GetSemanticElementType(), event.GetForward());
}

void NavigationProvider::navigate_to_structural_element(SemanticElementType element_type, bool forward) {
    if (view_ == nullptr) return;
    if (!reader_.ready()) return view_->notify_invalid_action();
    const std::string item = _(std::string(structured_text::output_options(element_type).label));
    std::optional<structured_text::ElementPosition> found;
    std::size_t caret = 0;
    // Bounded: each repeat moves the caret past the element found, so a second repeat of the
    // same answer means the reader is stuck on it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        caret = view_->get_insertion_point();
        found = reader_.get_semantic_element(element_type, forward, caret);
        if (!found) {
            announce(fmt::format(fmt::runtime(forward ? _("No next {item}") : _("No previous {item}")),
                                 fmt::arg("item", item)),
                     true);
            return;
        }
        const auto record = std::make_pair(caret, *found);
        // The caret may still stand where the last jump was made. If it is at 120 and the element
        // 120 to 150 was already found from there, the pair repeats, so the caret goes to 150 and
        // the search runs once more. A new pair is stored and ends the loop.
        if (latest_structured_navigation_ != record) {
            latest_structured_navigation_ = record;
            break;
        }
        view_->set_insertion_point(found->range.stop);
    }
    // Taken from the type of the element found, not from the type asked for, so the label fits
    // what is spoken.
    const auto& options = structured_text::output_options(found->type);
    const std::string label = _(std::string(options.label));
    const auto [start, stop] = std::make_pair(found->range.start, found->range.stop);
    const auto spoken = options.speak_whole_line ? view_->get_containing_line(start + 1) : std::make_pair(start, stop);
    // The line is looked up from the element's last character, stop - 1; the test for 0 keeps the
    // unsigned subtraction from wrapping.
    const std::size_t target =
        options.move_to_start_of_line ? view_->get_containing_line(stop > 0 ? stop - 1 : 0).first : start;
    view_->set_insertion_point(target);
    announce(utils::utf32_to_utf8(view_->get_text_by_range(spoken.first, spoken.second)) + ": " + label, true);
    play_sound("structured_navigation");
    signals::ReadingPositionChange change;
    // Listeners get the element's own start, even when the caret was put at the start of the line.
    change.position = start;
    change.tts_speech_prefix = label;
    signals::reading_position_change.send(view_->as_sender(), change);
}

}  // namespace lexivore::gui::book_viewer
