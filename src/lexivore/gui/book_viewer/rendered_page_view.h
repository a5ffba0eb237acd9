// The current page drawn as an image, for readers with some sight: it follows the reader's page
// and its keys turn the document's pages.
#pragma once

#include <cstddef>
#include <memory>

#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "lexivore/runtime.h"
#include "lexivore/signals.h"

namespace lexivore {
class EBookReader;
}

namespace lexivore::gui {
class ImageViewControl;
}

namespace lexivore::gui::book_viewer {

class NavigationProvider;

class ViewPageAsImageDialog : public wxDialog {
public:
    // Zoom as a whole percentage, so the announced figure is exact.
    static constexpr int kInitialZoom = 150;
    static constexpr int kZoomStep = 20;
    static constexpr int kMinZoom = 100;
    static constexpr int kMaxZoom = 1000;

    // `high_contrast`: grey inverted on dark, as the desktop's high-contrast theme asks.
    ViewPageAsImageDialog(wxWindow* parent, EBookReader& reader, const wxString& title,
                          long style = wxCAPTION | wxCLOSE_BOX, bool high_contrast = is_high_contrast_active());
    ~ViewPageAsImageDialog() override;

    // Renders the reader's current page at the zoom.
    void setDialogImage(bool reset_scroll_pos = true);
    // -1 smaller, +1 larger, 0 back to 100 %.
    void zoom(int direction);
    // Values outside the limits are ignored without a word.
    void set_zoom(int percent);

    int zoom_percent() const { return zoom_percent_; }
    std::size_t rendered_page() const { return rendered_page_; }
    wxScrolledCanvas* image_panel() const { return panel_; }
    ImageViewControl* image_control() const { return image_; }

private:
    void set_scrolling();
    void stop_following();
    void on_char_hook(wxKeyEvent& event);
    void on_key_up(wxKeyEvent& event);
    void on_close(wxCloseEvent& event);

    EBookReader& reader_;
    const bool high_contrast_;
    int zoom_percent_ = kInitialZoom;
    std::size_t rendered_page_ = 0;
    wxScrolledCanvas* panel_ = nullptr;
    ImageViewControl* image_ = nullptr;
    wxTimer scroll_to_top_;
    std::unique_ptr<NavigationProvider> navigation_;
    signals::Connection page_changed_;
};

}  // namespace lexivore::gui::book_viewer
