// PDF: MuPDF for rendering, outline and metadata; poppler for page text in the three reading
// modes and for page labels (Debian's MuPDF has no page-label call).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/document/formats/fitz_document.h"

namespace lexivore::document {

// Poppler's text layouts, by their number in poppler::page::text_layout_enum.
enum class PopplerTextLayout : int { physical = 0, raw_order = 1, non_raw_non_physical = 2 };

// DEFAULT keeps poppler's own reading order, PHYSICAL its physical layout and READING_ORDER the
// order of the content stream (poppler has no "simple" layout; raw order is its nearest).
const std::map<ReadingMode, PopplerTextLayout>& LEXIVORE_READING_MODE_TO_XPDF_READING_MODE();

// Tiny and diagonal text are kept: poppler's page text offers no switch for either.

// A parsed PDF date: the instant (UTC) and the offset the file gave.
struct PdfDate {
    std::chrono::sys_seconds time;
    std::chrono::seconds offset{0};
};

// "D:YYYYMMDDHHmmSS" followed by an optional offset ("Z", "z", "+HH'mm'", "-HH'mm"), matched
// at the start of the value; the "D:" is optional, the fields up to the seconds are not. A
// sign needs its hours; minutes absent count as 0. Absent when it does not parse.
std::optional<PdfDate> parse_pdf_date(std::string_view value);

// The password as the bytes PDF's older security handlers expect (PDFDocEncoding); absent when
// a character has no such byte or the password is plain ASCII already.
std::optional<std::string> pdf_doc_encoded_password(std::string_view utf8);

struct PopplerPdf;

class FitzPdfDocument : public FitzDocument {
public:
    using FitzDocument::FitzDocument;

    static const FormatInfo& class_info();
    const FormatInfo& info() const override { return class_info(); }

    // The MuPDF read, then poppler's document over the same file with the same password.
    void read() override;
    void close() override;

    // Read entry by entry from the outline dictionaries: MuPDF's own outline loader gives up on
    // the whole outline when one destination is broken. Cycles are cut.
    std::vector<OutlineEntry> outline_entries() override;

    // Whether the catalog has /PageLabels (poppler numbers the pages when it has none).
    bool has_page_labels() const { return has_page_labels_; }

protected:
    const char* fitz_magic() const override { return "pdf"; }
    std::shared_ptr<BasePage> make_page(std::size_t index) override;
    BookMetadata compute_metadata() override;

private:
    std::shared_ptr<PopplerPdf> poppler_;
    bool has_page_labels_ = false;
};

class FitzPdfPage : public FitzPage {
public:
    FitzPdfPage(FitzPdfDocument& document, std::size_t index, std::shared_ptr<FitzHandle> handle,
                std::shared_ptr<PopplerPdf> poppler, bool has_labels);

    // Poppler's text in the document's reading mode without its page terminator, then the text
    // repair and the blank-line clean-up. MuPDF's text when poppler could not open the file.
    std::u32string get_text() override;
    // The label stripped of white space; "" when the document has no /PageLabels.
    std::string get_label() override;

private:
    std::shared_ptr<PopplerPdf> poppler_;
    bool has_labels_;
};

}  // namespace lexivore::document
