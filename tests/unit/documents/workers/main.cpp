// The worker test program of the documents is also the worker child its tests start, so it has
// its own main, registering the same formats and tasks in both.
#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/html_clean.h"
#include "unit/documents/fake_documents.h"

namespace {
// As a program would: the built-ins, a format of its own, and the built-ins asked for again
// by a second registration path.
void register_formats_and_tasks() {
    lexivore::document::register_document_formats();
    lexivore::document::register_document_format(lexivore::testing::FakeTextDocument::class_info());
    lexivore::document::register_document_formats();
    lexivore::document::register_document_worker_tasks();
    lexivore::document::formats::register_html_worker_tasks();
}
}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_formats_and_tasks)) {
        return *code;
    }
    register_formats_and_tasks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
