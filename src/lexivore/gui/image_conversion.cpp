/*
 * Copies pixels between ImageIO and the toolkit's images in both directions. ImageIO keeps RGBA
 * interleaved in one buffer while wxImage wants colour and alpha apart, so alpha images are split
 * on the way in and merged on the way back. The bitmap functions go through wxImage, and an empty
 * or invalid input gives an empty result instead of an error.
 */
#include "lexivore/gui/image_conversion.h"

#include <cstdlib>
#include <cstring>

#include "lexivore/errors.h"

namespace lexivore::gui {

namespace {
// wxImage takes ownership of malloc'd buffers.
unsigned char* malloc_copy(const std::uint8_t* data, std::size_t size) {
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    auto* buffer = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
    if (buffer == nullptr) throw std::bad_alloc();
    if (size > 0) std::memcpy(buffer, data, size);
    return buffer;
}
}  // namespace

wxImage to_wx_image(const document::ImageIO& image) {
    // Also keeps negative sizes from turning into huge unsigned counts below.
    if (image.width <= 0 || image.height <= 0) return wxImage();
    // Widened before multiplying: 50000 x 50000 pixels would overflow a 32-bit int.
    const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.mode == "RGBA") {
        std::vector<std::uint8_t> rgb(pixels * 3);
        std::vector<std::uint8_t> alpha(pixels);
        // Checked before the loop reads; surplus bytes at the end are ignored.
        if (image.data.size() < pixels * 4) throw ValueError("Image data is shorter than its size");
        for (std::size_t i = 0; i < pixels; ++i) {
            // For pixel 1, bytes 4 to 6 go to rgb 3 to 5, and byte 7 becomes alpha[1].
            std::memcpy(&rgb[i * 3], &image.data[i * 4], 3);
            alpha[i] = image.data[i * 4 + 3];
        }
        return wxImage(image.width, image.height, malloc_copy(rgb.data(), rgb.size()),
                       malloc_copy(alpha.data(), alpha.size()));
    }
    // Modes other than RGB and RGBA are converted by as_rgb, so from here on there are three bytes
    // per pixel.
    const document::ImageIO rgb = image.mode == "RGB" ? image : image.as_rgb();
    if (rgb.data.size() < pixels * 3) throw ValueError("Image data is shorter than its size");
    return wxImage(rgb.width, rgb.height, malloc_copy(rgb.data.data(), pixels * 3));
}

wxBitmap to_wx_bitmap(const document::ImageIO& image) {
    const wxImage converted = to_wx_image(image);
    return converted.IsOk() ? wxBitmap(converted) : wxBitmap();
}

document::ImageIO from_wx_image(const wxImage& image) {
    if (!image.IsOk()) return document::ImageIO();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const unsigned char* rgb = image.GetData();
    if (!image.HasAlpha()) {
        // GetData() points into the wxImage, so the bytes are copied into a vector of their own.
        return document::ImageIO(std::vector<std::uint8_t>(rgb, rgb + pixels * 3), width, height, "RGB");
    }
    const unsigned char* alpha = image.GetAlpha();
    std::vector<std::uint8_t> data(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::memcpy(&data[i * 4], &rgb[i * 3], 3);
        data[i * 4 + 3] = alpha[i];
    }
    return document::ImageIO(std::move(data), width, height, "RGBA");
}

document::ImageIO from_wx_bitmap(const wxBitmap& bitmap) {
    return bitmap.IsOk() ? from_wx_image(bitmap.ConvertToImage()) : document::ImageIO();
}

}  // namespace lexivore::gui
