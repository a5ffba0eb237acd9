// Each kind of process registers and connects its own, once: checked in processes of their own.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"
#include "support/test_env.h"

namespace lexivore {
namespace {

using namespace std::chrono_literals;

std::string report_of(const std::string& kind) {
    const auto result = platforms::run_process(
        {executable_path().string(), "--report-prepared-process", kind}, {}, 60s);
    EXPECT_EQ(result.returncode, 0) << kind << ": " << result.stderr_bytes;
    return result.stdout_bytes;
}

TEST(ProcessKinds, EachKindConnectsItsOwnReceiversOnce) {
    const std::size_t builtin = [] {
        document::clear_document_formats_for_testing();
        document::register_document_formats();
        return document::document_classes().size();
    }();
    struct Case {
        const char* kind;
        const char* receivers;
        std::size_t formats;  // the OCR result format joins every kind but the bookshelf
    };
    // Only the GUI announces reading positions; a worker child sends no app signals at all. The
    // third shutdown receiver ends the bookshelf's process pool.
    for (const Case c : {Case{"main", "announce=1 shutdown=3", builtin + 1},
                         Case{"worker-child", "announce=0 shutdown=0", builtin + 1},
                         Case{"local-server", "announce=0 shutdown=3", builtin + 1},
                         Case{"bookshelf", "announce=0 shutdown=3", builtin}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(report_of(c.kind), std::string(c.receivers) +
                                         " formats=" + std::to_string(c.formats) +
                                         " errors=known again=ok other=refused\n");
    }
}

TEST(ProcessKinds, AWorkerChildOfTheProgramFindsItsFormatsAndTasks) {
    const auto file = testing::write_file(testing::make_temp_dir("kinds") / "notes.txt",
                                          "first line\nthe needle\n");
    document::SearchRequest request;
    request.term = "needle";
    const document::DocumentTransfer transfer{document::DocumentUri("txt", file.string()),
                                              std::nullopt};
    QueueProcess<std::vector<document::SearchResult>> process(
        document::kDocumentSearchTask(transfer, request), document::kDocumentSearchProcessName);
    std::vector<document::SearchResult> results;
    for (auto&& page : process.iter_queue())
        results.insert(results.end(), page.begin(), page.end());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].position, 15u);
}

}  // namespace
}  // namespace lexivore
