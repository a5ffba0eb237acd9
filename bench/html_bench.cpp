// Throughput of the HTML pipeline: the structured parser (repair, parse, render with element
// ranges), the renderer alone on a parsed tree, and the clean view's extractor.
//
// Besides the Google Benchmark functions, two modes serve the whole-process comparison with
// other HTML-to-text programs (bench/html_peers.sh):
//   html_bench --write-corpus=FILE   writes the generated test page
//   html_bench --render-file=FILE    renders FILE and writes the text to standard output
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "lexivore/document/formats/html_clean.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_render.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace {

using namespace lexivore;

// A long page of articles: headings, paragraphs with inline markup and links, lists, tables,
// quotes, code, nested boxes and some text outside ASCII; about 15 MB.
const std::string& corpus() {
    // Built on first use from a fixed seed, so --write-corpus gives other programs the very page
    // that the benchmarks here process.
    static const std::string html = [] {
        const char* words[] = {"river", "ferry", "council", "keeper", "lighthouse", "winter", "bread", "starter",
                               "café", "naïve", "Zürich", "łódź", "the", "a", "of", "and", "with", "over",
                               "under", "every", "morning", "evening", "timetable", "passenger", "island"};
        std::mt19937 random(11);
        // Every call draws from the one shared generator, so adding or removing a draw anywhere
        // changes all of the page after it.
        const auto sentence = [&](std::string& out, int length) {
            for (int i = 0; i < length; ++i) {
                if (i) out += random() % 9 == 0 ? ", " : " ";
                const char* word = words[random() % std::size(words)];
                // Three of the twelve cases add markup, so about a quarter of the words are
                // wrapped in a link, em or b element.
                switch (random() % 12) {
                    case 0: out += "<a href=\"/page/" + std::to_string(random() % 1000) + "\">" + word + "</a>"; break;
                    case 1: out += std::string("<em>") + word + "</em>"; break;
                    case 2: out += std::string("<b>") + word + "</b>"; break;
                    default: out += word;
                }
            }
            // Leaves a space before the closing tag that follows, so the renderer meets trailing
            // white space in almost every block.
            out += ". ";
        };
        // The style element puts text into the tree that is not part of the page's visible
        // content.
        std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Corpus</title>"
                          "<style>p { margin: 0 }</style></head><body>\n<nav><ul>";
        for (int i = 0; i < 20; ++i) out += "<li><a href=\"/s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
        out += "</ul></nav>\n";
        int article = 0;
        // Tested only between articles, so the page ends with a complete article and runs slightly
        // past 15 MiB.
        while (out.size() < 15u * 1024 * 1024) {
            ++article;
            // The article number only grows, so ids stay unique over the page: a1, then a1s0, a1s1
            // and a1s2 for its sections.
            out += "<article id=\"a" + std::to_string(article) + "\"><h1>Article " + std::to_string(article) + "</h1>\n";
            for (int section = 0; section < 3; ++section) {
                out += "<section><h2 id=\"a" + std::to_string(article) + "s" + std::to_string(section) + "\">Part " +
                       std::to_string(section) + "</h2>\n";
                for (int p = 0; p < 4; ++p) {
                    out += "<div class=\"box\"><p>";
                    // Four sentences of 8 to 19 words each.
                    for (int s = 0; s < 4; ++s) sentence(out, 8 + static_cast<int>(random() % 12));
                    out += "</p></div>\n";
                }
                out += "<ul>";
                for (int li = 0; li < 4; ++li) {
                    out += "<li>";
                    sentence(out, 5);
                    out += "</li>";
                }
                out += "</ul>\n<blockquote><p>";
                sentence(out, 12);
                out += "</p></blockquote>\n";
            }
            out += "<table><caption>Figures</caption><tr><th>Name</th><th>Value</th><th>Note</th></tr>";
            for (int row = 0; row < 6; ++row) {
                out += "<tr><td>item " + std::to_string(row) + "</td><td>" + std::to_string(random() % 10000) +
                       "</td><td>";
                sentence(out, 4);
                out += "</td></tr>";
            }
            // White space counts inside pre but collapses elsewhere, and script content is not
            // shown, so every article holds both special cases.
            out += "</table>\n<pre>  code   line one\n    code line two</pre>\n<script>var x = 1;</script></article>\n";
        }
        out += "<footer><p>The end.</p></footer></body></html>\n";
        return out;
    }();
    return html;
}

void BM_StructuredHtmlParser(benchmark::State& state) {
    const std::string& html = corpus();
    std::size_t text = 0;
    for (auto _ : state) {
        // A new parser each round, so repair, parsing, rendering and the release of the result are
        // all in the time.
        const auto parser = structured_text::StructuredHtmlParser::from_string(html);
        // get_text returns UTF-32, so this counts code points: "łódź" adds 4, though it takes 7
        // bytes in the input.
        text = parser.get_text().size();
        benchmark::DoNotOptimize(parser.semantic_elements().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["chars"] = static_cast<double>(text);
}

void BM_RenderParsedTree(benchmark::State& state) {
    const std::string& html = corpus();
    // Parsed once, before the loop, and rendered again in every round. The rounds are comparable
    // only as long as render_html leaves the tree as it found it, and the tree must outlive the
    // loop.
    const auto tree = structured_text::parse_html_tree(html);
    structured_text::HtmlRenderOptions options;
    // The rules come with typed values while the options hold plain integers, hence the cast.
    // Without them the renderer would have no selectors to match and less work to do.
    for (const auto& [selector, type] : structured_text::html_annotation_rules()) {
        options.annotation_rules.emplace_back(selector, static_cast<int>(type));
    }
    for (auto _ : state) {
        // libxml2's document and node structs begin with the same fields, which is what lets a
        // document be passed where a node is expected.
        auto result = structured_text::render_html(reinterpret_cast<xmlNode*>(tree.get()), options);
        benchmark::DoNotOptimize(result.text.data());
    }
    // Counts the bytes of the HTML input, not of the rendered text, so the rates of the separate
    // stages can be set side by side.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ParseTree(benchmark::State& state) {
    const std::string& html = corpus();
    // The tree is a temporary that dies at the end of the statement, so freeing it is timed as
    // well.
    for (auto _ : state) benchmark::DoNotOptimize(structured_text::parse_html_tree(html).get());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_NormalizeHtml(benchmark::State& state) {
    const std::string& html = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(structured_text::normalize_html(html).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_CleanView(benchmark::State& state) {
    const std::string& html = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(document::formats::get_clean_html(html).html.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

int write_corpus(const char* path) {
    std::ofstream out(path, std::ios::binary);
    out << corpus();
    // When the file cannot be opened the stream is already in a failed state, the write does
    // nothing, and the result is 1.
    return out ? 0 : 1;
}

int render_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 1;
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto parser = structured_text::StructuredHtmlParser::from_string(html);
    // Converted back to UTF-8, as the parser's text is UTF-32.
    const std::string text = utils::utf32_to_utf8(parser.get_text());
    // Writes by length, so a zero character in the text would not cut the output short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace

BENCHMARK(BM_StructuredHtmlParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderParsedTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanView)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The two file modes are handled before Google Benchmark sees the arguments, because the check
    // for unrecognized ones below would reject them. The first match decides, and its result
    // becomes the exit code.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // Skips the prefix and keeps the rest: "--write-corpus=page.html" gives "page.html". With
        // nothing after the equals sign the path is empty, opening fails and the program exits
        // with 1.
        if (arg.starts_with("--write-corpus=")) return write_corpus(argv[i] + std::strlen("--write-corpus="));
        if (arg.starts_with("--render-file=")) return render_file(argv[i] + std::strlen("--render-file="));
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows, so whatever is left is a mistyped one and ends
    // the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
