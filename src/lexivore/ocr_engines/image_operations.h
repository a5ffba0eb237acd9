// The pixel operations the filters share: straightening a page, rotating, scaling to a width or
// a height. Arrays are OpenCV's single-channel 8-bit grayscale unless said otherwise.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace lexivore::ocr_engines {

// How many times orientation detection is asked before the page is taken as it is: detection
// may keep answering a turn, and three turns bring any page round.
inline constexpr int kMaxOrientationPasses = 4;

// Straightens skewed text, then turns the page upright by Tesseract's orientation detection.
// A page without text blobs is not rotated by the skew step. Raises OcrProcessingError when
// detection cannot decide (too little text) and the Tesseract errors when it cannot run.
cv::Mat correct_skew(const cv::Mat& gray);

// Rotates about the centre, counter-clockwise for positive angles, on a canvas grown to hold
// the whole result; uncovered pixels take `background`.
cv::Mat rotate(const cv::Mat& image, double angle, double background = 255);

// With a width the height follows the aspect ratio (a height given too is ignored); with only a
// height the width follows; with neither the image is answered unchanged. Cubic interpolation.
cv::Mat image_resize(const cv::Mat& image, std::optional<int> width = std::nullopt,
                     std::optional<int> height = std::nullopt);

// The median angle of the text blobs' minimum-area rectangles; nothing when there are none.
std::optional<double> measure_skew_angle(const cv::Mat& gray);

}  // namespace lexivore::ocr_engines
