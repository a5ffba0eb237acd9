/*
 * Settles whether this process has a recognition module: import_scanbridge() gives the fake or
 * throws, and ScanbridgeModule keeps the outcome for later callers.
 */
#include "lexivore/ocr_engines/win32/scanbridge.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/win32/fake_scanbridge.h"
#include "lexivore/test_hooks.h"

namespace lexivore::ocr_engines::win32 {

std::shared_ptr<const Scanbridge> import_scanbridge() {
    if constexpr (test_hooks::enabled) {
        const auto fakes = test_hooks::fake_engines();
        if (std::find(fakes.begin(), fakes.end(), "scanwell") != fakes.end())
            return make_fake_scanbridge();
    }
    throw RuntimeError("No module named 'scanbridge'");
}

std::shared_ptr<const Scanbridge> ScanbridgeModule::get() {
    // The exception is caught inside because call_once leaves the flag unset when one escapes, and
    // each later get() would import and log again.
    std::call_once(once_, [this] {
        try {
            module_ = importer_();
        } catch (const std::exception& error) {
            get_logger("ocr_engines.scanwell")
                ->error(fmt::format("Could not load the OCR functionality: {}", error.what()));
        }
    });
    return module_;
}

}  // namespace lexivore::ocr_engines::win32
