// The whole-document scan as a worker child's task: the engine travels by name, the document
// as its transfer record, the options as values.
#pragma once

#include <cstddef>
#include <string>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_transfer.h"
#include "lexivore/document/msgpack_adaptors.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "lexivore/ocr_engines/ocr_options_msgpack.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr_engines {

inline constexpr const char* kScanToTextProcessName = "ocr-scan-to-text";

// Logs to the "WorkerProcess" files, reads the configuration without ever writing it, and runs
// the engine's scan, page by page.
Generator<ScannedPage> scan_to_text_task(std::string engine_name,
                                         document::DocumentTransfer document,
                                         std::string output_file, OcrOptions options);

inline constexpr WorkerTask<ScannedPage(std::string, document::DocumentTransfer, std::string,
                                        OcrOptions)>
    kScanToTextTask{"ocr.scan_to_text"};

// Makes the task above runnable in this process's worker children.
void register_ocr_worker_tasks();

}  // namespace lexivore::ocr_engines
