// The clean-view worker test program is also the worker child its tests start, so it has its own
// main, registering the HTML tasks in both.
#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/formats/html_clean.h"

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv,
                                                            &lexivore::document::formats::register_html_worker_tasks)) {
        return *code;
    }
    lexivore::document::formats::register_html_worker_tasks();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
