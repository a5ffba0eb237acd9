// The Tesseract engine on Debian's program: its model folder, languages, recognition of a page
// rendered at test time, and programs that fail in the ways a real one can.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lexivore/errors.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "ocr_fixtures.h"

namespace lexivore::testing {
namespace {

namespace fs = std::filesystem;
using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

const TesseractOcrEngine& tesseract() { return TesseractOcrEngine::instance(); }

// Runs the filters and the recognition in one call and returns the text. Errors of the engine pass
// through to the caller.
std::string recognise(const document::ImageIO& image, std::vector<LocaleInfo> languages,
                      std::vector<PipelineClass> filters = {}) {
    return tesseract()
        .preprocess_and_recognize(OcrRequest(std::move(languages), image, std::move(filters)))
        .recognized_text;
}

class TesseractEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tesseract().check()) GTEST_SKIP() << "tesseract is not installed";
    }
};

// Works on the managed folder itself rather than a copy, so what the test adds there it also takes
// away.
TEST_F(TesseractEngine, TheManagedFolderLinksTheInstalledModelsAndOffersTheirLanguages) {
    EXPECT_TRUE(fs::is_symlink(get_language_path("eng")));
    EXPECT_TRUE(fs::is_symlink(get_language_path("osd")));
    EXPECT_EQ(get_tessdata(), get_tesseract_path() / "tessdata");
    EXPECT_EQ(get_tesseract_path().filename(), "tesseract_ocr_x64");
    EXPECT_TRUE(is_tesseract_available());
    // Just the first character is compared, so the minor version may vary between machines.
    EXPECT_EQ(get_tesseract_version().substr(0, 1), "5");

    // Asks the engine again on each call, which is what lets the test see a change in the folder.
    auto codes = [] {
        std::vector<std::string> found;
        for (const auto& l : tesseract().get_recognition_languages())
            found.push_back(l.given_locale_name());
        return found;
    };
    auto has = [](const std::vector<std::string>& v, const char* code) {
        return std::find(v.begin(), v.end(), code) != v.end();
    };
    const auto before = codes();
    EXPECT_TRUE(has(before, "eng"));
    // The osd model is linked like the others but must not be offered as a language.
    EXPECT_FALSE(has(before, "osd"));
    // The Chinese models may not be installed, so they are checked when both are there.
    if (fs::exists(get_language_path("chi_sim")) && fs::exists(get_language_path("chi_tra"))) {
        EXPECT_TRUE(has(before, "chi_sim") && has(before, "chi_tra"));
    }
    // A model added beside the installed ones shows at the next question.
    fs::create_symlink(fs::read_symlink(get_language_path("eng")), get_language_path("fra"));
    // The new link leads to the English model, yet it is listed as fra: the language is taken from
    // the file name, not from the content.
    EXPECT_TRUE(has(codes(), "fra"));
    fs::remove(get_language_path("fra"));
    EXPECT_FALSE(has(codes(), "fra"));
}

TEST_F(TesseractEngine, ARenderedPageIsRecognisedThroughTheFilters) {
    const auto page = render_page(write_text_pdf({kSampleLines}));
    const std::string text = recognise(
        page, {LocaleInfo::from_three_letter_code("eng")},
        {pipeline_class<ThresholdProcessingPipeline>(), pipeline_class<DPIProcessingPipeline>()});
    // Short phrases are looked for instead of the whole text, since recognition may differ in
    // spacing or single letters.
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
    EXPECT_NE(text.find("lazy"), std::string::npos) << text;
}

TEST_F(TesseractEngine, AMissingModelFailsTheRecognition) {
    const auto page = render_page(write_text_pdf({{"Hello"}}), 0, 1.0);
    // One model exists and one does not. The page must fail rather than be read with English
    // alone.
    EXPECT_THROW(recognise(page, {LocaleInfo::from_three_letter_code("eng"),
                                  LocaleInfo::from_three_letter_code("kat_old")}),
                 OcrProcessingError);
}

// A `tesseract` of ours first on PATH.
class FakeTesseract : public TesseractEngine {
  protected:
    void SetUp() override {
        TesseractEngine::SetUp();
        // The skip in the base class returns from that SetUp() and not from this one, so it has to
        // be asked for here.
        if (IsSkipped()) return;
        folder_ = make_temp_dir("fake-tesseract");
        original_path_ = std::getenv("PATH");
        ::setenv("PATH", (folder_.string() + ":" + original_path_).c_str(), 1);
    }
    void TearDown() override {
        // TearDown() runs after a skip too. The path is then still empty, and setting it would
        // wipe PATH.
        if (!original_path_.empty()) ::setenv("PATH", original_path_.c_str(), 1);
        // The timeout is shared by the whole process, so the value set by a test is undone here.
        // The check() that follows runs with PATH restored, so the engine finds the installed
        // program again.
        TesseractOcrEngine::set_timeout(std::chrono::seconds(120));
        tesseract().check();
    }
    // Replaces the fake program with a new script and has the engine look for it again through
    // check().
    void install(const std::string& script) {
        const fs::path program = folder_ / "tesseract";
        // Questions about its models are answered at once, so check() passes quickly.
        write_file(program, "#!/bin/sh\n[ \"$1\" = --list-langs ] && exit 0\n" + script + "\n");
        ::chmod(program.c_str(), 0755);
        ASSERT_TRUE(tesseract().check());
    }
    fs::path folder_;
    std::string original_path_;
};

TEST_F(FakeTesseract, ProgramsThatHangCrashOrVanishFailThePage) {
    const auto page = render_page(write_text_pdf({{"Hello"}}), 0, 0.5);
    const std::vector<LocaleInfo> english{LocaleInfo::from_three_letter_code("eng")};
    // Far below the 30 seconds of the first script, so the hang is ended by the timeout.
    TesseractOcrEngine::set_timeout(std::chrono::milliseconds(500));
    // The exec makes sleep take the place of the shell, so stopping the process stops the sleep
    // too. The other two read their input to the end first, so they fail by a signal or an exit
    // status and not by a broken pipe.
    for (const char* script : {"exec sleep 30", "cat >/dev/null; kill -SEGV $$",
                               "cat >/dev/null; echo 'bad model' >&2; exit 1"}) {
        install(script);
        EXPECT_THROW(recognise(page, english), OcrProcessingError) << script;
    }
    // This script would work. It is deleted after check() has accepted it, so the program
    // disappears between the check and the run.
    install("cat >/dev/null; echo ok");
    fs::remove(folder_ / "tesseract");
    EXPECT_THROW(recognise(page, english), OcrProcessingError);
}

TEST_F(FakeTesseract, OutputThatIsNotUtf8BecomesValidText) {
    // The shell's printf turns the octal escapes into the bytes E9 and FF, neither of which is
    // valid UTF-8 here.
    install("cat >/dev/null; printf 'caf\\351 \\377ok'");
    const auto page = render_page(write_text_pdf({{"Hello"}}), 0, 0.5);
    const std::string text = recognise(page, {LocaleInfo::from_three_letter_code("eng")});
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8. E9 would open a three-byte
    // sequence, but the space after it does not continue one and is kept.
    EXPECT_EQ(text, "caf\xEF\xBF\xBD \xEF\xBF\xBDok");
}

TEST_F(FakeTesseract, OrientationNeedsARotateLine) {
    const auto page = render_page(write_text_pdf({{"Hello"}}), 0, 0.5);
    install("cat >/dev/null; printf 'Page number: 0\\nRotate: 270\\n'");
    EXPECT_EQ(TesseractOcrEngine::detect_orientation(page), 270);
    // This script exits with 0, so the failure comes from the missing Rotate line and not from the
    // status.
    install("cat >/dev/null; echo 'Too few characters. Skipping this page' >&2");
    EXPECT_THROW(TesseractOcrEngine::detect_orientation(page), OcrProcessingError);
}

}  // namespace
}  // namespace lexivore::testing
