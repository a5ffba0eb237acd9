/*
 * Builds a recognition request from values it takes over, and refuses one without a language.
 */
#include "lexivore/ocr_engines/ocr_records.h"

#include <utility>

#include "lexivore/errors.h"

namespace lexivore::ocr_engines {

OcrRequest::OcrRequest(std::vector<i18n::LocaleInfo> languages_, document::ImageIO image_,
                       std::vector<PipelineClass> image_processing_pipelines_,
                       std::optional<std::int64_t> cookie_, EngineOptions engine_options_)
    : languages(std::move(languages_)),
      image(std::move(image_)),
      image_processing_pipelines(std::move(image_processing_pipelines_)),
      cookie(cookie_),
      engine_options(std::move(engine_options_)) {
    // Tests the member, because the parameter has already been moved from. Throwing here means no
    // request is constructed empty, on which language() would read the front of an empty vector.
    if (languages.empty()) {
        throw ValueError(
            "At least one language should be provided for the OCR request to be valid.");
    }
}

}  // namespace lexivore::ocr_engines
