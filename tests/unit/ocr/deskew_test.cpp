// Straightening: pages turned a little either way or a quarter turn come out readable; a page
// without text cannot be oriented.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "lexivore/ocr_engines/image_operations.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "ocr_fixtures.h"

namespace lexivore::testing {
namespace {

using document::ImageIO;
using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

// Turns a rendered text page by known angles, runs it through the deskew pipeline with
// preprocess_image, and judges the result twice: by the orientation detector and by reading the
// text back. An all-white page covers the error path. Skipping in SetUp keeps the test bodies from
// running when the engine's check fails.
class Deskew : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TesseractOcrEngine::instance().check()) GTEST_SKIP() << "tesseract is not installed";
    }
};

TEST_F(Deskew, TurnedPagesEndUpright) {
    const cv::Mat upright =
        render_page(write_text_pdf({paragraph_lines()}, {}, 11), 0, 2.0).to_cv2();
    const std::vector<LocaleInfo> english{LocaleInfo::from_three_letter_code("eng")};
    // 0 shows that a straight page is not spoiled, 3 and -3 cover both directions of a small
    // slant, and 90 needs a whole quarter turn.
    for (const double angle : {0.0, 3.0, -3.0, 90.0}) {
        const ImageIO turned = ImageIO::from_cv2(rotate(upright, angle, 255));
        const OcrRequest request(english, turned, {pipeline_class<DeskewProcessingPipeline>()});
        const auto straight = TesseractOcrEngine::instance().preprocess_image(request);
        // Fatal on mismatch, because straight[0] is indexed below.
        ASSERT_EQ(straight.size(), 1u);
        // Upright: detection asks for no turn, and the text reads.
        EXPECT_EQ(TesseractOcrEngine::detect_orientation(straight[0]), 0) << angle;
        const std::string text = TesseractOcrEngine::instance()
                                     .recognize(OcrRequest(english, straight[0]))
                                     .recognized_text;
        EXPECT_NE(text.find("brown fox"), std::string::npos) << angle << ": " << text;
    }
}

TEST_F(Deskew, ABlankPageCannotBeOriented) {
    // 800 rows by 600 columns, one channel, every pixel white.
    const ImageIO blank = ImageIO::from_cv2(cv::Mat(800, 600, CV_8U, cv::Scalar(255)));
    const OcrRequest request({LocaleInfo("en")}, blank,
                             {pipeline_class<DeskewProcessingPipeline>()});
    EXPECT_THROW(TesseractOcrEngine::instance().preprocess_image(request), OcrProcessingError);
}

}  // namespace
}  // namespace lexivore::testing
