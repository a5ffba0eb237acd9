// The OCR test program is also the worker child that its document-scan tests start.
#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"

namespace {
void register_child_tasks() {
    lexivore::document::register_document_formats();
    lexivore::ocr_engines::register_ocr_error_types();
    lexivore::ocr_engines::register_ocr_worker_tasks();
}
}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) {
        return *code;
    }
    register_child_tasks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
