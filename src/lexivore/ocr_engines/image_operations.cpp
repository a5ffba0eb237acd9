/*
 * Straightens and scales page images for the filters. Straightening has two stages: the tilt is
 * measured on a scaled, cleaned-up copy and undone on the full-size page, then Tesseract is asked
 * repeatedly which way is up. The first stage fixes the angle only up to a quarter turn, so it
 * depends on the second to bring the page upright. Pixels uncovered by these turns are filled with
 * white, to pass for paper.
 */
#include "lexivore/ocr_engines/image_operations.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "lexivore/document/image_io.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/tesseract_engine.h"

namespace lexivore::ocr_engines {

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.image_operations");
    return instance;
}

// Kernel sizes below are tuned for text at this width, whatever the page's resolution.
constexpr int kSkewMeasureWidth = 2000;

cv::Mat otsu(const cv::Mat& gray) {
    cv::Mat binary;
    // THRESH_OTSU computes the threshold from the histogram, so the 180 passed here has no effect.
    cv::threshold(gray, binary, 180, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return binary;
}

cv::Mat ones(int size) { return cv::Mat::ones(size, size, CV_8U); }

}  // namespace

cv::Mat image_resize(const cv::Mat& image, std::optional<int> width, std::optional<int> height) {
    if (!width && !height) return image;
    const int w = image.cols;
    const int h = image.rows;
    cv::Size size;
    if (width) {
        // The product is taken in 64 bits to avoid overflow, and the result is held at 1 or more:
        // a 4000 by 3 strip scaled to width 1000 would otherwise get height 0.
        size = {*width, std::max(1, static_cast<int>(static_cast<long long>(h) * *width / w))};
    } else {
        size = {std::max(1, static_cast<int>(static_cast<long long>(w) * *height / h)), *height};
    }
    cv::Mat out;
    cv::resize(image, out, size, 0, 0, cv::INTER_CUBIC);
    return out;
}

cv::Mat rotate(const cv::Mat& image, double angle, double background) {
    const double w = image.cols;
    const double h = image.rows;
    cv::Mat matrix = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(w / 2), static_cast<float>(h / 2)), angle, 1.0);
    const double radians = angle * CV_PI / 180.0;
    const double s = std::abs(std::sin(radians));
    const double c = std::abs(std::cos(radians));
    // The canvas is the bounding box of the turned image, and the shift below moves the old centre
    // to the new one. A 200 by 100 image turned by 90 degrees gets a 100 by 200 canvas and shifts
    // of -50 and +50.
    const int new_w = static_cast<int>(std::lround(s * h + c * w));
    const int new_h = static_cast<int>(std::lround(s * w + c * h));
    matrix.at<double>(0, 2) += (new_w - w) / 2.0;
    matrix.at<double>(1, 2) += (new_h - h) / 2.0;
    cv::Mat out;
    cv::warpAffine(image, out, matrix, cv::Size(new_w, new_h), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(background));
    return out;
}

std::optional<double> measure_skew_angle(const cv::Mat& gray) {
    cv::Mat work = otsu(image_resize(gray, kSkewMeasureWidth));
    // On dark text over white, erosion spreads the dark and fuses letters into blobs. After the
    // inversion the blobs are white, as findContours expects; the openings remove specks and the
    // dilation grows what is left.
    cv::erode(work, work, ones(7), cv::Point(-1, -1), 1);
    cv::bitwise_not(work, work);
    cv::morphologyEx(work, work, cv::MORPH_OPEN, ones(5), cv::Point(-1, -1), 2);
    cv::morphologyEx(work, work, cv::MORPH_OPEN, ones(3), cv::Point(-1, -1), 5);
    cv::dilate(work, work, ones(3), cv::Point(-1, -1), 4);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(work, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty()) return std::nullopt;
    std::vector<double> angles;
    angles.reserve(contours.size());
    for (const auto& contour : contours) angles.push_back(cv::minAreaRect(contour).angle);
    std::sort(angles.begin(), angles.end());
    const std::size_t n = angles.size();
    // The median keeps a few odd blobs from deciding: 10, 80, 90 give 80, and 10, 80, 90, 90 give
    // 85.
    return n % 2 == 1 ? angles[n / 2] : (angles[n / 2 - 1] + angles[n / 2]) / 2.0;
}

cv::Mat correct_skew(const cv::Mat& gray) {
    double rotation = 0;
    // Each branch gives the measured angle give or take a quarter turn: 88 becomes -2, 2 becomes
    // -88 and -88 becomes 2. A median of exactly 90 needs no rotation.
    if (const auto angle = measure_skew_angle(gray)) {
        const double a = *angle;
        if (a >= 0 && a <= 90) {
            rotation = a - 90;
        } else if (a >= -45 && a < 0) {
            rotation = a - 90;
        } else if (a >= -90 && a < -45) {
            rotation = 90 + a;
        }
    }
    cv::Mat rotated = rotation == 0 ? gray.clone() : rotate(gray, rotation, 255);
    // Detection sees a black-and-white copy while the grey page is the one turned. Both 90 and 270
    // turn the page the same way: if that was the wrong way, it is now upside down and the next
    // pass turns it by 180.
    for (int pass = 0; pass < kMaxOrientationPasses; ++pass) {
        const int turn =
            TesseractOcrEngine::detect_orientation(document::ImageIO::from_cv2(otsu(rotated)));
        if (turn == 0) return rotated;
        if (turn == 180) {
            rotated = rotate(rotated, 180, 255);
        } else if (turn == 90 || turn == 270) {
            rotated = rotate(rotated, 90, 255);
        } else {
            throw OcrProcessingError(fmt::format("Unexpected page rotation {}", turn));
        }
    }
    logger()->warn("The page orientation did not settle after {} passes", kMaxOrientationPasses);
    return rotated;
}

}  // namespace lexivore::ocr_engines
