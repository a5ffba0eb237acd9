/*
 * Builds a captioned box, a spin control that reacts to focus and a window that paints a bitmap.
 * The image window works in two steps: a render call stores the bitmap with its target size and
 * asks for a repaint, and the later paint event draws from what was stored. Raw images are
 * converted to a bitmap first and then take the same path.
 */
#include "lexivore/gui/components.h"

#include <gtk/gtk.h>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/image_conversion.h"

namespace lexivore::gui {

wxStaticBoxSizer* make_sized_static_box(wxWindow* parent, const wxString& title) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, title);
    box->AddSpacer(25);
    set_accessible_name(box->GetStaticBox(), label_to_name(title));
    // The box is already placed here, so the caller must not add it to this sizer again. Without a
    // parent sizer, placing the returned sizer is left to the caller.
    if (wxSizer* outer = parent->GetSizer()) outer->Add(box, 1, wxEXPAND);
    return box;
}

EnhancedSpinCtrl::EnhancedSpinCtrl(wxWindow* parent, wxWindowID id, const wxString& value,
                                   const wxPoint& pos, const wxSize& size, long style, int min,
                                   int max, int initial, const wxString& name)
    : wxSpinCtrl(parent, id, value, pos, size, style, min, max, initial, name) {
    Bind(wxEVT_SET_FOCUS, &EnhancedSpinCtrl::on_focus, this);
}

void EnhancedSpinCtrl::on_focus(wxFocusEvent& event) {
    // Skip() lets the toolkit's own focus handling run as well.
    event.Skip();
    // GTK places the cursor after this handler; select once it is done.
    CallAfter([this] { SetSelection(-1, -1); });
}

ImageViewControl::ImageViewControl(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE) {
    // The wxAutoBufferedPaintDC in on_paint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ImageViewControl::on_paint, this);
    // wx keeps it out of its own focus order; GTK would still offer it to the screen reader as
    // a focusable, nameless control.
    gtk_widget_set_can_focus(static_cast<GtkWidget*>(GetHandle()), FALSE);
}

void ImageViewControl::RenderImage(const wxBitmap& bitmap, int width, int height) {
    SetInitialSize(wxSize(width, height));
    bitmap_ = bitmap;
    width_ = width;
    height_ = height;
    Refresh();
}

void ImageViewControl::RenderImageIO(const document::ImageIO& image) {
    RenderImage(to_wx_bitmap(image), image.width, image.height);
}

void ImageViewControl::paint(wxDC& dc) {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    if (!bitmap_.IsOk()) return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // DrawBitmap scales to the kept size: a 200x100 bitmap stored with 100 and 50 appears at half
    // size.
    if (gc) gc->DrawBitmap(bitmap_, 0, 0, width_, height_);
}

void ImageViewControl::on_paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    paint(dc);
}

}  // namespace lexivore::gui
