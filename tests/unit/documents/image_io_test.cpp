/*
 * Sends small hand-made matrices through OpenCV's encoder and the image type, then compares modes,
 * sizes and pixel bytes with literals. The encode helper turns a matrix into file bytes, which the
 * tests pass to from_bytes or write to disk. Matrices are built in BGR order and as rows by
 * columns, while results are read in RGB order and as width by height, so expected values look
 * swapped. The codec loading test needs a process of its own, because it depends on which
 * libraries are already mapped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "lexivore/document/image_codecs.h"
#include "lexivore/document/image_io.h"
#include "lexivore/errors.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using document::ImageIO;

std::string encode(const cv::Mat& mat, const std::string& ext = ".png") {
    std::vector<uchar> out;
    std::optional<std::string> error;
    EXPECT_TRUE(document::image_codecs::encode(ext, mat, {}, out, error));
    return std::string(out.begin(), out.end());
}

// Searches the process's own memory map, which Linux offers as text with one line per mapping. If
// that file cannot be opened, the loop does not run and the answer is false.
bool maps_the_codecs() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("libopencv_imgcodecs") != std::string::npos) return true;
    }
    return false;
}

// A process that never decodes an image (start-up, a search child) does not map OpenCV's
// codecs; the first decode loads them. Checked in a process of its own, started afresh.
TEST(ImageIODeathTest, CodecsAreLoadedOnFirstUse) {
    // This style runs the test binary again for the child; a plain fork would inherit libraries
    // that earlier tests had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The map has to be read before encode is called, since encoding loads the codecs too. Exit
    // code 0 stands for three conditions at once: not mapped before, decoded correctly, mapped
    // afterwards.
    EXPECT_EXIT(
        {
            const bool before = maps_the_codecs();
            const cv::Mat red(2, 3, CV_8UC3, cv::Scalar(0, 0, 255));
            const auto image = ImageIO::from_bytes(encode(red));
            const bool decoded = image.width == 3 && image.height == 2 && image.mode == "RGB";
            std::exit(!before && decoded && maps_the_codecs() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ImageIO, OneRedPixelDecodesInModeOrder) {
    // OpenCV decodes to BGR; the image keeps RGB order.
    const cv::Mat red(1, 1, CV_8UC3, cv::Scalar(0, 0, 255));
    const auto image = ImageIO::from_bytes(encode(red));
    EXPECT_EQ(image.mode, "RGB");
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 0, 0}));
    // And back: PNG bytes decoded by OpenCV itself are BGR again.
    std::string png = image.as_bytes("PNG");
    cv::Mat round;
    EXPECT_FALSE(document::image_codecs::decode(
        cv::Mat(1, static_cast<int>(png.size()), CV_8UC1, png.data()), cv::IMREAD_UNCHANGED, round));
    EXPECT_EQ(round.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));

    const cv::Mat translucent(1, 1, CV_8UC4, cv::Scalar(0, 0, 255, 128));
    const auto rgba = ImageIO::from_bytes(encode(translucent));
    EXPECT_EQ(rgba.mode, "RGBA");
    EXPECT_EQ(rgba.data, (std::vector<std::uint8_t>{255, 0, 0, 128}));
    // Alpha is dropped, not blended: red at alpha 128 over white would have come out near 255,
    // 127, 127.
    EXPECT_EQ(rgba.as_rgb().data, (std::vector<std::uint8_t>{255, 0, 0}));
    // JPEG has no alpha channel, so the caller must convert with as_rgb first.
    EXPECT_THROW(rgba.as_bytes("JPEG"), ValueError);
    EXPECT_NO_THROW(ImageIO::from_bytes(rgba.as_rgb().as_bytes("JPEG")));
}

TEST(ImageIO, GrayAndSixteenBitPngs) {
    cv::Mat gray(1, 2, CV_8UC1);
    gray.at<uchar>(0, 0) = 10;
    gray.at<uchar>(0, 1) = 200;
    const auto image = ImageIO::from_bytes(encode(gray));
    EXPECT_EQ(image.mode, "L");
    EXPECT_EQ(image.size(), std::make_pair(2, 1));
    EXPECT_EQ(image.as_rgb().data, (std::vector<std::uint8_t>{10, 10, 10, 200, 200, 200}));
    const cv::Mat back = image.to_cv2();
    EXPECT_EQ(back.at<uchar>(0, 1), 200);
    EXPECT_EQ(ImageIO::from_cv2(gray).to_cv2().at<uchar>(0, 0), 10);

    // Sixteen-bit samples shrink to eight: 257 * 100 = 25700 becomes 100 and 65535 becomes 255.
    // The scalar is BGR, so red comes first in the result.
    cv::Mat deep(1, 1, CV_16UC3, cv::Scalar(0, 65535, 257 * 100));
    const auto reduced = ImageIO::from_bytes(encode(deep));
    EXPECT_EQ(reduced.data, (std::vector<std::uint8_t>{100, 255, 0}));
}

TEST(ImageIO, InvertAndThumbnails) {
    const ImageIO white(std::vector<std::uint8_t>(4 * 3, 255), 2, 2);
    const auto black = white.invert();
    EXPECT_EQ(black.mode, "RGB");
    EXPECT_EQ(black.data, std::vector<std::uint8_t>(12, 0));

    // The wide side decides the scale: 100 / 400 = 0.25, which turns 400x200 into 100x50.
    const ImageIO wide(std::vector<std::uint8_t>(400 * 200 * 3, 0), 400, 200);
    EXPECT_EQ(wide.make_thumbnail(100, 100).size(), std::make_pair(100, 50));
    // With the third argument set, the result fills the whole box. The 50 image rows are centred,
    // leaving bands of (100 - 50) / 2 = 25 rows above and below.
    const auto fitted = wide.make_thumbnail(100, 100, true);
    ASSERT_EQ(fitted.size(), std::make_pair(100, 100));
    EXPECT_EQ(fitted.data[0], 255);                              // white band above
    EXPECT_EQ(fitted.data[(50 * 100 + 50) * 3], 0);              // the image in the middle
    EXPECT_EQ(fitted.data[(99 * 100 + 99) * 3 + 2], 255);        // white band below
    // An image that already fits is not enlarged.
    const ImageIO small(std::vector<std::uint8_t>(50 * 50 * 3, 7), 50, 50);
    EXPECT_EQ(small.make_thumbnail(100, 100).size(), std::make_pair(50, 50));
    EXPECT_EQ(wide.make_thumbnail(100, 100, true, "#102030").data[0], 0x10);
    EXPECT_THROW(wide.make_thumbnail(10, 10, true, "beige-ish"), ValueError);
}

TEST(ImageIO, BadInput) {
    EXPECT_THROW(ImageIO::from_bytes("not an image"), ValueError);
    EXPECT_THROW(ImageIO::from_bytes(""), ValueError);
    // Two RGB pixels need 2 * 1 * 3 = 6 bytes, so 5 are refused.
    EXPECT_THROW(ImageIO(std::vector<std::uint8_t>(5), 2, 1), ValueError);
    EXPECT_FALSE(ImageIO::from_filename(make_temp_dir("img") / "missing.png"));
    // A gray file loaded by name comes back as RGB, whereas from_bytes keeps gray as mode L.
    const auto file = write_file(make_temp_dir("img") / "ok.png", encode(cv::Mat(3, 2, CV_8UC1, cv::Scalar(9))));
    const auto loaded = ImageIO::from_filename(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->mode, "RGB");
    EXPECT_EQ(loaded->repr(), "<ImageIO: width=2, height=3, mode=RGB>");
}

}  // namespace
}  // namespace lexivore::testing
