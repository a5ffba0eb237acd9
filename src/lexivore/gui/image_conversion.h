// ImageIO to and from the toolkit's images.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>

#include "lexivore/document/image_io.h"

namespace lexivore::gui {

// RGB, RGBA and L images; alpha is kept.
wxImage to_wx_image(const document::ImageIO& image);
wxBitmap to_wx_bitmap(const document::ImageIO& image);
// RGB, or RGBA when the image has an alpha channel.
document::ImageIO from_wx_image(const wxImage& image);
document::ImageIO from_wx_bitmap(const wxBitmap& bitmap);

}  // namespace lexivore::gui
