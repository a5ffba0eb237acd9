// The start-up test program is also the process its kind tests start: a worker child prepared
// as the program's own are, or "--report-prepared-process <kind>", which prepares that kind and
// prints what it connected and registered.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lexivore/app/bootstrap.h"
#include "lexivore/concurrency/concurrency_errors.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/signals.h"

namespace {

using lexivore::ProcessKind;

// Handed to run_worker_child_if_requested as a plain function pointer, so that a worker child is
// prepared by the same call as the kinds reported below.
void prepare_worker_child() { lexivore::prepare_process(ProcessKind::WorkerChild); }

std::optional<ProcessKind> kind_named(std::string_view name) {
    if (name == "main") return ProcessKind::Main;
    if (name == "worker-child") return ProcessKind::WorkerChild;
    if (name == "local-server") return ProcessKind::LocalServer;
    if (name == "bookshelf") return ProcessKind::Bookshelf;
    return std::nullopt;
}

// "announce=<n> shutdown=<n> formats=<n> errors=<known|unknown> again=<ok> other=<refused>"
int report_prepared_process(std::string_view name) {
    const auto kind = kind_named(name);
    if (!kind) return 2;
    lexivore::prepare_process(*kind);
    // Both counts are taken after the first preparation and serve as the baseline for the repeated
    // one.
    const auto announce = lexivore::signals::reading_position_change.receiver_count();
    const auto shutdown = lexivore::signals::app_shuttingdown.receiver_count();
    std::string errors = "unknown";
    try {
        // Throws by type name. If the name is known here, the error is caught as its own type; any
        // other standard exception leaves errors at unknown.
        lexivore::throw_remote_error("DocumentIOError", "x");
    } catch (const lexivore::document::DocumentIOError&) {
        errors = "known";
    } catch (const std::exception&) {
    }
    // Preparing the same kind again must add no receiver; doubled ones would make these counts
    // differ.
    lexivore::prepare_process(*kind);
    const bool again = lexivore::signals::app_shuttingdown.receiver_count() == shutdown &&
                       lexivore::signals::reading_position_change.receiver_count() == announce;
    std::string other = "accepted";
    try {
        // Asks for a kind other than the current one: bookshelf for a main process, main for the
        // rest. A process keeps the kind it was first prepared as, so a RuntimeError is expected.
        lexivore::prepare_process(*kind == ProcessKind::Main ? ProcessKind::Bookshelf : ProcessKind::Main);
    } catch (const lexivore::RuntimeError&) {
        other = "refused";
    }
    std::printf("announce=%zu shutdown=%zu formats=%zu errors=%s again=%s other=%s\n", announce,
                shutdown, lexivore::document::document_classes().size(), errors.c_str(),
                again ? "ok" : "changed", other.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The worker check comes before GoogleTest: a process started as a worker has to do its task
    // and leave, not run the tests.
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &prepare_worker_child)) {
        return *code;
    }
    if (argc == 3 && std::strcmp(argv[1], "--report-prepared-process") == 0) {
        return report_prepared_process(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
