/*
 * Runs OCR engines over single images and whole documents, and keeps the lists of engines. A
 * document scan submits one task per page to a thread pool; each task renders its page, runs the
 * image pipelines and recognises the images they give. The generator collects the results in page
 * order, yields after each page and writes the joined text once all are done. The engine lists are
 * built once, on first use, and hold pointers to shared engine objects.
 */
#include "lexivore/ocr_engines/base_ocr_engine.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/baidu_ocr_engine.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/ocr_engines/vivo_ocr_engine.h"
#include "lexivore/ocr_engines/win32/scanwell_engine.h"
#include "lexivore/utils/files.h"

namespace lexivore::ocr_engines {

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.base_ocr_engine");
    return instance;
}

// One page of a document scan; nothing when it failed (logged here).
std::optional<OcrResult> recognize_page(const BaseOcrEngine& engine,
                                        document::BaseDocument& document, std::size_t index,
                                        const OcrOptions& options) {
    // A provisional number, so that a failure of get_page itself can still be logged; the page's
    // own number replaces it once known.
    std::size_t number = index + 1;
    try {
        auto page = document.get_page(index);
        number = page->number();
        // The page number travels as the request's cookie, and scan_pages reads it back from the
        // result for the page heading.
        OcrRequest request(options.languages, page->get_image(options.zoom_factor),
                           options.image_processing_pipelines, static_cast<std::int64_t>(number),
                           options.engine_options);
        return engine.preprocess_and_recognize(request);
    } catch (const OcrError& error) {
        // Both handlers end in an empty result, so a bad page loses its own text without stopping
        // the others.
        logger()->error("Failed to recognize page {}: {}", number, error.what());
    } catch (const std::exception& error) {
        log_exception(*logger(),
                      fmt::format("An unexpected error occurred while processing page {}.", number),
                      error);
    }
    return std::nullopt;
}

}  // namespace

// May return several images for one request; preprocess_and_recognize joins their texts.
std::vector<document::ImageIO> BaseOcrEngine::preprocess_image(const OcrRequest& request) const {
    return run_pipelines({request.image}, request, request.image_processing_pipelines);
}

OcrResult BaseOcrEngine::preprocess_and_recognize(const OcrRequest& request) const {
    std::string text;
    bool first = true;
    for (auto& image : preprocess_image(request)) {
        // The pipelines are left empty because this image has already been through them; the
        // languages and engine options are carried over.
        OcrRequest single(request.languages, std::move(image), {}, std::nullopt,
                          request.engine_options);
        // The separator depends on the flag, not on the text so far, so an image without text
        // still keeps its place: "a", "" and "b" give "a\n\nb".
        if (!first) text += '\n';
        text += recognize(single).recognized_text;
        first = false;
    }
    // Returned with the original request, not the last single one, which has no cookie; scan_pages
    // dereferences that cookie.
    return OcrResult{std::move(text), request};
}

std::vector<i18n::LocaleInfo> BaseOcrEngine::get_sorted_languages() const {
    return move_language_to_front(get_recognition_languages(), i18n::current_language());
}

// Moves the first match to the front and keeps the order of the rest: with "de" as the UI
// language, en, fr, de becomes de, en, fr. Without a match the list is unchanged.
std::vector<i18n::LocaleInfo> move_language_to_front(std::vector<i18n::LocaleInfo> languages,
                                                     const i18n::LocaleInfo& ui) {
    auto it = std::find_if(languages.begin(), languages.end(), [&](const i18n::LocaleInfo& l) {
        return l.should_be_considered_equal_to(ui);
    });
    if (it != languages.end()) std::rotate(languages.begin(), it, it + 1);
    return languages;
}

// Yields the index of failed pages too, so a caller can count progress but not tell success;
// scan_pages reports that.
Generator<std::size_t> BaseOcrEngine::scan_to_text(document::DocumentTransfer transfer,
                                                   std::filesystem::path output_file,
                                                   OcrOptions options) const {
    auto pages = scan_pages(std::move(transfer), std::move(output_file), std::move(options));
    while (auto page = pages.next()) co_yield page->index;
}

// A coroutine, so its arguments are taken by value: references could dangle once it is suspended.
// The engine itself must outlive the generator.
Generator<ScannedPage> BaseOcrEngine::scan_pages(document::DocumentTransfer transfer,
                                                 std::filesystem::path output_file,
                                                 OcrOptions options) const {
    if (!check()) {
        throw RuntimeError(fmt::format("OCR Engine {} is not available.", class_name()));
    }
    const document::DocumentCloser closer(document::create_document(transfer), true);
    document::BaseDocument& document = closer.get();
    const std::size_t page_count = document.page_count();
    std::vector<Future<std::optional<OcrResult>>> pages;
    pages.reserve(page_count);
    std::string text;
    {
        // Declared last so that it goes first: pages not started are cancelled, pages in
        // recognition finish, while the document and the futures still exist.
        ThreadPool pool(kScanThreads, "lexivore_ocr_scan");
        for (std::size_t index = 0; index < page_count; ++index) {
            // The document and options are captured by reference, which holds because they live in
            // the coroutine frame until after the pool is gone. The index is copied since the loop
            // changes it.
            pages.push_back(pool.submit([this, &document, &options, index] {
                return recognize_page(*this, document, index, options);
            }));
        }
        // Waits in page order even though pages may finish in another, so the text needs no
        // sorting; a slow page holds back the yields of those after it.
        for (std::size_t index = 0; index < page_count; ++index) {
            ScannedPage scanned;
            scanned.index = index;
            if (auto result = pages[index].get()) {
                // Page 3 with the text "Hello" adds "Page 3\nHello\n\f\n". A failed page adds
                // nothing, not even its heading, and is yielded with recognized left false.
                text += "Page ";
                text += std::to_string(*result->cookie());
                text += '\n';
                text += result->recognized_text;
                text += "\n\f\n";
                scanned.recognized = true;
            }
            co_yield scanned;
        }
    }
    // Reached only when the caller has drawn the generator to its end; an abandoned scan writes no
    // output.
    utils::write_file_atomically(output_file, text);
}

const std::vector<OcrEngineClass>& GENERIC_OCR_ENGINES() {
    static const std::vector<OcrEngineClass> engines{
        &TesseractOcrEngine::instance(), &BaiduGeneralOcrEngine::instance(),
        &BaiduAccurateOcrEngine::instance(), &VivoOcrEngine::instance()};
    return engines;
}

const std::vector<OcrEngineClass>& PLATFORM_SPECIFIC_OCR_ENGINES() {
    static const std::vector<OcrEngineClass> engines = [] {
        std::vector<OcrEngineClass> list;
        if (win32::scanwell_is_platform_engine()) {
            win32::ScanwellEngine::instance().bridge();  // the native module loads with the list
            list.push_back(&win32::ScanwellEngine::instance());
        }
        return list;
    }();
    return engines;
}

// Generic engines first, then those of the platform; find_ocr_engine searches in this order.
const std::vector<OcrEngineClass>& OCR_ENGINES() {
    static const std::vector<OcrEngineClass> engines = [] {
        std::vector<OcrEngineClass> all = GENERIC_OCR_ENGINES();
        const auto& platform = PLATFORM_SPECIFIC_OCR_ENGINES();
        all.insert(all.end(), platform.begin(), platform.end());
        return all;
    }();
    return engines;
}

// The checks run once, at the first call, so an engine that becomes usable later does not join the
// list until the program restarts. One whose check throws is logged and left out.
const std::vector<OcrEngineClass>& AVAILABLE_OCR_ENGINES() {
    static const std::vector<OcrEngineClass> engines = [] {
        std::vector<OcrEngineClass> available;
        for (OcrEngineClass engine : OCR_ENGINES()) {
            try {
                if (engine->check()) available.push_back(engine);
            } catch (const std::exception& error) {
                log_exception(*logger(), fmt::format("Failed to check {}", engine->class_name()),
                              error);
            }
        }
        return available;
    }();
    return engines;
}

// Searches all engines, not just the available ones, so the one found may still fail check(). An
// unknown name gives nullptr, which the caller has to test for.
OcrEngineClass find_ocr_engine(std::string_view name) {
    for (OcrEngineClass engine : OCR_ENGINES()) {
        if (engine->name() == name) return engine;
    }
    return nullptr;
}

}  // namespace lexivore::ocr_engines
