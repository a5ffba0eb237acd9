/*
 * Shows the reader's current page as a picture and redraws it when the page or the zoom changes.
 * Keys on the panel go to a NavigationProvider, which moves the reader and calls back into
 * setDialogImage; page changes from elsewhere arrive by signal and are drawn from the event queue.
 * rendered_page_ links the two paths, so a page already drawn is not drawn twice. Closing cuts the
 * signal and the timer before the dialog ends.
 */
#include "lexivore/gui/book_viewer/rendered_page_view.h"

#include <cmath>

#include <fmt/format.h>
#include <wx/sizer.h>

#include "lexivore/announce.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/navigation.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/reader.h"

namespace lexivore::gui::book_viewer {

ViewPageAsImageDialog::ViewPageAsImageDialog(wxWindow* parent, EBookReader& reader, const wxString& title,
                                             long style, bool high_contrast)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style),
      reader_(reader),
      high_contrast_(high_contrast) {
    const wxColour background = high_contrast_ ? wxColour(30, 30, 30) : wxColour(215, 215, 215);
    SetBackgroundColour(background);
    panel_ = new wxScrolledCanvas(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                                  to_wx(_("Page")));
    panel_->SetBackgroundColour(background);
    image_ = new ImageViewControl(panel_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(image_, 1, wxCENTER);
    panel_->SetSizer(sizer);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel_, 1, wxEXPAND);
    SetSizer(outer);

    // Needs panel_ and image_ in place. The dialog is not shown yet, so this first draw leaves the
    // focus alone.
    setDialogImage();
    // The provider unbinds from panel_ when it is destroyed. As a member it goes before the
    // wxDialog base deletes its child windows, so the panel still exists then.
    navigation_ = std::make_unique<NavigationProvider>(
        panel_, reader_, [this] { setDialogImage(); }, [this](int direction) { zoom(direction); });
    panel_->Bind(wxEVT_KEY_UP, &ViewPageAsImageDialog::on_key_up, this);
    panel_->Bind(wxEVT_CHAR_HOOK, &ViewPageAsImageDialog::on_char_hook, this);
    Bind(wxEVT_CHAR_HOOK, &ViewPageAsImageDialog::on_char_hook, this);
    Bind(wxEVT_CLOSE_WINDOW, &ViewPageAsImageDialog::on_close, this);
    // set_scrolling keeps the old scroll position, so the return to the top after a page turn is
    // left to this one-shot timer.
    scroll_to_top_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { panel_->Scroll(0, 0); });
    // Any page change, from these keys or from elsewhere (reading aloud), redraws the view.
    page_changed_ = signals::reader_page_changed.connect(
        [this] {
            CallAfter([this] {
                // A turn by this view's own keys is drawn already.
                if (reader_.current_page() != static_cast<long long>(rendered_page_)) setDialogImage();
            });
        },
        &reader_);
    Maximize();
    panel_->SetFocus();
}

ViewPageAsImageDialog::~ViewPageAsImageDialog() { stop_following(); }

void ViewPageAsImageDialog::stop_following() {
    page_changed_.disconnect();
    scroll_to_top_.Stop();
}

void ViewPageAsImageDialog::setDialogImage(bool reset_scroll_pos) {
    if (!reader_.ready() || reader_.current_page() < 0) return;
    const auto page = static_cast<std::size_t>(reader_.current_page());
    document::ImageIO image = reader_.document()->get_page_image(page, zoom_percent_ / 100.0);
    if (high_contrast_) image = image.invert();
    image_->RenderImageIO(image);
    rendered_page_ = page;
    panel_->Layout();
    if (reset_scroll_pos) {
        set_scrolling();
        scroll_to_top_.StartOnce(50);
    }
    set_accessible_name(panel_, to_wx(fmt::format(fmt::runtime(_("Page {}")), page + 1)));
    // A page turn puts the focus in the content view behind; the reader stays here.
    if (IsShown() && wxWindow::FindFocus() != panel_) panel_->SetFocus();
}

// A scroll unit is a share of the image, 5 % of its width and 2.5 % of its height, so a position
// kept in units stays at about the same part of the page after a zoom. Unit counts round up to
// cover the edge: a width of 1015 gives steps of 51 and 20 units, 1020 pixels. The minimum of 1
// keeps a tiny image from causing a division by zero.
void ViewPageAsImageDialog::set_scrolling() {
    const wxSize size = image_->GetBestSize();
    const int x_step = std::max(1, static_cast<int>(std::lround(size.GetWidth() * 0.05)));
    const int y_step = std::max(1, static_cast<int>(std::lround(size.GetHeight() * 0.025)));
    int x = 0;
    int y = 0;
    panel_->GetViewStart(&x, &y);
    panel_->SetScrollbars(x_step, y_step, (size.GetWidth() + x_step - 1) / x_step,
                          (size.GetHeight() + y_step - 1) / y_step, x, y, true);
}

void ViewPageAsImageDialog::zoom(int direction) {
    // A reset goes to 100, not to the initial 150. Steps are not clamped: from 150 down come 130
    // and 110, and the next, 90, is refused, so the zoom stays at 110.
    set_zoom(direction == 0 ? kMinZoom : zoom_percent_ + direction * kZoomStep);
}

void ViewPageAsImageDialog::set_zoom(int percent) {
    if (percent < kMinZoom || percent > kMaxZoom) return;
    zoom_percent_ = percent;
    // Drawn without the scroll reset so that the reader keeps the place; the scrollbars still have
    // to be fitted to the new size, hence the separate call.
    setDialogImage(false);
    set_scrolling();
    announce(fmt::format(fmt::runtime(_("Zoom is at {factor} percent")), fmt::arg("factor", percent)));
}

void ViewPageAsImageDialog::on_char_hook(wxKeyEvent& event) {
    // Tab would leave the image panel for nothing.
    if (event.GetKeyCode() == WXK_TAB) return;
    // Escape closes on release, so the press must not end the modal run first.
    if (event.GetKeyCode() == WXK_ESCAPE) return;
    event.Skip();
}

void ViewPageAsImageDialog::on_key_up(wxKeyEvent& event) {
    // The navigation provider listens to the same release on the panel and gets it only if it is
    // skipped here.
    event.Skip();
    if (event.GetKeyCode() == WXK_ESCAPE) Close();
}

void ViewPageAsImageDialog::on_close(wxCloseEvent& event) {
    stop_following();
    // A modal run ends through EndModal, which returns control to the ShowModal caller; otherwise
    // the event is passed on to the default close handling.
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        event.Skip();
    }
}

}  // namespace lexivore::gui::book_viewer
