// The engine contract: requests, the filter-then-recognise flow, language order, the options
// record across processes, the engine tables and language naming.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "lexivore/errors.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_languages.h"
#include "lexivore/ocr_engines/ocr_options_msgpack.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "ocr_fixtures.h"

namespace lexivore::testing {
namespace {

using document::ImageIO;
using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

// Checks the contract between OCR requests, engines and the option records passed around them,
// mostly without running a real recogniser. A scriptable engine from the fixtures stands behind
// the tests of filtering, joining and errors, so each can see the exact request the engine
// receives. The rest compare plain values: language order and naming, a serialised options record
// read back, the engine tables, and version strings parsed from sample output.
ImageIO blank(int width = 10, int height = 10) {
    return ImageIO(std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3), 255),
                   width, height);
}

TEST(OcrRequest, NeedsALanguageAndNamesTheFirstPrimary) {
    // The exception is caught by hand because the text of the message is checked as well as its
    // type.
    try {
        OcrRequest request({}, blank());
        FAIL() << "an empty language list was accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(),
                     "At least one language should be provided for the OCR request to be valid.");
    }
    // Arabic is listed before English, so the result shows that the first entry counts.
    const OcrRequest request({LocaleInfo("ar"), LocaleInfo("en")}, blank());
    EXPECT_EQ(request.language().language(), "ar");
}

TEST(PreprocessAndRecognize, EachFilteredImageIsRecognisedAndJoinedUnderTheCallersCookie) {
    FakeOcrEngine engine;
    // These checks run for each image handed to the engine. The inner request has no filters left,
    // so nothing is filtered twice, and no cookie, while the engine options are passed on
    // unchanged.
    engine.on_recognize = [](const OcrRequest& request) {
        EXPECT_TRUE(request.image_processing_pipelines.empty());
        EXPECT_FALSE(request.cookie.has_value());
        EXPECT_EQ(request.engine_options.at("flag"), true);
        return "w" + std::to_string(request.image.width);
    };
    // A width of 9 splits into 5 and 4, and the engine answers with the width it sees, so the
    // joined text is w5, a line break, then w4.
    const OcrRequest split({LocaleInfo("en")}, blank(9, 4),
                           {pipeline_class<TwoInOneScanProcessingPipeline>()}, 7, {{"flag", true}});
    const auto result = engine.preprocess_and_recognize(split);
    EXPECT_EQ(result.recognized_text, "w5\nw4");
    // The engine saw no cookie, so this 7 must have been put back from the outer request.
    EXPECT_EQ(result.cookie(), 7);
    EXPECT_EQ(engine.calls, 2);

    // Without filters the image reaches the engine whole, and the checks in on_recognize still
    // apply to that request.
    const OcrRequest plain({LocaleInfo("en")}, blank(9, 4), {}, std::nullopt, {{"flag", true}});
    EXPECT_EQ(engine.preprocess_and_recognize(plain).recognized_text, "w9");
}

TEST(PreprocessAndRecognize, EngineErrorsReachTheCaller) {
    FakeOcrEngine engine;
    // The return type is written out because a body that only throws would be deduced as void,
    // which the std::string callback type does not accept.
    engine.on_recognize = [](const OcrRequest&) -> std::string {
        throw OcrNetworkError("unreachable");
    };
    EXPECT_THROW(engine.preprocess_and_recognize(OcrRequest({LocaleInfo("en")}, blank())),
                 OcrNetworkError);
}

TEST(SortedLanguages, TheInterfaceLanguageComesFirst) {
    struct Case {
        const char* ui;
        std::vector<const char*> offered;
        std::vector<const char*> sorted;
    };
    // In the third case the interface language en matches en_GB although the regions differ. Only
    // that first match moves; fr and en_US keep their order. With no match the list stays as
    // offered.
    const std::vector<Case> cases{
        {"de", {"en", "de", "fr"}, {"de", "en", "fr"}},
        {"de", {"en", "fr"}, {"en", "fr"}},
        {"en", {"fr", "en_GB", "en_US"}, {"en_GB", "fr", "en_US"}},
        {"de", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<LocaleInfo> offered;
        for (const char* id : c.offered) offered.emplace_back(id);
        std::vector<std::string> got;
        for (const auto& l : move_language_to_front(offered, LocaleInfo(c.ui)))
            got.push_back(l.identifier());
        // The expected names are turned into strings first, so the comparison is by text and not
        // by pointer.
        EXPECT_EQ(got, std::vector<std::string>(c.sorted.begin(), c.sorted.end())) << c.ui;
    }
    // The engine's list follows the interface language (English here).
    FakeOcrEngine engine;
    // English is listed second on purpose, so it can be at the front only after sorting.
    engine.languages = {LocaleInfo("fr"), LocaleInfo("en")};
    EXPECT_EQ(engine.get_sorted_languages().front().identifier(), "en");
}

TEST(OcrOptionsRecord, CrossesAProcessBoundaryWhole) {
    OcrOptions options;
    // The three-letter code has to survive packing, because the two Chinese codes compare equal as
    // locales and only the given name tells them apart.
    options.languages = {LocaleInfo::from_three_letter_code("chi_tra"), LocaleInfo("en")};
    options.zoom_factor = 3;
    options._ipp_enabled = true;
    options.image_processing_pipelines = {pipeline_class<DPIProcessingPipeline>(),
                                          pipeline_class<DeskewProcessingPipeline>()};
    options.store_options = true;
    options.engine_options = {{"detect_direction", true}};
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, options);
    // The unpacked object refers to memory held by the temporary handle, so it must be converted
    // to OcrOptions within this same statement.
    const auto back = msgpack::unpack(buffer.data(), buffer.size()).get().as<OcrOptions>();
    ASSERT_EQ(back.languages.size(), 2u);
    EXPECT_EQ(back.languages[0].given_locale_name(), "chi_tra");
    EXPECT_EQ(back.zoom_factor, 3);
    EXPECT_TRUE(back._ipp_enabled);
    // Filter classes are compared as pointers, so the names in the record must resolve to the very
    // same class objects again.
    EXPECT_EQ(back.image_processing_pipelines, options.image_processing_pipelines);
    EXPECT_TRUE(back.store_options);
    EXPECT_EQ(back.engine_options, options.engine_options);
}

TEST(OcrEngineTables, TesseractLeadsAndThePlatformAddsNothing) {
    EXPECT_TRUE(PLATFORM_SPECIFIC_OCR_ENGINES().empty());
    ASSERT_FALSE(OCR_ENGINES().empty());
    EXPECT_EQ(OCR_ENGINES().front(), &TesseractOcrEngine::instance());
    EXPECT_EQ(find_ocr_engine("tesseract_ocr"), &TesseractOcrEngine::instance());
    EXPECT_EQ(find_ocr_engine("nope"), nullptr);
    // Comparing addresses shows that repeated calls return one table, not a new one each time.
    EXPECT_EQ(&AVAILABLE_OCR_ENGINES(), &AVAILABLE_OCR_ENGINES());
    const auto& engine = TesseractOcrEngine::instance();
    EXPECT_EQ(engine.display_name(), "Tesseract OCR Engine");
    EXPECT_TRUE(engine.supports_more_than_one_recognition_language());
    EXPECT_TRUE(engine.get_engine_options().empty());
}

TEST(OcrLanguages, CodesOfOneLocaleAreToldApart) {
    const std::vector<LocaleInfo> languages{LocaleInfo::from_three_letter_code("chi_sim"),
                                            LocaleInfo::from_three_letter_code("chi_tra"),
                                            LocaleInfo::from_three_letter_code("eng")};
    // This is the premise of the test: as locales the two Chinese entries are equal, so a plain
    // comparison cannot separate them.
    ASSERT_TRUE(languages[0] == languages[1]);
    EXPECT_NE(language_description(languages[0], languages),
              language_description(languages[1], languages));
    EXPECT_NE(language_description(languages[1], languages).find("(chi_tra)"), std::string::npos);
    // No other entry shares the English locale, so its description gets no added code.
    EXPECT_EQ(language_description(languages[2], languages), languages[2].description());
    // Index 0 is an equal locale, yet index 1 is returned, so an exact code wins over the first
    // equal entry. A locale without such a code, like en, still finds eng by equality.
    EXPECT_EQ(find_language(languages, LocaleInfo::from_three_letter_code("chi_tra")), 1u);
    EXPECT_EQ(find_language(languages, LocaleInfo("en")), 2u);
    EXPECT_FALSE(find_language(languages, LocaleInfo("fr")).has_value());
}

TEST(TesseractVersion, ReleaseComponentsOfTheFirstLine) {
    struct Case {
        const char* output;
        const char* version;
    };
    // Only the numbers of the first line count. A leading v is skipped, a suffix such as -rc2 ends
    // the version, and at most four components are kept, so 5.3.0.1.7 gives 5.3.0.1.
    for (const Case c : {Case{"tesseract 5.3.0\n leptonica-1.82.0\n", "5.3.0"},
                         Case{"tesseract 4.1.1-rc2-21-gf4ef\n", "4.1.1"},
                         Case{"tesseract v5.3.0.20221222\n", "5.3.0.20221222"},
                         Case{"tesseract\n", ""}, Case{"tesseract 5.3.0.1.7\n", "5.3.0.1"}}) {
        // An empty expected version marks output that has no number at all, which must throw.
        if (*c.version == '\0') {
            EXPECT_THROW(parse_tesseract_version(c.output), RuntimeError) << c.output;
        } else {
            EXPECT_EQ(parse_tesseract_version(c.output), c.version) << c.output;
        }
    }
    // The codes are joined with a plus sign in the order given.
    EXPECT_EQ(tesseract_language_string({LocaleInfo::from_three_letter_code("ara"),
                                         LocaleInfo::from_three_letter_code("eng")}),
              "ara+eng");
}

}  // namespace
}  // namespace lexivore::testing
