// The Windows OCR engine on its stand-in module: what it passes to the module and answers from
// it, and when it is part of the program at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/errors.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"
#include "lexivore/ocr_engines/win32/scanbridge.h"
#include "lexivore/ocr_engines/win32/scanwell_engine.h"
#include "ocr_fixtures.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::ocr_engines;
using namespace lexivore::ocr_engines::win32;

// Sets a variable (or removes it, for nothing) while it lives, and restores what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        // The old value is copied before the variable is changed, because the pointer from
        // getenv() may not survive setenv() or unsetenv().
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        // An empty string and nothing are different here: the first sets the variable to an empty
        // value, the second removes it.
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // Objects for the same variable can be nested, since destruction in reverse order brings back
    // the outer value first and the original one last.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    // Empty when the variable was not set, in which case the destructor removes it again.
    std::optional<std::string> old_;
};

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" gives two lines, while
// an empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further line feed, end is npos and the count is far too large; substr() cuts
        // it to what is left of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(ScanwellEngine, OffersTheModulesLanguagesAndFeedsItRgba) {
    // The hook is a list, and the engine's name must be found behind another name and a space.
    ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", "sapi5, scanwell");
    ScopedVariable tags("LEXIVORE_TEST_SCANWELL_LANGUAGES", "en-US,ar-SA");
    const auto log = make_temp_dir("scanwell") / "calls.log";
    ScopedVariable calls("LEXIVORE_TEST_SCANWELL_LOG", log.string());
    const ScanwellEngine engine;

    EXPECT_TRUE(engine.check());
    EXPECT_EQ(engine.name(), "scanwell");
    EXPECT_EQ(engine.display_name(), "Windows 10 OCR");
    EXPECT_FALSE(engine.supports_more_than_one_recognition_language());
    EXPECT_TRUE(engine.get_engine_options().empty());
    const auto languages = engine.get_recognition_languages();
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0].given_locale_name(), "en-US");
    EXPECT_EQ(languages[0].language(), "en");
    EXPECT_EQ(languages[1].given_locale_name(), "ar-SA");
    EXPECT_TRUE(languages[1].is_rtl());

    // Every image reaches the module as 4 bytes a pixel, whatever its mode.
    const struct {
        const char* mode;
        int channels;
    } images[] = {{"RGB", 3}, {"L", 1}, {"RGBA", 4}};
    for (const auto& image : images) {
        // The buffer holds width times height times channels: 18 bytes for RGB, 6 for L and 24 for
        // RGBA.
        document::ImageIO pixels(std::vector<std::uint8_t>(3 * 2 * image.channels, 200), 3, 2,
                                 image.mode);
        // Two languages go in although the engine takes one at a time. The first, ar-SA, is the
        // one used, and the 7 must come back as the cookie of the result.
        const OcrRequest request({languages[1], languages[0]}, pixels, {}, 7);
        const OcrResult result = engine.preprocess_and_recognize(request);
        EXPECT_EQ(result.recognized_text, "Scanwell read ar-SA 3x2") << image.mode;
        EXPECT_EQ(result.cookie(), 7) << image.mode;
    }
    // The 24 is 3 x 2 pixels at 4 bytes, the same for the three modes. The languages are asked for
    // once, and each image gets a recogniser of its own.
    EXPECT_EQ(lines_of(read_file(log)),
              (std::vector<std::string>{"languages", "create ar-SA", "recognize ar-SA 3x2 24",
                                        "create ar-SA", "recognize ar-SA 3x2 24", "create ar-SA",
                                        "recognize ar-SA 3x2 24"}));
}

TEST(ScanwellEngine, NoInstalledLanguageAndFailuresOfTheModule) {
    ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", "scanwell");
    ScopedVariable tags("LEXIVORE_TEST_SCANWELL_LANGUAGES", std::nullopt);
    const ScanwellEngine engine;
    // Available, yet with nothing to offer: the page flow says "No Languages for OCR".
    EXPECT_TRUE(engine.check());
    EXPECT_TRUE(engine.get_recognition_languages().empty());

    // Twelve bytes are 2 x 2 pixels of three channels, which fits the mode used when none is
    // given.
    const OcrRequest request({i18n::LocaleInfo("en-US", "en-US")},
                             document::ImageIO(std::vector<std::uint8_t>(12, 0), 2, 2), {}, 1);
    // The variable names the call that is to fail. It is set inside the loop, after the engine was
    // made, so each round breaks one call and both must surface as a RuntimeError.
    for (const char* call : {"create", "recognize"}) {
        ScopedVariable fail("LEXIVORE_TEST_SCANWELL_FAIL", call);
        EXPECT_THROW(engine.preprocess_and_recognize(request), RuntimeError) << call;
    }
}

TEST(ScanwellEngine, WithoutTheHookItIsNeitherListedNorLoaded) {
    // Two ways of being absent: no variable at all, and a list that names other engines.
    for (const std::optional<std::string>& fakes :
         {std::optional<std::string>(), std::optional<std::string>("sapi5,onecore")}) {
        ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", fakes);
        EXPECT_FALSE(scanwell_is_platform_engine());
        EXPECT_THROW(import_scanbridge(), RuntimeError);
    }
    // This program's engine lists were made without the hook.
    EXPECT_EQ(find_ocr_engine("scanwell"), nullptr);
    // The same two questions now get the opposite answer in the same process, so neither may
    // remember what it found before.
    ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", "scanwell");
    EXPECT_TRUE(scanwell_is_platform_engine());
    EXPECT_NE(import_scanbridge(), nullptr);
}

TEST(ScanwellEngine, AModuleThatCannotLoadIsLoggedOnceAndLeavesItUnavailable) {
    ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", std::nullopt);
    LogCapture captured("ocr_engines.scanwell");
    std::atomic<int> imports{0};
    // The importer is handed in so that its calls can be counted. It still runs the real import,
    // which fails because the hook is unset.
    const ScanwellEngine engine([&] {
        ++imports;
        return import_scanbridge();
    });
    EXPECT_FALSE(engine.check());
    EXPECT_FALSE(engine.check());
    EXPECT_TRUE(engine.get_recognition_languages().empty());
    const OcrRequest request({i18n::LocaleInfo("en-US", "en-US")},
                             document::ImageIO(std::vector<std::uint8_t>(12, 0), 2, 2));
    // With no module the language list is merely empty, but a recognition has no result to give
    // and must throw.
    EXPECT_THROW(engine.recognize(request), RuntimeError);
    // Four calls needed the module, yet it was imported once: a failed load is remembered, and so
    // the error below is logged once as well.
    EXPECT_EQ(imports.load(), 1);
    EXPECT_EQ(captured.lines(),
              std::vector<std::string>{"error: Could not load the OCR functionality: No module "
                                       "named 'scanbridge'"});
}

TEST(ScanwellEngine, ADocumentScanChildFindsItThroughTheHookWithARecogniserPerPage) {
    // The child inherits the environment, so the variables have to be set before the process
    // starts. It builds its engine lists with the hook in place, unlike this program.
    ScopedVariable hook("LEXIVORE_TEST_FAKE_ENGINES", "scanwell");
    ScopedVariable tags("LEXIVORE_TEST_SCANWELL_LANGUAGES", "en-US");
    const auto folder = make_temp_dir("scanwell-scan");
    ScopedVariable calls("LEXIVORE_TEST_SCANWELL_LOG", (folder / "calls.log").string());
    const auto pdf = write_text_pdf({{"a"}, {"b"}, {"c"}});
    OcrOptions options;
    options.languages = {i18n::LocaleInfo("en-US", "en-US")};
    QueueProcess<ScannedPage> child(
        kScanToTextTask("scanwell",
                        {document::DocumentUri::from_filename(pdf.string()), std::nullopt},
                        (folder / "book.txt").string(), options),
        kScanToTextProcessName);
    std::size_t recognized = 0;
    for (const ScannedPage& page : child.iter_queue()) recognized += page.recognized ? 1 : 0;
    EXPECT_EQ(recognized, 3u);
    const std::string text = read_file(folder / "book.txt");
    // The comparison stops before the image size, which depends on how the page is rendered.
    EXPECT_EQ(text.find("Page 1\nScanwell read en-US "), 0u) << text;
    const auto log = lines_of(read_file(folder / "calls.log"));
    // Three pages give three recognisers, so none is kept from one page to the next.
    EXPECT_EQ(std::count(log.begin(), log.end(), "create en-US"), 3);
}

}  // namespace
}  // namespace lexivore::testing
