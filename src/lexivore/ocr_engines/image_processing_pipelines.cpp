/*
 * Implements the image filters that run before recognition, and the table and runner that apply
 * them. run_pipelines sorts the chosen filters by run order and feeds the images one leaves into
 * the next. Filters that work image by image override process_image and inherit the loop in
 * process; splitting and stacking change the number of images, so they override process itself.
 * Many filters convert to grayscale on the way, so colour may be gone for those that follow.
 */
#include "lexivore/ocr_engines/image_processing_pipelines.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/image_operations.h"
#include "lexivore/platforms/process.h"

namespace lexivore::ocr_engines {

using document::ImageIO;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.image_processing_pipelines");
    return instance;
}

ImageIO grey_result(const cv::Mat& gray) { return ImageIO::from_cv2(gray); }

}  // namespace

ImageProcessingPipeline::ImageProcessingPipeline(std::vector<ImageIO> images_,
                                                 const OcrRequest& ocr_request_, PipelineArgs args_)
    : images(std::move(images_)), ocr_request(ocr_request_), args(std::move(args_)) {}

ImageIO ImageProcessingPipeline::process_image(const ImageIO& image) const { return image; }

// Gives one output for each input, in the same order.
std::vector<ImageIO> ImageProcessingPipeline::process() {
    std::vector<ImageIO> out;
    out.reserve(images.size());
    for (const auto& image : images) out.push_back(process_image(image));
    return out;
}

ImageIO SharpenColourProcessingPipeline::process_image(const ImageIO& image) const {
    // Sharpness 2.0: twice the image less its smoothed form; the border keeps its pixels, as
    // the smoothing kernel does not reach over the edge.
    const ImageIO source = image.mode == "RGB" || image.mode == "L" ? image : image.as_rgb();
    const cv::Mat original = source.to_mat();
    cv::Mat smooth;
    // The weights add up to 13, hence the division: flat areas keep their brightness. A pixel of
    // 113 among neighbours of 100 smooths to 105.
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, 5, 1, 1, 1, 1) / 13.0f;
    cv::filter2D(original, smooth, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // A side of one or two pixels is all border, so the smoothed form becomes the original and the
    // result equals the input.
    if (original.rows > 2 && original.cols > 2) {
        original.row(0).copyTo(smooth.row(0));
        original.row(original.rows - 1).copyTo(smooth.row(original.rows - 1));
        original.col(0).copyTo(smooth.col(0));
        original.col(original.cols - 1).copyTo(smooth.col(original.cols - 1));
    } else {
        original.copyTo(smooth);
    }
    cv::Mat sharpened;
    // Twice the original less the smoothed form, clipped to 0 to 255: the 113 above becomes 226 -
    // 105 = 121.
    cv::addWeighted(original, 2.0, smooth, -1.0, 0, sharpened);
    return ImageIO::from_mat(sharpened);
}

ImageIO InvertColourProcessingPipeline::process_image(const ImageIO& image) const {
    return image.invert();
}

std::vector<ImageIO> TwoInOneScanProcessingPipeline::process() {
    const bool rtl = ocr_request.language().is_rtl();
    std::vector<ImageIO> out;
    for (const auto& image : images) {
        const ImageIO rgb = image.as_rgb();
        // A single column cannot be halved without leaving an empty side, so it passes through
        // whole.
        if (rgb.width < 2) {
            out.push_back(rgb);
            continue;
        }
        const cv::Mat mat = rgb.to_mat();
        // An odd width gives the extra column to the left half: 1001 splits into 501 and 500.
        const int middle = (rgb.width + 1) / 2;
        ImageIO left = ImageIO::from_mat(mat(cv::Rect(0, 0, middle, rgb.height)).clone());
        ImageIO right =
            ImageIO::from_mat(mat(cv::Rect(middle, 0, rgb.width - middle, rgb.height)).clone());
        // The halves go out in reading order, so for a right-to-left language the right-hand page
        // comes first.
        if (rtl) std::swap(left, right);
        out.push_back(std::move(left));
        out.push_back(std::move(right));
    }
    return out;
}

ImageIO DPIProcessingPipeline::process_image(const ImageIO& image) const {
    if (image.width <= 0 || image.height <= 0) return image;
    // Left to itself the filter only enlarges: an image half as wide as DPI_300_SIZE gets factor
    // 2, a wider one than DPI_300_SIZE gets 1. A given scaling_factor replaces this and may also
    // shrink.
    double factor = std::max(1.0, static_cast<double>(DPI_300_SIZE) / image.width);
    if (auto it = args.find("scaling_factor"); it != args.end()) factor = it->second;
    const int width = static_cast<int>(factor * image.width);
    const int height = static_cast<int>(factor * image.height);
    if (width == image.width && height == image.height) return image;
    // Truncation can bring a side to 0, as with factor 0.001 on 500 pixels, and OpenCV cannot
    // resize to that.
    if (width <= 0 || height <= 0) throw ValueError("The scaling factor leaves no image");
    cv::Mat out;
    cv::resize(image.to_mat(), out, cv::Size(width, height), 0, 0, cv::INTER_LANCZOS4);
    return ImageIO::from_mat(out);
}

ImageIO ThresholdProcessingPipeline::process_image(const ImageIO& image) const {
    cv::Mat binary;
    // The 0 is a placeholder, since Otsu's method picks the threshold for each image; the output
    // holds only 0 and 255.
    cv::threshold(image.to_cv2(), binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return grey_result(binary);
}

ImageIO DeskewProcessingPipeline::process_image(const ImageIO& image) const {
    // Errors from orientation detection are not caught here, so they end the whole run of filters.
    return grey_result(correct_skew(image.to_cv2()));
}

ImageIO BlurProcessingPipeline::process_image(const ImageIO& image) const {
    cv::Mat blurred;
    cv::GaussianBlur(image.to_cv2(), blurred, cv::Size(1, 1), 0);
    return grey_result(blurred);
}

ImageIO DilationProcessingPipeline::process_image(const ImageIO& image) const {
    cv::Mat out;
    // Dilation takes the brightest pixel of each 5 by 5 neighbourhood, so dark text on white gets
    // thinner, not thicker.
    cv::dilate(image.to_cv2(), out, cv::Mat::ones(5, 5, CV_8U), cv::Point(-1, -1), 1);
    return grey_result(out);
}

ImageIO ErosionProcessingPipeline::process_image(const ImageIO& image) const {
    cv::Mat out;
    // The darkest pixel of each neighbourhood wins, which thickens dark strokes on white and can
    // close small gaps.
    cv::erode(image.to_cv2(), out, cv::Mat::ones(5, 5, CV_8U), cv::Point(-1, -1), 1);
    return grey_result(out);
}

// Stacks all images into one column in their given order, with a white band below each that keeps
// the text of neighbours apart. No images in means none out.
std::vector<ImageIO> ConcatImagesProcessingPipeline::process() {
    std::vector<cv::Mat> parts;
    for (const auto& image : images) {
        cv::Mat gray = image.to_cv2();
        parts.push_back(gray);
        parts.push_back(cv::Mat(band_height, gray.cols, CV_8U, cv::Scalar(255)));
    }
    if (parts.empty()) return {};
    int narrowest = parts.front().cols;
    for (const auto& part : parts) narrowest = std::min(narrowest, part.cols);
    // vconcat needs equal widths, so everything is scaled to the narrowest. With widths 1000 and
    // 500, the first image and its band are halved in both directions.
    for (auto& part : parts) part = image_resize(part, narrowest);
    cv::Mat stacked;
    cv::vconcat(parts, stacked);
    std::vector<ImageIO> out;
    out.push_back(grey_result(stacked));
    return out;
}

ImageIO DebugProcessingPipeline::process_image(const ImageIO& image) const {
    try {
        std::string name =
            (std::filesystem::temp_directory_path() / "lexivore-ocr-XXXXXX.png").string();
        // mkstemps fills in the X's inside name itself; the 4 is the length of the ".png" suffix
        // it must leave alone.
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0) throw OSError("Could not create a temporary image file", errno);
        const std::string bytes = image.as_bytes("PNG");
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) throw OSError("Could not write the temporary image file", errno);
        // The viewer runs on its own and may open the file after this method has returned, so the
        // file is left in place.
        platforms::spawn_detached({"xdg-open", name});
    } catch (const std::exception& error) {
        // Showing is a debugging aid: recognition goes on without it.
        log_exception(*logger(), "Could not show the image", error);
    }
    return image;
}

// Lookup by name searches this table alone, so a new filter must be added here before
// find_pipeline_class can return it.
const std::vector<PipelineClass>& image_processing_pipelines() {
    static const std::vector<PipelineClass> table{
        pipeline_class<DPIProcessingPipeline>(),
        pipeline_class<ThresholdProcessingPipeline>(),
        pipeline_class<TwoInOneScanProcessingPipeline>(),
        pipeline_class<ConcatImagesProcessingPipeline>(),
        pipeline_class<BlurProcessingPipeline>(),
        pipeline_class<DeskewProcessingPipeline>(),
        pipeline_class<ErosionProcessingPipeline>(),
        pipeline_class<DilationProcessingPipeline>(),
        pipeline_class<SharpenColourProcessingPipeline>(),
        pipeline_class<InvertColourProcessingPipeline>(),
        pipeline_class<DebugProcessingPipeline>(),
    };
    return table;
}

// The match is exact and case-sensitive; callers must be ready for a null result.
PipelineClass find_pipeline_class(std::string_view name) {
    for (PipelineClass klass : image_processing_pipelines()) {
        if (klass->name == name) return klass;
    }
    return nullptr;
}

std::vector<PipelineClass> order_pipelines(std::vector<PipelineClass> pipelines) {
    // The stable sort keeps filters of equal run order in the sequence the caller gave.
    std::stable_sort(pipelines.begin(), pipelines.end(),
                     [](PipelineClass a, PipelineClass b) { return a->run_order < b->run_order; });
    return pipelines;
}

std::vector<ImageIO> run_pipelines(std::vector<ImageIO> images, const OcrRequest& request,
                                   const std::vector<PipelineClass>& pipelines) {
    for (PipelineClass klass : order_pipelines(pipelines)) {
        // The images are passed on without being moved, because a filter that declines to process
        // must leave the current set intact for the next one.
        auto filter = klass->make(images, request, {});
        if (filter->should_process()) images = filter->process();
    }
    return images;
}

}  // namespace lexivore::ocr_engines
