/*
 * Runs a whole-document scan inside a worker child. scan_to_text_task() first gives the process
 * its logging and configuration, then looks the engine up by name and yields that engine's pages
 * one at a time; register_ocr_worker_tasks() binds it to kScanToTextTask.
 */
#include "lexivore/ocr_engines/ocr_scan_task.h"

#include <mutex>
#include <utility>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"

namespace lexivore::ocr_engines {

namespace {

void prepare_scan_process() {
    // Logging is configured once per process, however many scans it runs.
    static std::once_flag logging;
    std::call_once(logging, [] { configure_logger("WorkerProcess"); });
    // The user's file belongs to the main process: a scan child only reads it.
    if (!config::conf()) config::setup_config(config::ConfigAccess::ReadOnly);
}

}  // namespace

// The arguments come by value because a coroutine runs on after the call that created it, when
// references could dangle.
Generator<ScannedPage> scan_to_text_task(std::string engine_name,
                                         document::DocumentTransfer document,
                                         std::string output_file, OcrOptions options) {
    prepare_scan_process();
    const BaseOcrEngine* engine = find_ocr_engine(engine_name);
    if (engine == nullptr) throw RuntimeError("OCR Engine " + engine_name + " is not available.");
    auto pages =
        engine->scan_pages(std::move(document), std::move(output_file), std::move(options));
    while (auto page = pages.next()) co_yield *page;
}

void register_ocr_worker_tasks() { register_worker_task(kScanToTextTask, &scan_to_text_task); }

}  // namespace lexivore::ocr_engines
