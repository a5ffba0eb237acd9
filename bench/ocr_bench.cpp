// OCR: each image filter on an A4 page at 300 dpi, and one page recognised through the engine
// against the tesseract program alone on the same image (the floor: the engine adds the PNG
// encoding, the pipe and the process start it shares with the program).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/platforms/process.h"

namespace {

using lexivore::document::ImageIO;
using namespace lexivore::ocr_engines;

// A4 at 300 dpi with lines of text, slightly turned, like a scanned page.
ImageIO a4_page() {
    cv::Mat page(3508, 2480, CV_8UC3, cv::Scalar::all(255));
    for (int line = 0; line < 60; ++line) {
        cv::putText(page, "The quick brown fox jumps over the lazy dog again and again",
                    cv::Point(150, 200 + line * 52), cv::FONT_HERSHEY_SIMPLEX, 1.4,
                    cv::Scalar::all(0), 3);
    }
    cv::Mat turned;
    cv::warpAffine(page, turned, cv::getRotationMatrix2D(cv::Point2f(1240, 1754), 2, 1),
                   page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return ImageIO::from_mat(turned);
}

const ImageIO& page() {
    static const ImageIO image = a4_page();
    return image;
}

void BM_Filter(benchmark::State& state) {
    const PipelineClass klass =
        image_processing_pipelines().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(std::string(klass->name));
    if (klass == pipeline_class<DeskewProcessingPipeline>() &&
        !TesseractOcrEngine::instance().check()) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const OcrRequest request({lexivore::i18n::LocaleInfo("en")}, page());
    for (auto _ : state) {
        auto filter = klass->make({page()}, request, {});
        try {
            benchmark::DoNotOptimize(filter->process());
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
}
// Every filter but the debug one, which opens a viewer.
BENCHMARK(BM_Filter)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

void BM_RecognizeThroughTheEngine(benchmark::State& state) {
    if (!TesseractOcrEngine::instance().check()) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const OcrRequest request({lexivore::i18n::LocaleInfo::from_three_letter_code("eng")}, page());
    for (auto _ : state)
        benchmark::DoNotOptimize(TesseractOcrEngine::instance().recognize(request));
}
BENCHMARK(BM_RecognizeThroughTheEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TesseractProgramAlone(benchmark::State& state) {
    if (!TesseractOcrEngine::instance().check()) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const std::string png = page().as_bytes("PNG");
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/lexivore-ocr-bench.png";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(lexivore::platforms::run_process(
            {"tesseract", file, "stdout", "--tessdata-dir", get_tessdata().string(), "-l", "eng"}));
    }
    std::remove(file.c_str());
}
BENCHMARK(BM_TesseractProgramAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
