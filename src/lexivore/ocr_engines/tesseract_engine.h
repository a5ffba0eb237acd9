// Recognition by Debian's Tesseract program, run once per image with the image as PNG on its
// standard input. Its models are read from the managed folder in the data folder, which check()
// seeds with links to the installed models, so that models added there sit beside them.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/ocr_engines/base_ocr_engine.h"

namespace lexivore::ocr_engines {

class TesseractOcrEngine : public BaseOcrEngine {
  public:
    static const TesseractOcrEngine& instance();

    std::string_view name() const override { return "tesseract_ocr"; }
    i18n::TranslatableStr display_name() const override;
    bool supports_more_than_one_recognition_language() const override { return true; }
    std::string_view class_name() const override { return "TesseractOcrEngine"; }

    // Finds the program on PATH, seeds the model folder and points this process at both.
    bool check() const override;
    // The installed models, read afresh each time; "osd" is not a language.
    std::vector<i18n::LocaleInfo> get_recognition_languages() const override;
    // The languages' Tesseract codes joined with "+" in request order.
    OcrResult recognize(const OcrRequest& request) const override;

    // Orientation detection: the clockwise turn (0, 90, 180, 270) its report names. Runs
    // check() first when this process has not. OcrProcessingError when it cannot decide.
    static int detect_orientation(const document::ImageIO& image);

    // How long one run may take before it is killed (tests shorten it).
    static void set_timeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds timeout();
};

// data_path()/"tesseract_ocr_<arch>", absolute.
std::filesystem::path get_tesseract_path();
// The managed model folder.
std::filesystem::path get_tessdata();
std::filesystem::path get_language_path(std::string_view lang_code);
// "5.3.0"; RuntimeError "Could not find tesseract executable" when the program is not there.
std::string get_tesseract_version();
bool is_tesseract_available();

// The release components (at most four) of the first line of `tesseract --version`.
std::string parse_tesseract_version(std::string_view output);
// The language string Tesseract is given for these languages.
std::string tesseract_language_string(const std::vector<i18n::LocaleInfo>& languages);

}  // namespace lexivore::ocr_engines
