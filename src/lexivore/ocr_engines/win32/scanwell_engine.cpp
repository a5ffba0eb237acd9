/*
 * Adapts the Windows recognition module to the OCR engine interface. check(), the language list
 * and recognize() each fetch the module through bridge() and deal with null in their own way:
 * false, an empty list and an exception.
 */
#include "lexivore/ocr_engines/win32/scanwell_engine.h"

#include <algorithm>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/platforms/platform.h"
#include "lexivore/test_hooks.h"

namespace lexivore::ocr_engines::win32 {

const ScanwellEngine& ScanwellEngine::instance() {
    static const ScanwellEngine engine;
    return engine;
}

i18n::TranslatableStr ScanwellEngine::display_name() const { return wxTRANSLATE("Windows 10 OCR"); }

// "10.0.22631" passes and "6.1" does not; the module must be loaded as well.
bool ScanwellEngine::check() const {
    const auto module = bridge();
    return module != nullptr && module->windows_version().starts_with("10");
}

std::vector<i18n::LocaleInfo> ScanwellEngine::get_recognition_languages() const {
    std::vector<i18n::LocaleInfo> languages;
    const auto module = bridge();
    if (module == nullptr) return languages;
    for (const auto& tag : module->get_supported_languages()) languages.emplace_back(tag, tag);
    return languages;
}

OcrResult ScanwellEngine::recognize(const OcrRequest& request) const {
    const auto module = bridge();
    if (module == nullptr) throw RuntimeError("OCR Engine ScanwellEngine is not available.");
    const auto recognizer = module->create_recognizer(request.language().given_locale_name());
    // Kept in a named variable because the recogniser gets only a view of its bytes. The size is
    // read from the converted image, so that it fits that data.
    const document::ImageIO rgba = request.image.as_rgba();
    return OcrResult{recognizer->recognize(rgba.data, rgba.width, rgba.height), request};
}

// On Windows this holds even if the module cannot be loaded; check() answers that question.
bool scanwell_is_platform_engine() {
    if (platforms::PLATFORM == "win32") return true;
    if constexpr (test_hooks::enabled) {
        const auto fakes = test_hooks::fake_engines();
        return std::find(fakes.begin(), fakes.end(), "scanwell") != fakes.end();
    }
    return false;
}

}  // namespace lexivore::ocr_engines::win32
