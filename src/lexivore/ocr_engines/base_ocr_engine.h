// The contract of every recognition engine. An engine is one object of its class, never copied;
// the program keeps and hands around the engine itself (`const BaseOcrEngine*`), and a child
// process finds it again by its registered `name`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <msgpack.hpp>

#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/document/document_transfer.h"
#include "lexivore/document/image_io.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr_engines {

// One page of a document scan: its 0-based index and whether its text went to the file.
struct ScannedPage {
    std::size_t index = 0;
    bool recognized = false;
    MSGPACK_DEFINE(index, recognized);
};

class BaseOcrEngine {
  public:
    BaseOcrEngine() = default;
    BaseOcrEngine(const BaseOcrEngine&) = delete;
    BaseOcrEngine& operator=(const BaseOcrEngine&) = delete;
    virtual ~BaseOcrEngine() = default;

    // The value stored in the setting ocr.engine.
    virtual std::string_view name() const = 0;
    // Translated where shown.
    virtual i18n::TranslatableStr display_name() const = 0;
    virtual bool supports_more_than_one_recognition_language() const { return false; }
    // The class's printed form, for messages and logs.
    virtual std::string_view class_name() const = 0;

    // Whether the engine can be used here; may prepare it for this process.
    virtual bool check() const = 0;
    virtual std::vector<EngineOption> get_engine_options() const { return {}; }
    virtual std::vector<i18n::LocaleInfo> get_recognition_languages() const = 0;
    // Recognises the request's one image; the OcrError family for failures of the engine.
    virtual OcrResult recognize(const OcrRequest& request) const = 0;

    // The request's filters, then recognition of each resulting image, the texts joined by
    // "\n". The result carries the caller's request (and so its cookie).
    OcrResult preprocess_and_recognize(const OcrRequest& request) const;
    std::vector<document::ImageIO> preprocess_image(const OcrRequest& request) const;
    // The recognition languages with the user-interface language moved to the front.
    std::vector<i18n::LocaleInfo> get_sorted_languages() const;

    // Recognises every page of the document, four at a time, and yields each 0-based page
    // index in page order; a page that fails is logged and left out. The text file is written
    // once, after the last page, and not at all when the generator is closed early.
    Generator<std::size_t> scan_to_text(document::DocumentTransfer document,
                                        std::filesystem::path output_file,
                                        OcrOptions options) const;
    // The same scan, telling for each page whether it was recognised.
    Generator<ScannedPage> scan_pages(document::DocumentTransfer document,
                                      std::filesystem::path output_file, OcrOptions options) const;
};

using OcrEngineClass = const BaseOcrEngine*;

// Engines every platform has, in order.
const std::vector<OcrEngineClass>& GENERIC_OCR_ENGINES();
// Engines of this platform only (none on Linux).
const std::vector<OcrEngineClass>& PLATFORM_SPECIFIC_OCR_ENGINES();
// The generic engines, then this platform's.
const std::vector<OcrEngineClass>& OCR_ENGINES();
// Those of OCR_ENGINES whose check passed; each check runs once, on the first call.
const std::vector<OcrEngineClass>& AVAILABLE_OCR_ENGINES();

// The engine of OCR_ENGINES with that name; nothing when none has it.
OcrEngineClass find_ocr_engine(std::string_view name);

// `languages` with the first one of the language of `ui` moved to the front, the others in order.
std::vector<i18n::LocaleInfo> move_language_to_front(std::vector<i18n::LocaleInfo> languages,
                                                     const i18n::LocaleInfo& ui);

// How many pages a document scan recognises at once.
inline constexpr std::size_t kScanThreads = 4;

}  // namespace lexivore::ocr_engines
