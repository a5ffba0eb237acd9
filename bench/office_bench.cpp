// Opening a large Word document (conversion, then the HTML read) against pandoc's own DOCX
// reader writing plain text. Compare the two times as a ratio from one run.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lexivore/document/formats/docx.h"
#include "lexivore/document/formats/docx_to_html.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"

namespace {

using namespace lexivore;
namespace fs = std::filesystem;

fs::path work_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "lexivore-office-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

// About 600 sections of headings, paragraphs with inline markup and links, lists, tables and
// notes, written to DOCX by pandoc once.
const fs::path& large_docx() {
    static const fs::path path = [] {
        std::string markdown = "---\ntitle: Benchmark Book\nauthor: Bench\n---\n\n";
        for (int i = 0; i < 600; ++i) {
            markdown += "# Chapter " + std::to_string(i) + "\n\n";
            for (int p = 0; p < 4; ++p) {
                markdown += "A paragraph with **bold**, *italic* and a [link](https://example.com/" + std::to_string(i) +
                            ") about the reader opening a long book and listening to every page of it while the rain "
                            "falls quietly over the town.[^n" + std::to_string(i) + "_" + std::to_string(p) + "]\n\n";
                markdown += "[^n" + std::to_string(i) + "_" + std::to_string(p) + "]: A note on paragraph " +
                            std::to_string(p) + ".\n\n";
            }
            markdown += "- first item\n- second item\n    - nested item\n\n1. one\n2. two\n\n";
            markdown += "| Name | Value | Other |\n|---|---|---|\n| alpha | 1 | x |\n| beta | 2 | y |\n\n";
        }
        const fs::path source = work_folder() / "large.md";
        std::ofstream(source) << markdown;
        const fs::path target = work_folder() / "large.docx";
        const auto result = platforms::run_process({"pandoc", source.string(), "-o", target.string()});
        if (result.returncode != 0) {
            std::fprintf(stderr, "pandoc could not write the benchmark document\n");
            std::exit(1);
        }
        return target;
    }();
    return path;
}

// Every iteration converts: the HTML cache is emptied first.
void BM_WordDocumentOpenUncached(benchmark::State& state) {
    const fs::path path = large_docx();
    std::size_t characters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(home_data_path(".docx_to_html"));
        state.ResumeTiming();
        auto document = std::make_shared<document::formats::WordDocument>(document::DocumentUri("docx", path.string()));
        document->read();
        characters = document->get_content().size();
        benchmark::DoNotOptimize(characters);
    }
    state.counters["chars"] = static_cast<double>(characters);
    state.counters["docx_bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_WordDocumentOpenUncached)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The second and later opens: the HTML comes from the cache.
void BM_WordDocumentOpenCached(benchmark::State& state) {
    const fs::path path = large_docx();
    for (auto _ : state) {
        auto document = std::make_shared<document::formats::WordDocument>(document::DocumentUri("docx", path.string()));
        document->read();
        benchmark::DoNotOptimize(document->get_content().size());
    }
}
BENCHMARK(BM_WordDocumentOpenCached)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The DOCX-to-HTML conversion alone.
void BM_DocxToHtml(benchmark::State& state) {
    const fs::path path = large_docx();
    for (auto _ : state) {
        auto archive = document::ZipArchive::open_file(path);
        benchmark::DoNotOptimize(document::formats::convert_docx_to_html(archive).size());
    }
}
BENCHMARK(BM_DocxToHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Finishing the converted HTML (parse, drop images and styles, head with title and author).
void BM_MakeProperHtml(benchmark::State& state) {
    auto archive = document::ZipArchive::open_file(large_docx());
    const std::string converted = document::formats::convert_docx_to_html(archive);
    for (auto _ : state) {
        benchmark::DoNotOptimize(document::formats::WordDocument::make_proper_html(converted, {}, "large.docx").size());
    }
}
BENCHMARK(BM_MakeProperHtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: a whole pandoc process reading the DOCX and writing plain text.
void BM_PandocDocxToPlain(benchmark::State& state) {
    const fs::path path = large_docx();
    for (auto _ : state) {
        const auto result = platforms::run_process({"pandoc", "-f", "docx", "-t", "plain", path.string()});
        if (result.returncode != 0) state.SkipWithError("pandoc failed");
        benchmark::DoNotOptimize(result.stdout_bytes.size());
    }
}
BENCHMARK(BM_PandocDocxToPlain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the HTML cache goes to a folder of this run, not the user's.
    ::setenv("LEXIVORE_TEST_DATA_DIR", (work_folder() / "data").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(work_folder(), ignored);
    return 0;
}
