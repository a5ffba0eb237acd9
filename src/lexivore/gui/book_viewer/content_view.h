// The read-only text in which the current page is shown and read. It turns the page keys and
// the structure letters into events of its own before the native control sees them, offers one
// context-menu event per request, names itself after its visible label and reports caret moves.
#pragma once

#include <cstddef>
#include <optional>

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "lexivore/structured_text/semantic_elements.h"

class wxStaticText;

namespace lexivore::gui::book_viewer {

// The control holds a page as a leading newline, the page text and a trailing newline, so a
// document position p is the control position p + TEXT_CTRL_OFFSET.
inline constexpr long TEXT_CTRL_OFFSET = 1;

// The one place where document positions and control positions meet.
struct ContentPositions {
    static long to_control(std::size_t document_position) {
        return static_cast<long>(document_position) + TEXT_CTRL_OFFSET;
    }
    // Control positions before the page text (the leading newline) map to 0.
    static std::size_t to_document(long control_position) {
        return control_position <= TEXT_CTRL_OFFSET ? 0
                                                    : static_cast<std::size_t>(control_position - TEXT_CTRL_OFFSET);
    }
    // The last document position of a control whose last position is given: the page length.
    static std::size_t last_document_position(long control_last_position) {
        return control_last_position <= 2 * TEXT_CTRL_OFFSET
                   ? 0
                   : static_cast<std::size_t>(control_last_position - 2 * TEXT_CTRL_OFFSET);
    }
};

// The caret moved; Position is a control position. Propagates to the parents.
class CaretMoveEvent : public wxCommandEvent {
public:
    CaretMoveEvent(wxEventType type = wxEVT_NULL, int id = 0, long position = 0, bool reading_move = true)
        : wxCommandEvent(type, id), position_(position), reading_move_(reading_move) {}
    long GetPosition() const { return position_; }
    // False for moves the program made itself (showing a page, jumps) and for the line keys,
    // whose page turns are the edge rule's: only reading moves turn pages by the caret.
    bool IsReadingMove() const { return reading_move_; }
    wxEvent* Clone() const override { return new CaretMoveEvent(*this); }

private:
    long position_;
    bool reading_move_;
};

class ContextMenuEvent : public wxCommandEvent {
public:
    ContextMenuEvent(wxEventType type = wxEVT_NULL, int id = 0, bool from_mouse = false)
        : wxCommandEvent(type, id), fromMouse(from_mouse) {}
    wxEvent* Clone() const override { return new ContextMenuEvent(*this); }
    bool fromMouse;
};

class ContentNavigationEvent : public wxEvent {
public:
    ContentNavigationEvent(wxEventType type = wxEVT_NULL, int id = 0, int key_code = 0)
        : wxEvent(id, type), key_code_(key_code) {}
    int GetKeyCode() const { return key_code_; }
    wxEvent* Clone() const override { return new ContentNavigationEvent(*this); }

private:
    int key_code_;
};

class StructuredNavigationEvent : public wxEvent {
public:
    StructuredNavigationEvent(wxEventType type = wxEVT_NULL, int id = 0,
                              structured_text::SemanticElementType element_type = {}, bool forward = true)
        : wxEvent(id, type), element_type_(element_type), forward_(forward) {}
    structured_text::SemanticElementType GetSemanticElementType() const { return element_type_; }
    bool GetForward() const { return forward_; }
    wxEvent* Clone() const override { return new StructuredNavigationEvent(*this); }

private:
    structured_text::SemanticElementType element_type_;
    bool forward_;
};

wxDECLARE_EVENT(EVT_CARET, CaretMoveEvent);
wxDECLARE_EVENT(EVT_CONTEXTMENU_REQUESTED, ContextMenuEvent);
wxDECLARE_EVENT(EVT_CONTENT_NAVIGATION, ContentNavigationEvent);
wxDECLARE_EVENT(EVT_STRUCTURED_NAVIGATION, StructuredNavigationEvent);

// Next page: Space, Return, keypad Enter; previous page: Backspace.
bool is_forward_navigation_key(int key_code);
bool is_backward_navigation_key(int key_code);
bool is_navigation_key(int key_code);
// The element a structure key stands for (upper-case letter or digit key code).
std::optional<structured_text::SemanticElementType> semantic_element_for_key(int key_code);

class ContentViewCtrl;

// The panel the window places: the label above the control.
class ContentViewCtrlPanel : public wxPanel {
public:
    explicit ContentViewCtrlPanel(wxWindow* parent);
    ContentViewCtrl* text_ctrl = nullptr;
};

class ContentViewCtrl : public wxTextCtrl {
public:
    ContentViewCtrl(wxWindow* parent, wxWindowID id, const wxString& label, const wxSize& size,
                    const wxString& name);
    ~ContentViewCtrl() override;

    ContentViewCtrlPanel* panel() const { return panel_; }
    wxStaticText* controlLabel() const { return controlLabel_; }

    // The visible label, which is also the name the screen reader speaks; the change is
    // announced only when general.announce_ui_messages is on.
    void SetControlLabel(const wxString& label);
    wxString GetControlLabel() const;

    // Start and end (control positions) of the line holding a control position.
    std::pair<long, long> GetContainingLine(long position) const;

    // Called with each caret position the native buffer reports.
    void report_caret_position(long position);

    // While one lives, the caret moves the control reports are the program's own.
    class ProgramCaretMoves {
    public:
        explicit ProgramCaretMoves(ContentViewCtrl* control) : control_(control) { ++control_->program_moves_; }
        ~ProgramCaretMoves() { --control_->program_moves_; }
        ProgramCaretMoves(const ProgramCaretMoves&) = delete;
        ProgramCaretMoves& operator=(const ProgramCaretMoves&) = delete;

    private:
        ContentViewCtrl* control_;
    };

protected:
    bool TryBefore(wxEvent& event) override;

private:
    void start_caret_tracking();

    ContentViewCtrlPanel* panel_;
    wxStaticText* controlLabel_;
    std::optional<long> last_caret_;
    bool caret_seen_ = false;
    int program_moves_ = 0;
    // The Up or Down key held down, if any: the native control moves the caret for it.
    int line_key_down_ = 0;
    unsigned long caret_handler_ = 0;
    void* caret_buffer_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer
