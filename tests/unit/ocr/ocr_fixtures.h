// Shared pieces of the OCR tests: text pages made at test time, a scriptable engine, images.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/image_io.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "support/pdf_builder.h"
#include "support/test_env.h"

namespace lexivore::testing {

// A PDF whose pages are the given line lists, in Helvetica of `size` points, one page per list;
// page n is `widths[n]` points wide when widths are given.
inline std::filesystem::path write_text_pdf(const std::vector<std::vector<std::string>>& pages,
                                            const std::vector<int>& widths = {}, double size = 28) {
    PdfBuilder pdf;
    // The catalog and page tree numbers are reserved first because each page names its parent
    // before the list of pages is complete. Both objects are filled in after the loop.
    const int catalog = pdf.reserve();
    const int pages_object = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string content;
        // PDF coordinates start at the bottom of the page, so the text begins near the top and y
        // decreases with each line.
        double y = 700;
        for (const auto& line : pages[i]) {
            content += pdf_text(60, y, line, size);
            // At the default 28 points the step is 44.8, so the second line is at 655.2. There is
            // no page break: after 16 such lines y is below zero and further text falls off the
            // page.
            y -= size * 1.6;
        }
        const int stream = pdf.add_stream(content);
        // When widths are given there must be one for each page, as the index is not checked.
        const int width = widths.empty() ? 612 : widths[i];
        const int page = pdf.add(fmt::format(
            "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} 792] /Resources << /Font << /F1 "
            "{} 0 R >> >> /Contents {} 0 R >>",
            pages_object, width, font, stream));
        kids += fmt::format("{} 0 R ", page);
    }
    pdf.set(pages_object,
            fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages_object));
    return write_file(make_temp_dir("pdf") / "pages.pdf", pdf.build(catalog));
}

// Pages are counted from 0. The image is fetched before the document is closed, so callers get a
// picture and have no document to manage.
inline document::ImageIO render_page(const std::filesystem::path& pdf, std::size_t index = 0,
                                     double zoom = 2.0) {
    auto doc = document::create_document(document::DocumentUri::from_filename(pdf.string()));
    auto image = doc->get_page_image(index, zoom);
    doc->close();
    return image;
}

inline const std::vector<std::string> kSampleLines{"The quick brown fox", "jumps over the lazy",
                                                   "dog near the river", "bank every morning"};

// A page of ordinary print: 11-point lines of running text.
inline std::vector<std::string> paragraph_lines() {
    // Two sentences alternate over 24 lines. At 11 points the step is 17.6, so the last line is at
    // 295.2 and the whole text fits on one page.
    std::vector<std::string> lines;
    for (int i = 0; i < 24; ++i) {
        lines.push_back(i % 2
                            ? "jumps over the lazy dog near the river bank every morning again"
                            : "The quick brown fox keeps reading the same long line of text here");
    }
    return lines;
}

// An engine whose recognition the test writes.
class FakeOcrEngine : public ocr_engines::BaseOcrEngine {
  public:
    std::string_view name() const override { return "fake_ocr"; }
    i18n::TranslatableStr display_name() const override { return "Fake OCR"; }
    std::string_view class_name() const override { return "FakeOcrEngine"; }
    bool check() const override { return available; }
    std::vector<i18n::LocaleInfo> get_recognition_languages() const override { return languages; }
    ocr_engines::OcrResult recognize(const ocr_engines::OcrRequest& request) const override {
        // Counting comes before the callback, so a recognition that throws is counted too.
        ++calls;
        return {on_recognize(request), request};
    }

    bool available = true;
    std::vector<i18n::LocaleInfo> languages;
    // Tests replace this callback to choose the text, inspect the request or throw. The default
    // keeps an engine usable where the text does not matter.
    std::function<std::string(const ocr_engines::OcrRequest&)> on_recognize =
        [](const ocr_engines::OcrRequest&) { return std::string("text"); };
    // It is mutable because recognize is const, and atomic because recognition may run on a pool
    // thread while the test reads the count.
    mutable std::atomic<int> calls{0};
};

}  // namespace lexivore::testing
