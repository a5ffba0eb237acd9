// Recognition by the system's own OCR on Windows 10 and later, through the native module
// scanbridge: every installed Windows OCR language, one language per recognition, a new native
// recogniser per call so that concurrent scans share none.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "lexivore/ocr_engines/win32/scanbridge.h"

namespace lexivore::ocr_engines::win32 {

class ScanwellEngine : public BaseOcrEngine {
  public:
    static const ScanwellEngine& instance();
    // The program has one (instance()); tests make their own over another importer.
    explicit ScanwellEngine(ScanbridgeModule::Importer importer = import_scanbridge)
        : module_(std::move(importer)) {}

    std::string_view name() const override { return "scanwell"; }
    i18n::TranslatableStr display_name() const override;
    std::string_view class_name() const override { return "ScanwellEngine"; }

    // The module loaded and the system's version begins with "10" (Windows 11's does too).
    bool check() const override;
    // One language per tag of the module, in its order, each keeping the tag as given name.
    std::vector<i18n::LocaleInfo> get_recognition_languages() const override;
    // The primary language's tag; the image goes over as RGBA. The module's failures pass on.
    OcrResult recognize(const OcrRequest& request) const override;

    // The module, imported on first use; nothing when it could not be loaded.
    std::shared_ptr<const Scanbridge> bridge() const { return module_.get(); }

  private:
    mutable ScanbridgeModule module_;
};

// Whether the engine belongs to this platform's engines: on Windows, and in test builds when
// the fake-engine hook names "scanwell". Read afresh on every call.
bool scanwell_is_platform_engine();

}  // namespace lexivore::ocr_engines::win32
