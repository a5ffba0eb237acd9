/*
 * Wraps the text of a finished recognition as a single-page document, so that the reader can show
 * it like any other. The factory function builds the document from the image path and the result,
 * reads it and hands it over ready. Opening by URI is refused, because the text exists only in the
 * result passed to the constructor.
 */
#include "lexivore/ocr_engines/image_ocr_results_document.h"

#include <filesystem>

#include "lexivore/document/errors.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/utils/text.h"

namespace lexivore::ocr_engines {

using namespace lexivore::document;

const FormatInfo& ImageOcrRegonitionResultsDocumentBase::class_info() {
    static const FormatInfo info = [] {
        FormatInfo i;
        i.format = kImageOcrResultsFormat;
        i.name = wxTRANSLATE("Image Recognition Results");
        i.capabilities = DocumentCapability::SINGLE_PAGE | DocumentCapability::LINKS |
                         DocumentCapability::STRUCTURED_NAVIGATION;
        i.is_internal = true;
        // Made from a recognition, never from its URI alone.
        i.factory = [](const DocumentUri& uri) -> std::shared_ptr<BaseDocument> {
            throw DocumentIOError("A recognition result cannot be reopened: " + uri.path);
        };
        return i;
    }();
    return info;
}

// The content is decoded from the member result_, not from the moved-out parameter, which relies
// on result_ being declared before content_ in the class.
ImageOcrRegonitionResultsDocumentBase::ImageOcrRegonitionResultsDocumentBase(DocumentUri uri,
                                                                             OcrResult result,
                                                                             std::string image_name)
    : SinglePageDocument(std::move(uri)),
      result_(std::move(result)),
      image_name_(std::move(image_name)),
      content_(utils::utf8_to_utf32(result_.recognized_text)) {}

// Built on the first call and kept. The one section spans the whole text, counted in UTF-32 units:
// 120 characters give the range 0 to 120.
std::shared_ptr<Section> ImageOcrRegonitionResultsDocumentBase::toc_tree() {
    if (!toc_) {
        toc_ = Section::create(
            "", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, content_.size())});
    }
    return toc_;
}

BookMetadata ImageOcrRegonitionResultsDocumentBase::metadata() {
    return BookMetadata{.title = i18n::fill_placeholders(_("Recognition Result: {image_name}"),
                                                         fmt::arg("image_name", image_name_))};
}

// The language is the one the recognition was asked for; the text itself is not examined.
std::string ImageOcrRegonitionResultsDocumentBase::compute_language() {
    return result_.ocr_request.language().identifier();
}

std::shared_ptr<BaseDocument> make_image_ocr_results_document(const std::string& image_path,
                                                              OcrResult result) {
    // Only the last extension is dropped, so "/scans/page.1.png" is titled with "page.1".
    const std::string stem = std::filesystem::path(image_path).stem().string();
    auto document = std::make_shared<ImageOcrRegonitionResultsDocument>(
        DocumentUri(kImageOcrResultsFormat, image_path), std::move(result), stem);
    document->read();
    return document;
}

void register_ocr_document_formats() {
    // The lookup makes a repeated call harmless: the format is registered only while it is
    // unknown.
    if (get_document_class_given_format(kImageOcrResultsFormat) == nullptr) {
        register_document_format(ImageOcrRegonitionResultsDocumentBase::class_info());
    }
}

}  // namespace lexivore::ocr_engines
