// PDF page text and rendering. Without arguments: Google Benchmark over generated PDFs.
// For peer comparisons (bench/pdf_peers.sh runs them under hyperfine):
//   pdf_bench --make-fixture FILE PAGES     writes a PDF of PAGES text pages
//   pdf_bench --run startup FILE            only starts (the cost of loading the program)
//   pdf_bench --run open FILE               only opens FILE (MuPDF and poppler)
//   pdf_bench --run first-text FILE         opens FILE and reads the first page's text
//   pdf_bench --run all-text FILE           opens FILE and reads every page's text
//   pdf_bench --run render FILE ZOOM PAGE   opens FILE and renders one page (1-based)
//   pdf_bench --run rss FILE                reads every page in order, prints the peak RSS in KiB
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "lexivore/document/formats/fitz_pdf_document.h"
#include "support/pdf_builder.h"

namespace {

using lexivore::document::DocumentUri;
using lexivore::document::FitzPdfDocument;

// Pages of about 45 lines of prose each, like a manual.
std::string make_fixture(int pages) {
    // The 28 words are all plain ASCII without parentheses or backslashes, the characters that
    // need escaping in a PDF string literal.
    static constexpr std::string_view kWords[] = {
        "the",   "reader", "opens",  "documents", "and",   "speaks",        "their",
        "text",  "aloud",  "with",   "care",      "while", "pages",         "turn",
        "under", "a",      "steady", "hand",      "of",    "configuration", "options",
        "for",   "every",  "format", "listed",    "in",    "this",          "manual"};
    lexivore::testing::PdfSpec spec;
    // A fixed seed makes each fixture of a given page count identical, so times from separate runs
    // compare the same text.
    unsigned seed = 1;
    for (int page = 0; page < pages; ++page) {
        // Ten pages share a chapter while the section number runs on: page index 0 gives "Chapter
        // 1 section 1", index 10 gives "Chapter 2 section 11".
        std::vector<std::string> lines{
            fmt::format("Chapter {} section {}", page / 10 + 1, page + 1)};
        for (int line = 0; line < 44; ++line) {
            std::string text;
            while (text.size() < 80) {
                // A linear congruential step; unsigned overflow wraps by definition, so it needs
                // no guard. The low bits of such a generator repeat quickly, hence the shift by 16
                // below. The first step gives 1103527590, shifted 16838, modulo 28 is 10: the word
                // "care".
                seed = seed * 1103515245 + 12345;
                text += std::string(kWords[(seed >> 16) % std::size(kWords)]) + " ";
            }
            lines.push_back(text);
        }
        std::string content;
        // The heading and 44 lines step down by 16 each, so the last line sits at 770 - 44 * 16 =
        // 66, still above the bottom edge. More lines or a larger step would soon run off the
        // page.
        double y = 770;
        for (const auto& line : lines) {
            content += lexivore::testing::pdf_text(40, y, line, 10);
            y -= 16;
        }
        spec.pages.push_back(std::move(content));
    }
    spec.info = "/Title (Benchmark manual)";
    return lexivore::testing::make_pdf(spec);
}

std::filesystem::path fixture(int pages) {
    // The page count is part of the name, so fixtures of different sizes can lie side by side.
    const auto path =
        std::filesystem::temp_directory_path() / fmt::format("lexivore-pdf-bench-{}.pdf", pages);
    // An existing file is reused across runs. After a change to make_fixture the old file must be
    // deleted, or the benchmarks go on measuring the former text. The temporary stream closes at
    // the end of the statement, so the file is complete before the path is returned.
    if (!std::filesystem::exists(path))
        std::ofstream(path, std::ios::binary) << make_fixture(pages);
    return path;
}

std::shared_ptr<FitzPdfDocument> open(const std::filesystem::path& path) {
    auto doc = std::make_shared<FitzPdfDocument>(DocumentUri("pdf", path.string()));
    doc->read();
    return doc;
}

// The fixture is made before the loop and stays out of the time; opening is inside it, because
// each iteration needs a document that has read nothing yet.
void BM_OpenAndFirstPageText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        auto doc = open(path);
        benchmark::DoNotOptimize(doc->get_page(0)->get_text());
    }
}
BENCHMARK(BM_OpenAndFirstPageText)->Unit(benchmark::kMillisecond);

void BM_AllPagesText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        auto doc = open(path);
        // Reopening for every pass keeps anything the document object remembers about its pages
        // from serving the next iteration.
        for (std::size_t i = 0; i < doc->page_count(); ++i)
            benchmark::DoNotOptimize(doc->get_page(i)->get_text());
    }
}
BENCHMARK(BM_AllPagesText)->Unit(benchmark::kMillisecond);

void BM_RenderPage(benchmark::State& state) {
    // Opened once, outside the timed loop: only fetching the page and rendering it are measured
    // here.
    const auto doc = open(fixture(1000));
    const double zoom = static_cast<double>(state.range(0));
    std::size_t page = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc->get_page(page)->get_image(zoom));
        // Moves on to another page each time and wraps after the last, so the result doesn't rest
        // on rendering one page over and over.
        page = (page + 1) % doc->page_count();
    }
}
// The argument is the zoom factor; zoom 2 doubles both sides, which makes four times the pixels of
// zoom 1.
BENCHMARK(BM_RenderPage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The peers in the same process, so that start-up costs stay out of the ratios: MuPDF's text
// device (what "mutool draw -F txt" runs) and poppler's text output (what pdftotext runs).
struct MupdfDocument {
    lexivore::document::FitzHandle handle;
    explicit MupdfDocument(const std::filesystem::path& path) {
        // Kept in a local so that the C string handed to MuPDF stays valid for the whole call.
        const std::string name = path.string();
        handle.document = lexivore::document::fitz_call(
            handle.ctx(), [&](fz_context* c) { return fz_open_document(c, name.c_str()); });
    }
    std::size_t text_of(int page) {
        // Extracts the structured text of a 0-based page and counts its characters by walking
        // blocks, lines and characters. The count gives the caller a value to keep, and no string
        // is built.
        return lexivore::document::fitz_call(handle.ctx(), [&](fz_context* c) {
            fz_stext_page* text =
                fz_new_stext_page_from_page_number(c, handle.document, page, nullptr);
            std::size_t chars = 0;
            for (fz_stext_block* b = text->first_block; b; b = b->next) {
                // The block's data is a union: u.t holds lines only for text blocks, so other
                // kinds must be skipped before it is read.
                if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                    for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) ++chars;
                }
            }
            // The characters belong to this page object, so it can be dropped only after the count
            // is finished.
            fz_drop_stext_page(c, text);
            return chars;
        });
    }
    int pages() {
        return lexivore::document::fitz_call(
            handle.ctx(), [&](fz_context* c) { return fz_count_pages(c, handle.document); });
    }
};

// Mirrors BM_OpenAndFirstPageText: same fixture, with the opening inside the loop, so the two
// times can be divided.
void BM_Peer_MupdfFirstPageText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        MupdfDocument doc(path);
        benchmark::DoNotOptimize(doc.text_of(0));
    }
}
BENCHMARK(BM_Peer_MupdfFirstPageText)->Unit(benchmark::kMillisecond);

void BM_Peer_MupdfAllPagesText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        MupdfDocument doc(path);
        for (int i = 0, n = doc.pages(); i < n; ++i) benchmark::DoNotOptimize(doc.text_of(i));
    }
}
BENCHMARK(BM_Peer_MupdfAllPagesText)->Unit(benchmark::kMillisecond);

void BM_Peer_PopplerFirstPageText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
        // Both poppler calls return objects the caller owns. The page is declared after the
        // document and is therefore destroyed before it.
        std::unique_ptr<poppler::page> page(doc->create_page(0));
        benchmark::DoNotOptimize(
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    }
}
BENCHMARK(BM_Peer_PopplerFirstPageText)->Unit(benchmark::kMillisecond);

void BM_Peer_PopplerAllPagesText(benchmark::State& state) {
    const auto path = fixture(1000);
    for (auto _ : state) {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
        for (int i = 0, n = doc->pages(); i < n; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            benchmark::DoNotOptimize(
                page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        }
    }
}
BENCHMARK(BM_Peer_PopplerAllPagesText)->Unit(benchmark::kMillisecond);

void BM_Peer_MupdfRenderPage(benchmark::State& state) {
    MupdfDocument doc(fixture(1000));
    const auto zoom = static_cast<float>(state.range(0));
    int page = 0;
    const int pages = doc.pages();
    // As in BM_RenderPage, the document is opened outside the loop and the pages take turns.
    for (auto _ : state) {
        lexivore::document::fitz_call(doc.handle.ctx(), [&](fz_context* c) {
            // The last argument 0 asks for a pixmap without an alpha channel. Its release is part
            // of the timed work.
            fz_pixmap* pixmap = fz_new_pixmap_from_page_number(
                c, doc.handle.document, page, fz_scale(zoom, zoom), fz_device_rgb(c), 0);
            fz_drop_pixmap(c, pixmap);
        });
        page = (page + 1) % pages;
    }
}
BENCHMARK(BM_Peer_MupdfRenderPage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A high-water mark for the whole process, which never falls again; Linux reports it in KiB. It
// covers start-up and opening as well as the reading.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs one command and returns its exit status: 0 when it produced something, 1 when the result
// was empty, and -1 for arguments it doesn't understand, which main turns into the usage message.
int run(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "--make-fixture") {
        // PAGES may be left out; 1000 is then used, the same size as the benchmarks' fixture.
        std::ofstream(args[1], std::ios::binary)
            << make_fixture(args.size() > 2 ? std::stoi(args[2]) : 1000);
        return 0;
    }
    if (args.size() < 3 || args[0] != "--run") return -1;
    const std::string& mode = args[1];
    // Returns before the document is opened, though a FILE argument is still required by the check
    // above.
    if (mode == "startup") return 0;
    auto doc = open(args[2]);
    std::size_t characters = 0;
    if (mode == "open") {
        // The page count stands in for characters, so a document with no pages ends with status 1.
        characters = doc->page_count();
    } else if (mode == "first-text") {
        characters = doc->get_page(0)->get_text().size();
    } else if (mode == "all-text" || mode == "rss") {
        // Through the page-content memo, as the reader pages.
        for (std::size_t i = 0; i < doc->page_count(); ++i)
            characters += doc->get_page_content(i).size();
        if (mode == "rss")
            std::printf("peak RSS after %zu pages: %ld KiB\n", doc->page_count(), peak_rss_kib());
    } else if (mode == "render" && args.size() >= 5) {
        // The page number is 1-based on the command line and 0-based in the document: "render FILE
        // 2 1" renders page index 0 at zoom 2.
        const auto image = doc->get_page(std::stoul(args[4]) - 1)->get_image(std::stod(args[3]));
        characters = image.data.size();
    } else {
        return -1;
    }
    // Every mode that opens the file feeds this value, so the work has a visible result and an
    // empty one shows up as a failing exit status.
    return characters > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Options starting with "--benchmark" belong to Google Benchmark, as does a run without
    // arguments; any other "--" option goes to run(). So "--benchmark_filter=Render" selects
    // benchmarks, while "--help" prints the usage line and exits with 2.
    if (argc > 1 && std::string_view(argv[1]).starts_with("--") &&
        !std::string_view(argv[1]).starts_with("--benchmark")) {
        // The program name is dropped, so args[0] is the command itself.
        const int result = run(std::vector<std::string>(argv + 1, argv + argc));
        if (result < 0) std::fprintf(stderr, "usage: see the head of pdf_bench.cpp\n");
        return result < 0 ? 2 : result;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
