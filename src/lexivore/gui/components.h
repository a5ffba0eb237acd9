// Small building blocks of the program's windows: titled group boxes, a spin control that
// selects its number on focus, and an image control.
#pragma once

#include <wx/bitmap.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/window.h>

class wxDC;

namespace lexivore::document {
class ImageIO;
}

namespace lexivore::gui {

// A titled group box that expands in its parent's sizer (when the parent has one) and starts
// with a 25 px spacer. Create its children with `box->GetStaticBox()` as their parent and add
// them to the returned sizer.
wxStaticBoxSizer* make_sized_static_box(wxWindow* parent, const wxString& title);

// A spin control whose whole text is selected whenever it gets the focus, so the next keys
// typed replace the number.
class EnhancedSpinCtrl : public wxSpinCtrl {
public:
    EnhancedSpinCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                     const wxString& value = wxEmptyString,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = wxSP_ARROW_KEYS, int min = 0, int max = 100, int initial = 0,
                     const wxString& name = "wxSpinCtrl");

private:
    void on_focus(wxFocusEvent& event);
};

// Shows one image scaled to a given size. It never takes the focus.
class ImageViewControl : public wxWindow {
public:
    explicit ImageViewControl(wxWindow* parent, wxWindowID id = wxID_ANY);

    void RenderImage(const wxBitmap& bitmap, int width, int height);
    // The image at its own size.
    void RenderImageIO(const document::ImageIO& image);

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // White, then the bitmap at (0, 0) at the kept size.
    void paint(wxDC& dc);

private:
    void on_paint(wxPaintEvent& event);
    wxBitmap bitmap_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace lexivore::gui
