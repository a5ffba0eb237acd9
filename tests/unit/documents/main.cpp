// The documents test program is also the worker child that its search and export tests start.
#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/html_clean.h"

namespace {
void register_child_tasks() {
    lexivore::document::register_document_formats();
    lexivore::document::register_document_worker_tasks();
    lexivore::document::formats::register_html_worker_tasks();
}
}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) {
        return *code;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
