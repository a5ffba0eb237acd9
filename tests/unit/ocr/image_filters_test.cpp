// The image filters: sizes, pixel values, split and join geometry, chain order, odd images.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lexivore/errors.h"
#include "lexivore/ocr_engines/image_operations.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"

namespace lexivore::testing {
namespace {

using document::ImageIO;
using namespace lexivore::ocr_engines;

// Runs the pixel filters of the OCR pipeline on small images made in memory and checks the sizes,
// pixels and number of images that come out. Most tests build a request with request_for, pass it
// with the input images to run, and compare the result with values worked out by hand or by a
// direct OpenCV call. Other tests cover the ordering and lookup of filter classes and the plain
// matrix helpers for rotation, resizing and skew. The last two feed unusual and damaged encoded
// images through decoding.
OcrRequest request_for(ImageIO image, std::string language = "en",
                       std::vector<PipelineClass> filters = {}) {
    return OcrRequest({i18n::LocaleInfo(language)}, std::move(image), std::move(filters));
}

// Colour noise, so that grey conversion and filters have something to change.
ImageIO colour_image(int width, int height) {
    // OpenCV takes rows before columns, so height comes first here, the reverse of this function's
    // own parameters.
    cv::Mat mat(height, width, CV_8UC3);
    cv::randu(mat, cv::Scalar::all(0), cv::Scalar::all(255));
    return ImageIO::from_mat(mat);
}

// The images go in separately from the request, because a filter works on a list that may differ
// from request.image: the combining test passes two images, or none, with a request made for one.
// A false should_process marks the test as failed, but process still runs.
std::vector<ImageIO> run(PipelineClass klass, std::vector<ImageIO> images,
                         const OcrRequest& request) {
    auto filter = klass->make(std::move(images), request, {});
    EXPECT_TRUE(filter->should_process());
    return filter->process();
}

TEST(ImageFilters, ResolutionEnlargesNarrowImagesOnly) {
    struct Case {
        int width, height, want_width, want_height;
    };
    // The limit is on width alone. 800 is scaled by 1024 / 800 = 1.28, so 1200 rows become 1536,
    // and 1 x 5 grows to 1024 x 5120. A width of exactly 1024 is left as it is, even at a height
    // of 10.
    for (const Case c :
         {Case{800, 1200, 1024, 1536}, Case{2000, 3000, 2000, 3000}, Case{1024, 10, 1024, 10},
          Case{1, 1, 1024, 1024}, Case{1, 5, 1024, 5120}}) {
        const auto request = request_for(colour_image(c.width, c.height));
        const auto out = run(pipeline_class<DPIProcessingPipeline>(), {request.image}, request);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].size(), std::make_pair(c.want_width, c.want_height)) << c.width;
    }
}

TEST(ImageFilters, ThresholdLeavesOnlyBlackAndWhite) {
    const auto request = request_for(colour_image(64, 48));
    const auto out = run(pipeline_class<ThresholdProcessingPipeline>(), {request.image}, request);
    const cv::Mat gray = out.at(0).to_cv2();
    std::set<int> values;
    for (int y = 0; y < gray.rows; ++y)
        for (int x = 0; x < gray.cols; ++x) values.insert(gray.at<std::uint8_t>(y, x));
    // Set equality also requires both values to occur, so an all-white or all-black result fails.
    EXPECT_EQ(values, (std::set<int>{0, 255}));
    EXPECT_EQ(out[0].mode, "RGB");
}

TEST(ImageFilters, GreyFiltersKeepTheSizeAndBlurKeepsEveryGreyValue) {
    const ImageIO image = colour_image(40, 30);
    const auto request = request_for(image);
    const cv::Mat grey = image.to_cv2();
    const auto blurred = run(pipeline_class<BlurProcessingPipeline>(), {image}, request);
    // Comparing two matrices gives a mask that is nonzero where they differ, so a count of 0 means
    // equality at every pixel. The comparison also needs equal sizes, which is how this test
    // covers the size.
    EXPECT_EQ(cv::countNonZero(blurred.at(0).to_cv2() != grey), 0);
    const auto inverted = run(pipeline_class<InvertColourProcessingPipeline>(), {image}, request);
    cv::Mat expected_inverse;
    cv::bitwise_not(grey, expected_inverse);
    EXPECT_EQ(cv::countNonZero(inverted.at(0).to_cv2() != expected_inverse), 0);
    // A single white pixel disappears under erosion and grows into a 5 x 5 block under dilation.
    cv::Mat dot(20, 20, CV_8U, cv::Scalar(0));
    // The dot is far enough from the border for the whole 5 x 5 block, rows and columns 8 to 12,
    // to fit in the image; nearer the edge the count would fall below 25.
    dot.at<std::uint8_t>(10, 10) = 255;
    const ImageIO dot_image = ImageIO::from_cv2(dot);
    EXPECT_EQ(
        cv::countNonZero(
            run(pipeline_class<DilationProcessingPipeline>(), {dot_image}, request)[0].to_cv2()),
        25);
    EXPECT_EQ(
        cv::countNonZero(
            run(pipeline_class<ErosionProcessingPipeline>(), {dot_image}, request)[0].to_cv2()),
        0);
}

TEST(ImageFilters, SharpenRaisesContrastAtEdgesAndKeepsColour) {
    cv::Mat mat(10, 10, CV_8UC3, cv::Scalar(40, 80, 120));
    // The rectangle covers columns 5 to 9 over the full height, which puts the edge between
    // columns 4 and 5. The checks below read row 5 at columns 1, 4 and 5.
    mat(cv::Rect(5, 0, 5, 10)).setTo(cv::Scalar(140, 180, 220));
    const ImageIO image = ImageIO::from_mat(mat);
    const auto out =
        run(pipeline_class<SharpenColourProcessingPipeline>(), {image}, request_for(image))[0];
    const cv::Mat sharp = out.to_mat();
    EXPECT_EQ(out.mode, "RGB");
    // Flat regions stay; the dark side of the edge darkens, the light side lightens.
    EXPECT_EQ(sharp.at<cv::Vec3b>(5, 1), cv::Vec3b(40, 80, 120));
    // Only the direction of the change is checked, so the test does not depend on the exact
    // strength of the filter.
    EXPECT_LT(sharp.at<cv::Vec3b>(5, 4)[0], 40);
    EXPECT_GT(sharp.at<cv::Vec3b>(5, 5)[0], 140);
}

TEST(ImageFilters, TwoInOneSplitsInReadingOrder) {
    // Left half black, right half white; an odd width gives the middle column to the left.
    cv::Mat mat(4, 7, CV_8UC3, cv::Scalar::all(255));
    mat(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar::all(0));
    const ImageIO image = ImageIO::from_mat(mat);
    struct Case {
        const char* language;
        int first_width;
        int first_value;
    };
    // The 7 columns split into 4 black and 3 white. English reads the left half first, giving
    // width 4 and value 0; Arabic reads the right half first, giving width 3 and value 255.
    for (const Case c : {Case{"en", 4, 0}, Case{"ar", 3, 255}}) {
        const auto request = request_for(image, c.language);
        const auto out = run(pipeline_class<TwoInOneScanProcessingPipeline>(), {image}, request);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].width, c.first_width) << c.language;
        // Together the halves must have the full width, so no column is lost or copied into both.
        EXPECT_EQ(out[0].width + out[1].width, 7);
        EXPECT_EQ(out[0].to_cv2().at<std::uint8_t>(0, 0), c.first_value) << c.language;
        EXPECT_EQ(out[0].mode, "RGB");
    }
    // One pixel wide: nothing to split.
    const ImageIO thin = colour_image(1, 9);
    EXPECT_EQ(
        run(pipeline_class<TwoInOneScanProcessingPipeline>(), {thin}, request_for(thin)).size(),
        1u);
}

TEST(ImageFilters, CombineStacksAtTheNarrowestWidthWithBands) {
    // The matrix arguments are rows, then columns: the first image is 100 wide and 50 high, the
    // second 200 wide and 40 high. The narrowest width is therefore 100 and the second image is
    // scaled by a half.
    const std::vector<ImageIO> images{ImageIO::from_cv2(cv::Mat(50, 100, CV_8U, cv::Scalar(0))),
                                      ImageIO::from_cv2(cv::Mat(40, 200, CV_8U, cv::Scalar(0)))};
    const auto request = request_for(images[0]);
    const auto out = run(pipeline_class<ConcatImagesProcessingPipeline>(), images, request);
    ASSERT_EQ(out.size(), 1u);
    // 50 + 25 for the first; 40 and 25 halved for the second.
    EXPECT_EQ(out[0].size(), std::make_pair(100, 50 + 25 + 20 + 12));
    // Rows 0 to 49 hold the first image, 50 to 74 its white band, 75 to 94 the second image and 95
    // to 106 the last band, where half of 25 is cut to 12. The four probes below take one row from
    // each part.
    const cv::Mat gray = out[0].to_cv2();
    EXPECT_EQ(gray.at<std::uint8_t>(49, 50), 0);
    EXPECT_EQ(gray.at<std::uint8_t>(60, 50), 255);
    EXPECT_EQ(gray.at<std::uint8_t>(80, 50), 0);
    EXPECT_EQ(gray.at<std::uint8_t>(out[0].height - 1, 50), 255);
    // An empty list gives an empty result, not a blank image or an exception.
    EXPECT_TRUE(run(pipeline_class<ConcatImagesProcessingPipeline>(), {}, request).empty());
}

TEST(ImageFilters, ChainRunsByRunOrderKeepingTheGivenOrderOfEquals) {
    const auto sharpen = pipeline_class<SharpenColourProcessingPipeline>();
    const auto invert = pipeline_class<InvertColourProcessingPipeline>();
    const auto dpi = pipeline_class<DPIProcessingPipeline>();
    const auto split = pipeline_class<TwoInOneScanProcessingPipeline>();
    // The dialog's list order puts sharpen before invert.
    std::vector<PipelineClass> ticked;
    // Walking the full table gives ticked the order of the table, not the order in which the
    // variables above are declared.
    for (auto klass : image_processing_pipelines())
        if (klass == invert || klass == sharpen || klass == dpi || klass == split)
            ticked.push_back(klass);
    EXPECT_EQ(order_pipelines(ticked), (std::vector<PipelineClass>{sharpen, invert, split, dpi}));
    // The reversed pair stays reversed, which shows that the two have equal run order and that the
    // sort is stable.
    EXPECT_EQ(order_pipelines({invert, sharpen}), (std::vector<PipelineClass>{invert, sharpen}));
    // Adding or removing a filter class means changing this count.
    EXPECT_EQ(image_processing_pipelines().size(), 11u);
    // Each name must lead back to its own class, so two filters with the same name would fail
    // here.
    for (auto klass : image_processing_pipelines())
        EXPECT_EQ(find_pipeline_class(klass->name), klass);
    EXPECT_EQ(find_pipeline_class("NoSuchPipeline"), nullptr);
}

TEST(ImageOperations, RotateGrowsTheCanvasAndResizeKeepsTheAspect) {
    const cv::Mat image(100, 200, CV_8U, cv::Scalar(0));
    // cv::Size is width, then height, so a quarter turn of the 200 x 100 image gives Size(100,
    // 200).
    const cv::Mat quarter = rotate(image, 90);
    EXPECT_EQ(quarter.size(), cv::Size(100, 200));
    const cv::Mat tilted = rotate(image, 30);
    EXPECT_EQ(tilted.cols, 223);                    // 0.5 * 100 + 0.866 * 200
    // The sum is 186.6, so the size is rounded to the nearest pixel; cutting the fraction off
    // would give 186.
    EXPECT_EQ(tilted.rows, 187);                    // 0.5 * 200 + 0.866 * 100
    EXPECT_EQ(tilted.at<std::uint8_t>(0, 0), 255);  // the uncovered corner is white
    // Width 50 is a quarter of 200, so the height becomes 25. When both are given the width
    // decides and 999 is ignored; height alone sets the width, and with neither the size stays.
    EXPECT_EQ(image_resize(image, 50).size(), cv::Size(50, 25));
    EXPECT_EQ(image_resize(image, 50, 999).size(), cv::Size(50, 25));
    EXPECT_EQ(image_resize(image, std::nullopt, 50).size(), cv::Size(100, 50));
    EXPECT_EQ(image_resize(image).size(), image.size());
    // A blank page has no angle to measure, and that is reported as no value, not as an angle of
    // 0.
    EXPECT_FALSE(measure_skew_angle(cv::Mat(300, 200, CV_8U, cv::Scalar(255))).has_value());
}

// Decoded odd images go through every filter that needs no Tesseract without failing.
TEST(ImageFilters, OddImagesPassEveryPixelFilter) {
    cv::Mat sixteen(6, 5, CV_16UC3, cv::Scalar(65535, 30000, 0));
    std::vector<std::uint8_t> png16;
    cv::imencode(".png", sixteen, png16);
    // Alpha 0 makes every pixel fully transparent.
    cv::Mat grey_alpha(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    std::vector<std::uint8_t> png_alpha;
    cv::imencode(".png", grey_alpha, png_alpha);
    std::vector<ImageIO> images{
        colour_image(1, 1), colour_image(1, 7), colour_image(7, 1),
        ImageIO::from_bytes(std::string(png16.begin(), png16.end())),
        ImageIO::from_bytes(std::string(png_alpha.begin(), png_alpha.end()))};
    for (const auto& image : images) {
        const auto request = request_for(image);
        for (auto klass : image_processing_pipelines()) {
            if (klass->debug_only || klass == pipeline_class<DeskewProcessingPipeline>()) continue;
            // The loop stands inside the macro so that an exception from any stage of the filter
            // is reported with the filter and image that caused it.
            EXPECT_NO_THROW({
                for (const auto& out : run(klass, {image}, request)) EXPECT_GT(out.width, 0);
            }) << klass->name
               << " " << image.repr();
        }
    }
}

TEST(ImageFilters, BrokenImageFilesAreRefusedWhenDecoded) {
    const cv::Mat mat(40, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<std::string> broken{""};
    for (const char* ext : {".png", ".jpg", ".tiff"}) {
        std::vector<std::uint8_t> bytes;
        cv::imencode(ext, mat, bytes);
        // Only the first third of each encoded file is kept, so the data begins as a real image
        // and then breaks off.
        broken.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3));
    }
    // A PNG header declaring 60000 x 60000 pixels, and nothing else.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60\x08\x02\0\0\0", 29);
    // The explicit length is needed because a string built from a plain literal stops at the first
    // zero byte and would add nothing here.
    huge += std::string("\0\0\0\0", 4);
    broken.push_back(huge);
    for (const auto& bytes : broken) {
        // The inputs are binary, so a failure prints the length to tell them apart.
        EXPECT_THROW(ImageIO::from_bytes(bytes), ValueError) << bytes.size();
    }
}

}  // namespace
}  // namespace lexivore::testing
