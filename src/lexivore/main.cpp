/*
 * Starts the program either as a worker child, which is given the document formats and tasks to
 * register, or as the application. The worker check comes first, so application arguments are not
 * handled in a child.
 */
#include "lexivore/commandline_handler.h"
#include "lexivore/concurrency_process.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"

namespace {
// What a worker child of this program can run.
void register_worker_tasks() {
    lexivore::document::register_document_formats();
    lexivore::document::register_document_worker_tasks();
}
}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_worker_tasks)) {
        return *code;
    }
    if (auto code = lexivore::handle_app_commandline_args(argc, argv)) return *code;
    return 0;
}
