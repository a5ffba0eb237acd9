/*
 * Registers the recognition errors one type at a time, so a type added to the family needs its own
 * line here.
 */
#include "lexivore/ocr_engines/ocr_errors.h"

#include "lexivore/concurrency/concurrency_errors.h"

namespace lexivore::ocr_engines {

void register_ocr_error_types() {
    register_error_type<OcrError>();
    register_error_type<OcrAuthenticationError>();
    register_error_type<OcrNetworkError>();
    register_error_type<OcrProcessingError>();
}

}  // namespace lexivore::ocr_engines
