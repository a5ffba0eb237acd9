// The failures of recognition; the message is what the user is shown.
#pragma once

#include "lexivore/errors.h"

namespace lexivore::ocr_engines {

LEXIVORE_DEFINE_ERROR(OcrError, LexivoreError);
// Credentials missing or rejected, or the signing service refused.
LEXIVORE_DEFINE_ERROR(OcrAuthenticationError, OcrError);
// The service was unreachable or answered with an HTTP error.
LEXIVORE_DEFINE_ERROR(OcrNetworkError, OcrError);
// The engine reported an error for this request, or its answer was unusable.
LEXIVORE_DEFINE_ERROR(OcrProcessingError, OcrError);

// Makes the family above cross from worker children as itself.
void register_ocr_error_types();

}  // namespace lexivore::ocr_engines
