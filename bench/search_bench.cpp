// In-document search over a 1000-page PDF, as the Search menu runs it (the matching in the
// "document-search" child, one list per page streamed back): the time to the first result and
// to the last, against `pdftotext | grep` as the floor. Each figure is also printed as a ratio
// to its floor (ours / floor; the floor is the least work that finds the same text).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/platforms/process.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 1000;
constexpr int kHitEvery = 10;  // the term is on pages 10, 20, ... (1-based)

const fs::path& fixture() {
    static const fs::path path = [] {
        const fs::path file = fs::temp_directory_path() / fmt::format("lexivore-search-bench-{}.pdf", kPages);
        lexivore::testing::PdfSpec spec;
        for (int page = 1; page <= kPages; ++page) {
            std::vector<std::string> lines;
            for (int line = 0; line < 36; ++line) {
                lines.push_back(fmt::format("page {} line {} some ordinary words of a long report", page, line));
            }
            if (page % kHitEvery == 0) lines[20] = "here the needle hides among the words";
            spec.pages.push_back(lexivore::testing::pdf_lines(lines));
        }
        std::ofstream(file, std::ios::binary) << lexivore::testing::make_pdf(spec);
        return file;
    }();
    return path;
}

std::shared_ptr<lexivore::document::BaseDocument> open_fixture() {
    return lexivore::document::create_document(lexivore::document::DocumentUri::from_filename(fixture().string()));
}

// Time to the first page with a result (range(0) == 0) or to the end of the search.
void BM_Search(benchmark::State& state) {
    const bool to_the_end = state.range(0) != 0;
    auto document = open_fixture();
    std::size_t results = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto pages = document->search({.term = "needle"});
        results = 0;
        while (auto page = pages.next()) {
            results += page->size();
            if (!to_the_end && results > 0) break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: pdftotext over the pages needed, then grep over its text.
void BM_Peer_PdftotextGrep(benchmark::State& state) {
    const bool to_the_end = state.range(0) != 0;
    const std::string last_page = std::to_string(to_the_end ? kPages : kHitEvery);
    std::size_t results = 0;
    for (auto _ : state) {
        const auto text = lexivore::platforms::run_process(
            {"pdftotext", "-f", "1", "-l", last_page, fixture().string(), "-"});
        const auto found = lexivore::platforms::run_process({"grep", "-ci", "needle"}, text.stdout_bytes);
        results = std::stoul(found.stdout_bytes.empty() ? "0" : found.stdout_bytes);
    }
    state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_Peer_PdftotextGrep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void register_child_tasks() {
    lexivore::document::register_document_formats();
    lexivore::document::register_document_worker_tasks();
}

// Prints ours / floor for the first result and for the last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [what, arg] : {std::pair{"first result", "0"}, std::pair{"last result", "1"}}) {
            const std::string ours = fmt::format("BM_Search/{}/manual_time", arg);
            const std::string floor = fmt::format("BM_Peer_PdftotextGrep/{}", arg);
            if (times_.count(ours) != 0 && times_.count(floor) != 0) {
                std::printf("%s: %.1f ms, floor %.1f ms, ratio %.2f\n", what, times_[ours], times_[floor],
                            times_[ours] / times_[floor]);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (auto code = lexivore::run_worker_child_if_requested(argc, argv, &register_child_tasks)) return *code;
    lexivore::document::register_document_formats();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
