// What a recognition is asked (OcrRequest), what it answers (OcrResult), the choices of the
// options dialog (OcrOptions) and an engine's switchable options (EngineOption).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/image_io.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::ocr_engines {

class BaseOcrEngine;
struct ImageProcessingPipelineClass;

// A filter is named by its class, not by an instance (image_processing_pipelines.h).
using PipelineClass = const ImageProcessingPipelineClass*;
using EngineOptions = std::map<std::string, bool>;

class OcrRequest {
  public:
    // ValueError when `languages` is empty.
    OcrRequest(std::vector<i18n::LocaleInfo> languages, document::ImageIO image,
               std::vector<PipelineClass> image_processing_pipelines = {},
               std::optional<std::int64_t> cookie = std::nullopt,
               EngineOptions engine_options = {});

    // The primary language.
    const i18n::LocaleInfo& language() const { return languages.front(); }

    std::vector<i18n::LocaleInfo> languages;
    document::ImageIO image;
    std::vector<PipelineClass> image_processing_pipelines;
    // The caller's own tag, carried to the result untouched.
    std::optional<std::int64_t> cookie;
    EngineOptions engine_options;
};

struct OcrResult {
    std::string recognized_text;  // UTF-8
    OcrRequest ocr_request;

    const std::optional<std::int64_t>& cookie() const { return ocr_request.cookie; }
};

struct OcrOptions {
    // The primary language, then the secondary one when chosen.
    std::vector<i18n::LocaleInfo> languages;
    double zoom_factor = 1.0;
    bool _ipp_enabled = false;
    // In the dialog's list order; empty when enhancements are off.
    std::vector<PipelineClass> image_processing_pipelines;
    bool store_options = false;
    EngineOptions engine_options;
};

struct EngineOption {
    std::string key;
    i18n::TranslatableStr label;
    bool default_value = false;
    std::function<bool(const BaseOcrEngine&)> is_supported = [](const BaseOcrEngine&) {
        return true;
    };
};

}  // namespace lexivore::ocr_engines
