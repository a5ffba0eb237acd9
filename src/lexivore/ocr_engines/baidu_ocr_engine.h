// Recognition by the Baidu OCR web API with the user's own API and secret keys: a standard and an
// accurate engine over one base holding the token exchange, the request and the answer's parsing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lexivore/ocr_engines/base_ocr_engine.h"

namespace lexivore::ocr_engines {

// The given name of the accurate engine's automatic language detection.
inline constexpr std::string_view kAutoDetect = "auto_detect";

// Two-letter language code to the "language_type" field, in map order.
using BaiduLanguageMap = std::vector<std::pair<std::string, std::string>>;
const BaiduLanguageMap& BAIDU_ACCURATE_LANGUAGES();
const BaiduLanguageMap& BAIDU_STANDARD_LANGUAGES();

class _BaiduOcrBase : public BaseOcrEngine {
  public:
    bool check() const override { return true; }
    std::vector<EngineOption> get_engine_options() const override;
    std::vector<i18n::LocaleInfo> get_recognition_languages() const override;
    OcrResult recognize(const OcrRequest& request) const override;

    virtual std::string_view endpoint_path() const = 0;
    virtual const BaiduLanguageMap& language_map() const = 0;

    // The "language_type" for this primary language.
    std::string language_type(const i18n::LocaleInfo& language) const;
    // The access token for the current credentials, from the cache or a fresh exchange.
    std::string get_access_token() const;

  protected:
    virtual bool has_auto_detect() const { return false; }
};

class BaiduGeneralOcrEngine : public _BaiduOcrBase {
  public:
    static const BaiduGeneralOcrEngine& instance();
    std::string_view name() const override { return "baidu_general_ocr"; }
    i18n::TranslatableStr display_name() const override;
    std::string_view class_name() const override { return "BaiduGeneralOcrEngine"; }
    std::string_view endpoint_path() const override { return "/rest/2.0/ocr/v1/general_basic"; }
    const BaiduLanguageMap& language_map() const override { return BAIDU_STANDARD_LANGUAGES(); }
};

class BaiduAccurateOcrEngine : public _BaiduOcrBase {
  public:
    static const BaiduAccurateOcrEngine& instance();
    std::string_view name() const override { return "baidu_accurate_ocr"; }
    i18n::TranslatableStr display_name() const override;
    std::string_view class_name() const override { return "BaiduAccurateOcrEngine"; }
    std::string_view endpoint_path() const override { return "/rest/2.0/ocr/v1/accurate_basic"; }
    const BaiduLanguageMap& language_map() const override { return BAIDU_ACCURATE_LANGUAGES(); }

  protected:
    bool has_auto_detect() const override { return true; }
};

// The "Auto Detect" language: English by locale, "auto_detect" by given name.
i18n::LocaleInfo baidu_auto_detect_language();

// The text of a recognition answer: the lines of "words_result", or the paragraphs of
// "paragraphs_result" when `paragraphs` and the answer has them.
std::string parse_baidu_answer(const nlohmann::json& answer, bool paragraphs);

// Forgets the cached access token (tests; a changed key replaces it anyway).
void clear_baidu_token_cache();

}  // namespace lexivore::ocr_engines
