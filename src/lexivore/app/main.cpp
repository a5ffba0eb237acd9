#include "lexivore/app/bootstrap.h"
#include "lexivore/concurrency/concurrency_process.h"

namespace {
void prepare_worker_child() { lexivore::prepare_process(lexivore::ProcessKind::WorkerChild); }
}  // namespace

int main(int argc, char** argv) {
    // A worker child runs its task and never reaches the program's start-up.
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &prepare_worker_child)) {
        return *code;
    }
    return lexivore::main(argc, argv);
}
