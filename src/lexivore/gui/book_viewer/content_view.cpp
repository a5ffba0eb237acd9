/*
 * Takes key and mouse events ahead of the native text control and turns page keys, structure
 * letters and menu requests into queued events of its own. Caret moves come by another path: the
 * GTK text buffer notifies on_cursor_position, which hands the offset to report_caret_position,
 * and that queues a caret event to the top-level window. The two paths share line_key_down_, which
 * the key filter sets and the caret report reads to class the move.
 */
#include "lexivore/gui/book_viewer/content_view.h"

#include <gtk/gtk.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/logger.h"

namespace lexivore::gui::book_viewer {

wxDEFINE_EVENT(EVT_CARET, CaretMoveEvent);
wxDEFINE_EVENT(EVT_CONTEXTMENU_REQUESTED, ContextMenuEvent);
wxDEFINE_EVENT(EVT_CONTENT_NAVIGATION, ContentNavigationEvent);
wxDEFINE_EVENT(EVT_STRUCTURED_NAVIGATION, StructuredNavigationEvent);

using structured_text::SemanticElementType;

// Looks at the key code alone. TryBefore tests the modifiers, so Shift+Space is not taken as a
// page key.
bool is_forward_navigation_key(int key_code) {
    return key_code == WXK_SPACE || key_code == WXK_RETURN || key_code == WXK_NUMPAD_ENTER;
}
bool is_backward_navigation_key(int key_code) { return key_code == WXK_BACK; }
bool is_navigation_key(int key_code) {
    return is_forward_navigation_key(key_code) || is_backward_navigation_key(key_code);
}

namespace {
// The keypad arrows have codes of their own and move the caret just as the main ones do, so both
// pairs must count.
bool is_line_key(int key_code) {
    return key_code == WXK_UP || key_code == WXK_DOWN || key_code == WXK_NUMPAD_UP || key_code == WXK_NUMPAD_DOWN;
}
}  // namespace

std::optional<SemanticElementType> semantic_element_for_key(int key_code) {
    switch (key_code) {
        case 'H': return SemanticElementType::HEADING;
        case 'K': return SemanticElementType::LINK;
        case 'L': return SemanticElementType::LIST;
        case 'T': return SemanticElementType::TABLE;
        case 'Q': return SemanticElementType::QUOTE;
        default: break;
    }
    // '3' - '0' is 3, so the key 3 asks for a level 3 heading; 0 and 7 to 9 give no element.
    if (key_code >= '1' && key_code <= '6') return structured_text::heading_for_level(key_code - '0');
    return std::nullopt;
}

namespace {
// A notify signal carries only the property's description, so the new offset is read back from the
// buffer. The data pointer is the control given to g_signal_connect.
void on_cursor_position(GObject* buffer, GParamSpec*, gpointer data) {
    gint offset = 0;
    g_object_get(buffer, "cursor-position", &offset, nullptr);
    static_cast<ContentViewCtrl*>(data)->report_caret_position(offset);
}
}  // namespace

ContentViewCtrlPanel::ContentViewCtrlPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, parent->GetSize()) {}

// The panel is made in the initializer list because it is the parent of both the label and the
// native control, which comes into being only with Create.
ContentViewCtrl::ContentViewCtrl(wxWindow* parent, wxWindowID id, const wxString& label, const wxSize& size,
                                 const wxString& name)
    : panel_(new ContentViewCtrlPanel(parent)) {
    controlLabel_ = new wxStaticText(panel_, wxID_ANY, label);
    long style = wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_NOHIDESEL;
    if (!config::get_or<bool>("appearance", "text_wrap", false)) style |= wxTE_DONTWRAP;
    Create(panel_, id, wxString(), wxDefaultPosition, size, style, wxDefaultValidator, name);
    panel_->text_ctrl = this;
    set_accessible_name(this, label_to_name(label));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(controlLabel_, 0, wxALL, 5);
    column->Add(this, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(column, 1, wxEXPAND);
    panel_->SetSizer(row);
    // Needs the GTK widget, so it cannot run before Create.
    start_caret_tracking();
}

// The signal handler holds a bare pointer to this control. It is disconnected before the base
// destructor runs, so no buffer change during teardown can call into a half-destroyed object.
ContentViewCtrl::~ContentViewCtrl() {
    if (caret_buffer_ != nullptr && caret_handler_ != 0) {
        g_signal_handler_disconnect(caret_buffer_, caret_handler_);
        g_object_unref(caret_buffer_);
    }
}

void ContentViewCtrl::start_caret_tracking() {
    GtkWidget* view = accessible_widget(this);
    // Without a GtkTextView no caret events are sent; the members keep their null values and the
    // destructor skips the disconnect.
    if (view == nullptr || !GTK_IS_TEXT_VIEW(view)) return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    // The extra reference keeps the buffer valid for the disconnect in the destructor, which also
    // releases it.
    caret_buffer_ = g_object_ref(buffer);
    caret_handler_ = g_signal_connect(buffer, "notify::cursor-position", G_CALLBACK(on_cursor_position), this);
}

// Queues one event per change of place: reports of 5, 1, 1, 7 give events for 1 and 7. The skipped
// first report is not stored in last_caret_, so a second one at the same place still goes out.
void ContentViewCtrl::report_caret_position(long position) {
    // The first report comes from filling the control, not from the reader.
    if (!caret_seen_) {
        caret_seen_ = true;
        return;
    }
    if (last_caret_ == position) return;
    last_caret_ = position;
    wxWindow* top = wxGetTopLevelParent(this);
    if (top == nullptr) return;
    // Decided now and stored in the event, because by the time the queued event is handled the
    // ProgramCaretMoves guard may be gone and the key released.
    const bool reading_move = program_moves_ == 0 && line_key_down_ == 0;
    auto* event = new CaretMoveEvent(EVT_CARET, GetId(), position, reading_move);
    event->SetEventObject(this);
    wxQueueEvent(top, event);
}

void ContentViewCtrl::SetControlLabel(const wxString& label) {
    controlLabel_->SetLabel(label);
    // The screen reader speaks a new name of the control the user is on: a UI message.
    if (announcements_allowed()) {
        set_accessible_name(this, label_to_name(label));
    } else {
        set_accessible_name_quietly(this, label_to_name(label));
    }
}

wxString ContentViewCtrl::GetControlLabel() const { return controlLabel_->GetLabel(); }

// The end leaves out the newline: position 25 at column 5 of a 12-character line gives 20 and 32.
// A position outside the text gives an empty range at that position.
std::pair<long, long> ContentViewCtrl::GetContainingLine(long position) const {
    long column = 0;
    long line = 0;
    if (!PositionToXY(position, &column, &line)) return {position, position};
    const long start = position - column;
    return {start, start + GetLineLength(line)};
}

// wxWidgets calls this before the control's own handlers; returning true ends the processing of
// the event there.
bool ContentViewCtrl::TryBefore(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_CONTEXT_MENU) {
        // GTK raises this for a right click as well; the button release speaks for the mouse.
        const auto& menu_event = static_cast<wxContextMenuEvent&>(event);
        if (menu_event.GetPosition() == wxDefaultPosition) {
            wxQueueEvent(this, new ContextMenuEvent(EVT_CONTEXTMENU_REQUESTED, GetId(), false));
        }
        return true;
    }
    if (type == wxEVT_RIGHT_DOWN) return true;  // no native menu
    if (type == wxEVT_RIGHT_UP) {
        wxQueueEvent(this, new ContextMenuEvent(EVT_CONTEXTMENU_REQUESTED, GetId(), true));
        return true;
    }
    const bool is_key = type == wxEVT_CHAR_HOOK || type == wxEVT_KEY_DOWN || type == wxEVT_CHAR ||
                        type == wxEVT_KEY_UP;
    if (is_key) {
        auto& key = static_cast<wxKeyEvent&>(event);
        const int code = key.GetKeyCode();
        if (type == wxEVT_KEY_UP && code == WXK_WINDOWS_MENU) return true;
        // Only noted, not consumed, so the native control still moves the caret. A release clears
        // the mark only for the key noted last: with Up held and then Down pressed, letting go of
        // Up leaves Down marked.
        if (is_line_key(code)) {
            if (type == wxEVT_KEY_DOWN) line_key_down_ = code;
            if (type == wxEVT_KEY_UP && line_key_down_ == code) line_key_down_ = 0;
        }
        // PageDown and PageUp move the caret by the pagination rule on their release alone; the
        // native move on the press would land elsewhere first.
        if ((type == wxEVT_KEY_DOWN || type == wxEVT_CHAR) && (code == WXK_PAGEDOWN || code == WXK_PAGEUP)) {
            return true;
        }
        // One press can arrive as several event types. Only the char hook queues an event, so a
        // press turns one page, and the rest are swallowed to keep them from the native control.
        if (key.GetModifiers() == wxMOD_NONE && is_navigation_key(code)) {
            if (type == wxEVT_CHAR_HOOK) {
                wxQueueEvent(this, new ContentNavigationEvent(EVT_CONTENT_NAVIGATION, GetId(), code));
            }
            return true;
        }
        // Shift is let through because it reverses the direction: H seeks the next heading,
        // Shift+H the previous one. Combinations with Ctrl or Alt go on to the base class.
        if (type == wxEVT_CHAR_HOOK && !key.ControlDown() && !key.AltDown()) {
            if (auto element = semantic_element_for_key(code)) {
                wxQueueEvent(this, new StructuredNavigationEvent(EVT_STRUCTURED_NAVIGATION, GetId(), *element,
                                                                 !key.ShiftDown()));
                return true;
            }
        }
    }
    return wxTextCtrl::TryBefore(event);
}

}  // namespace lexivore::gui::book_viewer
