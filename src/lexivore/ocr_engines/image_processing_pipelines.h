// Image filters run over a request's image before recognition. A filter takes a sequence of
// images and gives a sequence, so it may split a page in two or join several into one. Filters
// are chosen by class (PipelineClass) and run sorted by their class's run order, stably.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/document/image_io.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr_engines {

using PipelineArgs = std::map<std::string, double>;

class ImageProcessingPipeline {
  public:
    ImageProcessingPipeline(std::vector<document::ImageIO> images, const OcrRequest& ocr_request,
                            PipelineArgs args = {});
    virtual ~ImageProcessingPipeline() = default;

    virtual bool should_process() const = 0;
    // The base answers the image unchanged.
    virtual document::ImageIO process_image(const document::ImageIO& image) const;
    // The base answers process_image of each image, in order.
    virtual std::vector<document::ImageIO> process();

  protected:
    std::vector<document::ImageIO> images;
    const OcrRequest& ocr_request;
    PipelineArgs args;
};

// What the program knows of a filter class without an instance.
struct ImageProcessingPipelineClass {
    std::string_view name;
    int run_order;
    // The check box text, translated where shown.
    i18n::TranslatableStr label;
    // The box's state when nothing was kept.
    bool default_enabled;
    bool debug_only;
    std::unique_ptr<ImageProcessingPipeline> (*make)(std::vector<document::ImageIO>,
                                                     const OcrRequest&, PipelineArgs);
};

template <class Filter>
PipelineClass pipeline_class() {
    static const ImageProcessingPipelineClass klass{
        Filter::name,
        Filter::run_order,
        Filter::label(),
        Filter::default_enabled,
        Filter::debug_only,
        [](std::vector<document::ImageIO> images, const OcrRequest& request,
           PipelineArgs args) -> std::unique_ptr<ImageProcessingPipeline> {
            return std::make_unique<Filter>(std::move(images), request, std::move(args));
        }};
    return &klass;
}

#define LEXIVORE_OCR_FILTER(Name, Order, Label, Default)                                \
    class Name : public ImageProcessingPipeline {                                       \
      public:                                                                           \
        using ImageProcessingPipeline::ImageProcessingPipeline;                         \
        static constexpr std::string_view name = #Name;                                 \
        static constexpr int run_order = Order;                                         \
        static constexpr bool default_enabled = Default;                                \
        static constexpr bool debug_only = false;                                       \
        static i18n::TranslatableStr label() { return Label; }                          \
        bool should_process() const override { return true; }                           \
        document::ImageIO process_image(const document::ImageIO& image) const override; \
    }

LEXIVORE_OCR_FILTER(SharpenColourProcessingPipeline, 0, wxTRANSLATE("Sharpen image"), false);
LEXIVORE_OCR_FILTER(InvertColourProcessingPipeline, 0, wxTRANSLATE("Invert colors"), false);
LEXIVORE_OCR_FILTER(DPIProcessingPipeline, 20, wxTRANSLATE("Increase image resolution"), true);
LEXIVORE_OCR_FILTER(ThresholdProcessingPipeline, 30, wxTRANSLATE("Binarization"), true);
LEXIVORE_OCR_FILTER(DeskewProcessingPipeline, 40, wxTRANSLATE("Deskewing"), false);
LEXIVORE_OCR_FILTER(BlurProcessingPipeline, 50, wxTRANSLATE("Blurring"), false);
LEXIVORE_OCR_FILTER(DilationProcessingPipeline, 60, wxTRANSLATE("Dilation"), false);
LEXIVORE_OCR_FILTER(ErosionProcessingPipeline, 70, wxTRANSLATE("Erosion"), false);

#undef LEXIVORE_OCR_FILTER

// Images narrower than this are enlarged to it.
inline constexpr int DPI_300_SIZE = 1024;

// Each image becomes its left and right halves (the right first for a right-to-left primary
// language); of an odd width the left half takes the middle column; an image one pixel wide
// is passed on whole.
class TwoInOneScanProcessingPipeline : public ImageProcessingPipeline {
  public:
    using ImageProcessingPipeline::ImageProcessingPipeline;
    static constexpr std::string_view name = "TwoInOneScanProcessingPipeline";
    static constexpr int run_order = 10;
    static constexpr bool default_enabled = false;
    static constexpr bool debug_only = false;
    static i18n::TranslatableStr label() {
        return wxTRANSLATE("Split two-in-one scans to individual pages");
    }
    bool should_process() const override { return true; }
    std::vector<document::ImageIO> process() override;
};

// All images stacked into one grayscale image as wide as the narrowest, each followed by a
// white band.
class ConcatImagesProcessingPipeline : public ImageProcessingPipeline {
  public:
    using ImageProcessingPipeline::ImageProcessingPipeline;
    static constexpr std::string_view name = "ConcatImagesProcessingPipeline";
    static constexpr int run_order = 240;
    static constexpr bool default_enabled = false;
    static constexpr bool debug_only = false;
    static constexpr int band_height = 25;
    static i18n::TranslatableStr label() { return wxTRANSLATE("Combine images"); }
    bool should_process() const override { return true; }
    std::vector<document::ImageIO> process() override;
};

// Shows each image in the desktop's image viewer and passes it on unchanged.
class DebugProcessingPipeline : public ImageProcessingPipeline {
  public:
    using ImageProcessingPipeline::ImageProcessingPipeline;
    static constexpr std::string_view name = "DebugProcessingPipeline";
    static constexpr int run_order = 250;
    static constexpr bool default_enabled = false;
    static constexpr bool debug_only = true;
    static i18n::TranslatableStr label() { return wxTRANSLATE("Debug"); }
    bool should_process() const override { return true; }
    document::ImageIO process_image(const document::ImageIO& image) const override;
};

// Every filter, in the order the options dialog lists them (the debug filter last).
const std::vector<PipelineClass>& image_processing_pipelines();
// The filter class of that name; nothing for a name no filter has.
PipelineClass find_pipeline_class(std::string_view name);

// The filters sorted by run order; equal run orders keep the order given.
std::vector<PipelineClass> order_pipelines(std::vector<PipelineClass> pipelines);

// Runs the filters over `images` in that order, as the engines do.
std::vector<document::ImageIO> run_pipelines(std::vector<document::ImageIO> images,
                                             const OcrRequest& request,
                                             const std::vector<PipelineClass>& pipelines);

}  // namespace lexivore::ocr_engines
