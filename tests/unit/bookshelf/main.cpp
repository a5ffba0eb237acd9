// The bookshelf test program is also the persistent worker child its pool tests start.
#include <gtest/gtest.h>

#include "lexivore/bookshelf/bookshelf_executor.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/format_registry.h"

namespace {
void register_child_tasks() {
    lexivore::document::register_document_formats();
    lexivore::bookshelf::register_bookshelf_worker_tasks();
}
}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) {
        return *code;
    }
    lexivore::document::register_document_formats();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
