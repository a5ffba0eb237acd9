// A stand-in for the native scanbridge module, made only in test builds (elsewhere the factory
// answers nothing). Steered by variables, so that worker children behave alike:
// - LEXIVORE_TEST_SCANWELL_LANGUAGES: the tags it offers, comma-separated (none when unset);
// - LEXIVORE_TEST_SCANWELL_LOG: a file getting one line per call ("languages",
//   "create <tag>", "recognize <tag> <width>x<height> <byte count>");
// - LEXIVORE_TEST_SCANWELL_FAIL: "create" or "recognize" makes that call throw.
// Its recognised text is "Scanwell read <tag> <width>x<height>".
#pragma once

#include <memory>

#include "lexivore/ocr_engines/win32/scanbridge.h"

namespace lexivore::ocr_engines::win32 {

std::shared_ptr<const Scanbridge> make_fake_scanbridge();

}  // namespace lexivore::ocr_engines::win32
