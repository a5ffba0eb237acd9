// Recognition by the Vivo AI gateway. The gateway takes only signed calls, and the key that signs
// them is held by the NVDA-CN signing service, where the user has an account: each call's text
// to sign goes there with the account, and the signature comes back for the headers.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/ocr_engines/base_ocr_engine.h"

namespace lexivore::ocr_engines {

using SignHeaders = std::vector<std::pair<std::string, std::string>>;

class VivoOcrEngine : public BaseOcrEngine {
  public:
    static const VivoOcrEngine& instance();
    std::string_view name() const override { return "vivo_ocr"; }
    i18n::TranslatableStr display_name() const override;
    std::string_view class_name() const override { return "VivoOcrEngine"; }
    bool check() const override { return true; }
    std::vector<EngineOption> get_engine_options() const override;
    std::vector<i18n::LocaleInfo> get_recognition_languages() const override;
    OcrResult recognize(const OcrRequest& request) const override;
};

inline constexpr std::string_view kVivoRecognitionPath = "/ocr/general_recognition";

// The text the signing service signs: method, path, canonical query, app id, timestamp and the
// three signed-header lines, joined by "\n".
std::string vivo_signed_text(std::string_view method, std::string_view path,
                             const std::map<std::string, std::string>& query,
                             std::string_view timestamp, std::string_view nonce);

// 8 characters of a-z0-9 from the system's random source.
std::string vivo_nonce();

// The five X-AI-GATEWAY-* headers, in order; asks the signing service for the signature.
SignHeaders gen_sign_headers(const std::string& user, const std::string& password,
                             std::string_view method, std::string_view path,
                             const std::map<std::string, std::string>& query);

}  // namespace lexivore::ocr_engines
