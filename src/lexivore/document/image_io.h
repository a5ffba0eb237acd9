// The image type that crosses subsystem borders: raw 8-bit pixels with width, height and mode.
// Data is kept in the order the mode names ("RGB", "RGBA", "L"), rows packed without gaps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace lexivore::document {

class ImageIO {
public:
    std::vector<std::uint8_t> data;
    int width = 0;
    int height = 0;
    std::string mode = "RGB";

    ImageIO() = default;
    ImageIO(std::vector<std::uint8_t> data_, int width_, int height_, std::string mode_ = "RGB");

    // Logs and gives absent on any failure; the result is RGB.
    static std::optional<ImageIO> from_filename(const std::filesystem::path& image_path);
    // Encoded bytes of any format OpenCV reads; the decoded mode is kept (16-bit samples are
    // reduced to 8 bits). ValueError when the bytes cannot be decoded.
    static ImageIO from_bytes(std::string_view encoded);
    // A single-channel 8-bit array, expanded to RGB.
    static ImageIO from_cv2(const cv::Mat& gray);
    // An 8-bit array of 1, 3 or 4 channels in OpenCV's order (gray, BGR, BGRA).
    static ImageIO from_mat(const cv::Mat& image);

    std::pair<int, int> size() const { return {width, height}; }
    int channels() const;

    // An OpenCV array of this image in OpenCV's channel order (gray, BGR, BGRA).
    cv::Mat to_mat() const;
    // Single-channel 8-bit grayscale (RGB reduced with OpenCV's weights).
    cv::Mat to_cv2() const;

    ImageIO as_rgb() const;
    ImageIO as_rgba() const;
    // RGB with any alpha channel composited onto the background colour ("#fff", "#rrggbb"), where
    // as_rgb would drop it (transparent parts turning black).
    ImageIO flatten(std::string_view background = "#fff") const;
    ImageIO convert(std::string_view target_mode) const;
    // The grayscale form inverted, stored as RGB.
    ImageIO invert() const;

    // "JPEG" or "PNG". JPEG cannot hold an alpha channel: ValueError for "RGBA".
    std::string as_bytes(std::string_view format = "JPEG") const;

    // Shrunk to fit width x height keeping the aspect ratio, never enlarged; with exact_fit,
    // padded (centred) to exactly that size with the fill colour ("#fff", "#rrggbb").
    ImageIO make_thumbnail(int max_width, int max_height, bool exact_fit = false,
                           std::string_view fill_color = "#fff") const;

    // "<ImageIO: width=..., height=..., mode=...>"
    std::string repr() const;
};

}  // namespace lexivore::document
