// OpenDocument presentations (ODP): the presentation rendered to HTML once, one page per
// presentation page, each read by the structured HTML parser.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/formats/presentation_pages.h"

namespace lexivore::document::formats {

struct OdpSlideHtml {
    std::string title;
    std::string html;  // a whole HTML document holding the slide's fieldset
};

// One slide per fieldset directly in the body. A leading legend becomes an h1 whose text is the
// slide title; a title of the form "page" and digits (an untitled page) and a missing or empty
// legend give "Slide {number}".
std::vector<OdpSlideHtml> generate_slides_from_html(const std::string& html);

class OdfPresentation : public BaseDocument {
public:
    static const FormatInfo& class_info();

    using BaseDocument::BaseDocument;

    const FormatInfo& info() const override { return class_info(); }
    void read() override;
    void close() override;
    std::size_t page_count() override { return slides_.size(); }
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;

protected:
    std::string compute_language() override;

private:
    std::string title_;
    std::string html_;
    std::vector<OdpSlideHtml> slides_;
    std::shared_ptr<Section> toc_;
    SlideMemo pages_;
};

class OdpSlide : public PrebuiltPage {
public:
    OdpSlide(OdfPresentation& document, std::size_t index);
};

}  // namespace lexivore::document::formats
