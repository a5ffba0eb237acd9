// PowerPoint presentations (PPTX): one page per slide, built from the slide's shapes and its
// speaker notes, with title placeholders as headings and tables as table elements.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/formats/ooxml_package.h"
#include "lexivore/document/formats/presentation_pages.h"
#include "lexivore/structured_text/string_builder.h"

namespace lexivore::document::formats {

// Placeholder types whose text is a heading (a vertical title is a "title" turned upright).
inline const std::vector<std::string> PP_HEADING_TYPES = {"title", "ctrTitle", "subTitle", "vertTitle"};

struct PptxShape {
    bool has_text_frame = false;
    bool has_table = false;
    // The text frame's or the table's text as the page shows it (line breaks made newlines,
    // table cells joined by tabs and rows by newlines, stripped).
    std::u32string text;
    std::optional<std::string> placeholder_type;

    bool is_heading_placeholder() const;
};

struct PptxSlide {
    std::vector<PptxShape> shapes;
    // The notes slide's shapes, when the slide has one.
    std::optional<std::vector<PptxShape>> notes_shapes;
    // The text of the notes slide's body placeholder.
    std::u32string notes_text;
};

struct PptxContent {
    std::vector<PptxSlide> slides;
    CoreProperties properties;
};

// Slides in the order presentation.xml lists them. A slide whose part is missing or damaged
// reads as an empty slide; DocumentError when the package has no presentation part.
PptxContent read_pptx(ZipArchive& archive);

using structured_text::SemanticStructure;
using structured_text::StringBuilder;

// Writes the text of each shape with text and records its heading or table range.
void extract_slide_text_and_semantic(const std::vector<PptxShape>& shapes, StringBuilder& builder,
                                     SemanticStructure& semantic);
// After the slide's own shapes: a rule, the "Slide Notes" heading, then the notes' shapes.
void extract_notes_slide(const PptxSlide& slide, StringBuilder& builder, SemanticStructure& semantic);

class PowerpointPresentation : public BaseDocument {
public:
    static const FormatInfo& class_info();

    using BaseDocument::BaseDocument;

    const FormatInfo& info() const override { return class_info(); }
    void read() override;
    void close() override;
    std::size_t page_count() override { return content_.slides.size(); }
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;

    const PptxSlide& slide(std::size_t index) const { return content_.slides.at(index); }
    // The first shape's text when it is a heading placeholder.
    std::optional<std::string> get_slide_title(std::size_t index) const;

protected:
    std::string compute_language() override;

private:
    std::filesystem::path filename_;
    PptxContent content_;
    std::shared_ptr<Section> toc_;
    std::optional<BookMetadata> metadata_;
    SlideMemo pages_;
};

class PowerpointSlide : public PrebuiltPage {
public:
    PowerpointSlide(PowerpointPresentation& document, std::size_t index);
};

// The title of a slide section: "Slide {number}" and, when the slide has one, ": " and its title.
std::string slide_section_title(std::size_t index, const std::optional<std::string>& title);

}  // namespace lexivore::document::formats
