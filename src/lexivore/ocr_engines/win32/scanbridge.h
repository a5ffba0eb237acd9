// What the Windows OCR engine uses of the native module scanbridge, which reaches the system's
// own text recognition: the installed OCR languages as BCP-47 tags, and a recogniser for one of
// them fed RGBA pixels. The module lies outside the program and no native one ships with this
// build, so importing it fails, except in test builds where the fake-engine hook puts a fake in
// its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lexivore::ocr_engines::win32 {

class ScanbridgeRecognizer {
  public:
    virtual ~ScanbridgeRecognizer() = default;
    // `rgba`: 4 bytes per pixel, rows top to bottom with no gap between them.
    virtual std::string recognize(std::span<const std::uint8_t> rgba, int width, int height) = 0;
};

class Scanbridge {
  public:
    virtual ~Scanbridge() = default;
    // One tag ("en-US") per OCR language installed in the system.
    virtual std::vector<std::string> get_supported_languages() const = 0;
    // A new recogniser for one tag of get_supported_languages; throws when it cannot be made.
    virtual std::unique_ptr<ScanbridgeRecognizer> create_recognizer(
        const std::string& tag) const = 0;
    // The version string of the system it runs on ("10.0.22631").
    virtual std::string windows_version() const = 0;
};

// Imports the module afresh; RuntimeError with the reason when it cannot be loaded.
std::shared_ptr<const Scanbridge> import_scanbridge();

// The module as this process holds it: imported on first use only; a failure is logged once as
// "Could not load the OCR functionality: {e}" and leaves nothing from then on.
class ScanbridgeModule {
  public:
    using Importer = std::function<std::shared_ptr<const Scanbridge>()>;
    explicit ScanbridgeModule(Importer importer = import_scanbridge)
        : importer_(std::move(importer)) {}
    std::shared_ptr<const Scanbridge> get();

  private:
    Importer importer_;
    std::once_flag once_;
    std::shared_ptr<const Scanbridge> module_;
};

}  // namespace lexivore::ocr_engines::win32
