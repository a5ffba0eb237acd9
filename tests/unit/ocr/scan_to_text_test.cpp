// Whole-document recognition to a text file: page order, failed pages, cancellation, the file
// written once, and the child process that runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "ocr_fixtures.h"

namespace lexivore::testing {
namespace {

namespace fs = std::filesystem;
using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

document::DocumentTransfer transfer_of(const fs::path& pdf) {
    return {document::DocumentUri::from_filename(pdf.string()), std::nullopt};
}

OcrOptions english_options() {
    OcrOptions options;
    options.languages = {LocaleInfo::from_three_letter_code("eng")};
    return options;
}

// Pages 100, 200 and 300 points wide, so that the fake engine knows which page it reads.
struct ThreePages {
    fs::path pdf = write_text_pdf({{"a"}, {"b"}, {"c"}}, {100, 200, 300});
    // The path lies in a new directory and nothing creates the file, so the tests can take its
    // existence as proof that a scan wrote it.
    fs::path output = make_temp_dir("scan") / "out.txt";
};

// Installs a recogniser that throws Error for page two and gives two lines of text for the others.
// The error type is a parameter because an OCR error and a general runtime error must have the
// same effect on a scan.
template <class Error>
void fail_page_two(FakeOcrEngine& engine) {
    engine.on_recognize = [](const OcrRequest& request) -> std::string {
        // Rounds the width to the nearest hundred, so a pixel more or less from rendering does not
        // matter: 199 and 201 both give 2. This needs about one pixel per point; at a zoom factor
        // of 2, page one would be 200 wide and pass for page two.
        const int page = (request.image.width + 50) / 100;
        if (page == 2) throw Error("page two is unreadable");
        return "from " + std::to_string(page) + "\nsecond line";
    };
}

TEST(ScanToText, AFailingPageIsLeftOutAndEveryIndexYieldedInOrder) {
    for (const bool ocr_error : {true, false}) {
        FakeOcrEngine engine;
        if (ocr_error) {
            fail_page_two<OcrProcessingError>(engine);
        } else {
            fail_page_two<RuntimeError>(engine);
        }
        ThreePages doc;
        std::vector<std::size_t> yielded;
        auto scan = engine.scan_to_text(transfer_of(doc.pdf), doc.output, english_options());
        // next() gives an index for each page and then an empty optional. The check in the body
        // still runs after index 2, so the file has to appear during the last call, the one that
        // ends the loop.
        while (auto index = scan.next()) {
            yielded.push_back(*index);
            // Written once, after the last page.
            EXPECT_FALSE(fs::exists(doc.output));
        }
        // Index 1 is yielded although page two failed: the indexes tell progress, not success.
        EXPECT_EQ(yielded, (std::vector<std::size_t>{0, 1, 2}));
        // Page three keeps its own number after the gap, and each page that was read ends with a
        // form feed on its own line. The failed page leaves neither a heading nor a form feed.
        EXPECT_EQ(read_file(doc.output),
                  "Page 1\nfrom 1\nsecond line\n\f\nPage 3\nfrom 3\nsecond line\n\f\n");
        std::vector<bool> recognized;
        // scan_to_text() hides which pages failed, so the same document is scanned again through
        // scan_pages(), whose items carry that flag.
        auto pages = engine.scan_pages(transfer_of(doc.pdf), doc.output, english_options());
        while (auto page = pages.next()) recognized.push_back(page->recognized);
        EXPECT_EQ(recognized, (std::vector<bool>{true, false, true}));
    }
}

TEST(ScanToText, ClosingEarlyWritesNothing) {
    FakeOcrEngine engine;
    ThreePages doc;
    {
        // The scan lives in this block so that it is destroyed after one page, before the output
        // is looked for.
        auto scan = engine.scan_to_text(transfer_of(doc.pdf), doc.output, english_options());
        ASSERT_EQ(scan.next(), 0u);
    }
    EXPECT_FALSE(fs::exists(doc.output));
    // How far recognition got beyond the yielded page is left open; the bound is the number of
    // pages in the document.
    EXPECT_LE(engine.calls, 3);
}

TEST(ScanToText, UnavailableEnginesAndUnwritableFilesFail) {
    ThreePages doc;
    FakeOcrEngine engine;
    engine.available = false;
    // Creating the scan must not throw, as this call stands outside the try block. The refusal
    // comes from the first next().
    auto refused = engine.scan_to_text(transfer_of(doc.pdf), doc.output, english_options());
    try {
        refused.next();
        FAIL() << "an unavailable engine scanned";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "OCR Engine FakeOcrEngine is not available.");
    }
    engine.available = true;
    std::size_t count = 0;
    // out.txt was never written, so the folders above such.txt do not exist and the file cannot be
    // opened.
    auto unwritable = engine.scan_to_text(transfer_of(doc.pdf), doc.output / "no" / "such.txt",
                                          english_options());
    // Pages are counted while the exception is awaited: the write comes last, so its failure must
    // not stop the three pages from being yielded first.
    EXPECT_THROW(
        {
            while (unwritable.next()) ++count;
        },
        OSError);
    EXPECT_EQ(count, 3u);
}

// Fixture for scans that run the real program in a child process. A skip raised in SetUp() keeps
// the test body from running.
class ScanChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TesseractOcrEngine::instance().check()) GTEST_SKIP() << "tesseract is not installed";
    }
};

TEST_F(ScanChild, ADocumentIsRecognisedInAChildThatLeavesTheConfigurationAlone) {
    // The user's file, with a key no section declares: a writing process would rewrite it.
    const fs::path ini = config::default_config_file();
    write_file(ini, "[general]\nlanguage = en\n\n[ocr]\nengine = tesseract_ocr\nzz_unknown = 1\n");
    const auto written_at = fs::last_write_time(ini);

    const fs::path pdf =
        write_text_pdf({{"First page of text"}, {"Second page reads"}, {"Third page closes"}});
    const fs::path output = make_temp_dir("scan-child") / "book.txt";
    OcrOptions options = english_options();
    // Zoom and the image filter differ from what the other tests pass, so the task has to carry
    // them to the child without breaking recognition.
    options.zoom_factor = 2;
    options.image_processing_pipelines = {pipeline_class<ThresholdProcessingPipeline>()};
    QueueProcess<ScannedPage> child(
        kScanToTextTask("tesseract_ocr", transfer_of(pdf), output.string(), options),
        kScanToTextProcessName);
    std::vector<std::size_t> yielded;
    // The loop ends when the child has no more pages to send, and the output file is read after
    // that.
    for (const ScannedPage& page : child.iter_queue()) {
        yielded.push_back(page.index);
        EXPECT_TRUE(page.recognized);
    }
    EXPECT_EQ(yielded, (std::vector<std::size_t>{0, 1, 2}));
    const std::string text = read_file(output);
    const auto first = text.find("Page 1\n");
    const auto second = text.find("Page 2\n");
    const auto third = text.find("Page 3\n");
    // The first heading must open the file. The two comparisons after it then fix the order of the
    // pages.
    EXPECT_EQ(first, 0u);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(text.find("First page of text"), std::string::npos) << text;
    EXPECT_NE(text.find("Third page closes"), std::string::npos) << text;
    // One form feed for each page, the last one included.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 3);
    EXPECT_EQ(read_file(ini),
              "[general]\nlanguage = en\n\n[ocr]\nengine = tesseract_ocr\nzz_unknown = 1\n");
    // The time is compared as well as the text, since a rewrite with the same content would pass
    // the text check.
    EXPECT_EQ(fs::last_write_time(ini), written_at);
}

TEST_F(ScanChild, StoppingAfterTheFirstPageLeavesNoFileAndUnknownEnginesFail) {
    const fs::path pdf = write_text_pdf({{"one"}, {"two"}, {"three"}, {"four"}, {"five"}, {"six"}});
    const fs::path output = make_temp_dir("scan-cancel") / "book.txt";
    {
        // Leaving the loop after one page and then the block destroys the process object with
        // pages still to do. The output is checked after that, when the child can no longer be at
        // work on it.
        QueueProcess<ScannedPage> child(
            kScanToTextTask("tesseract_ocr", transfer_of(pdf), output.string(), english_options()),
            kScanToTextProcessName);
        for (const ScannedPage& page : child.iter_queue()) {
            EXPECT_EQ(page.index, 0u);
            break;
        }
    }
    EXPECT_FALSE(fs::exists(output));

    QueueProcess<ScannedPage> unknown(
        kScanToTextTask("no_such_engine", transfer_of(pdf), output.string(), english_options()),
        kScanToTextProcessName);
    // The process object is built outside the try block, so the failure must arrive while the
    // queue is read. It comes back from the child as a RuntimeError with its message intact.
    try {
        for (const ScannedPage& page : unknown.iter_queue()) (void)page;
        FAIL() << "an unknown engine scanned";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "OCR Engine no_such_engine is not available.");
    }
}

}  // namespace
}  // namespace lexivore::testing
