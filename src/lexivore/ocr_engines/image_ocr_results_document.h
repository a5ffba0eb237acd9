// The text recognised in an image file, opened in the reader as a one-off document: internal,
// virtual (never reopened from its URI, not in recents, no saved position), one page.
#pragma once

#include <memory>
#include <string>

#include "lexivore/document/base_document.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr_engines {

inline constexpr const char* kImageOcrResultsFormat = "ocr_image_recog";

class ImageOcrRegonitionResultsDocumentBase : public document::SinglePageDocument {
  public:
    static const document::FormatInfo& class_info();

    ImageOcrRegonitionResultsDocumentBase(document::DocumentUri uri, OcrResult result,
                                          std::string image_name);

    const document::FormatInfo& info() const override { return class_info(); }
    const std::u32string& get_content() override { return content_; }
    std::shared_ptr<document::Section> toc_tree() override;
    document::BookMetadata metadata() override;

  protected:
    std::string compute_language() override;

  private:
    OcrResult result_;
    std::string image_name_;
    std::u32string content_;
    std::shared_ptr<document::Section> toc_;
};

using ImageOcrRegonitionResultsDocument =
    document::VirtualDocument<ImageOcrRegonitionResultsDocumentBase>;

// The result document of an image file, read and ready to show.
std::shared_ptr<document::BaseDocument> make_image_ocr_results_document(
    const std::string& image_path, OcrResult result);

// Adds the format above after the built-in ones (every process kind that opens documents).
void register_ocr_document_formats();

}  // namespace lexivore::ocr_engines
