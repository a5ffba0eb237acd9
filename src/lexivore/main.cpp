#include "lexivore/commandline_handler.h"
#include "lexivore/concurrency_process.h"

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv)) return *code;
    if (auto code = lexivore::handle_app_commandline_args(argc, argv)) return *code;
    return 0;
}
