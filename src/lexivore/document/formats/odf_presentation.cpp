/*
 * Shows a presentation as one page per slide, starting from the HTML that OdfParser makes. Reading
 * splits that HTML at its fieldsets into slides with a title and a small document each; toc_tree
 * puts these into sections, and OdpSlide parses the HTML it finds in its section. The sections and
 * pages derive from the slides, so read and close drop them whenever the slides change.
 */
#include "lexivore/document/formats/odf_presentation.h"

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/odf_parser.h"
#include "lexivore/document/formats/office_xml.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

using namespace structured_text;

// "page1", "page12": the name the converter's source gives a page nobody named.
bool is_untitled_page_name(std::string_view title) {
    // Digits must follow directly: "page12" matches, while "page", "Page1" and "page 1" count as
    // names somebody chose.
    if (title.size() <= 4 || title.substr(0, 4) != "page") return false;
    return std::all_of(title.begin() + 4, title.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Passes over text nodes, so white space before the legend does not hide it; null when there is no
// child element.
xmlNode* first_element_child(xmlNode* node) {
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) return child;
    }
    return nullptr;
}


// Adding by length takes the text literally, whereas setting it through xmlNodeSetContent would
// read "&" as the start of an entity.
void set_text(xmlNode* element, const std::string& text) {
    xmlNodeSetContent(element, nullptr);
    xmlNodeAddContentLen(element, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace

std::vector<OdpSlideHtml> generate_slides_from_html(const std::string& html) {
    std::vector<OdpSlideHtml> slides;
    const HtmlTree tree = parse_html_tree(html);
    xmlNode* body = find_first_element(reinterpret_cast<const xmlNode*>(tree.get()), "body");
    if (body == nullptr) return slides;
    for (xmlNode* fieldset = body->children; fieldset != nullptr; fieldset = fieldset->next) {
        if (!is_element(fieldset, "fieldset")) continue;
        // Counts the slides already made, named ones included, so the number matches the position:
        // an unnamed third slide is "Slide 3".
        const std::string untitled = i18n::fill_placeholders(_("Slide {number}"), fmt::arg("number", slides.size() + 1));
        std::string title;
        xmlNode* legend = first_element_child(fieldset);
        if (is_element(legend, "legend")) {
            // Changes the tree itself, and must come before the fieldset is serialized for the
            // heading to appear in the slide's HTML. A slide without a legend gets a title but no
            // heading.
            xmlNodeSetName(legend, reinterpret_cast<const xmlChar*>("h1"));
            title = collapsed_text(legend);
            if (title.empty() || is_untitled_page_name(title)) {
                title = untitled;
                set_text(legend, title);
            }
        } else {
            title = untitled;
        }
        slides.push_back(OdpSlideHtml{title, "<!doctype html>\n<html><head><meta charset=\"utf-8\"></head><body>" +
                                                 serialize_html_node(tree.get(), fieldset) + "</body></html>"});
    }
    return slides;
}

const FormatInfo& OdfPresentation::class_info() {
    // wxTRANSLATE only marks the name for the message catalog; it stays untranslated in this
    // static object, which is built on first use.
    static const FormatInfo info = make_format_info<OdfPresentation>(
        "odp", wxTRANSLATE("Open Document Presentation"), {"*.odp"},
        DocumentCapability::TOC_TREE | DocumentCapability::METADATA |
            DocumentCapability::STRUCTURED_NAVIGATION | DocumentCapability::LINKS |
            DocumentCapability::TEXT_STYLE | DocumentCapability::ASYNC_READ);
    return info;
}

void OdfPresentation::read() {
    BaseDocument::read();
    OdfParser parser(get_file_system_path());
    title_ = parser.title();
    html_ = parser.as_html();
    slides_ = generate_slides_from_html(html_);
    // The contents and pages were built from the previous slides and would show old text after a
    // second read.
    toc_.reset();
    pages_.clear();
}

void OdfPresentation::close() {
    BaseDocument::close();
    html_.clear();
    slides_.clear();
    toc_.reset();
    pages_.clear();
}

std::shared_ptr<BasePage> OdfPresentation::get_page(std::size_t index) {
    return pages_.get(index, page_count(), [&] { return std::make_shared<OdpSlide>(*this, index); });
}

// Built on first request and kept until read or close. The page count is the number of slides, so
// the index stays within slides_.
std::shared_ptr<Section> OdfPresentation::toc_tree() {
    if (!toc_) {
        toc_ = build_slide_toc(metadata().title, page_count(), [&](std::size_t i, Section& section) {
            section.title = slides_[i].title;
            section.data["html_content"] = slides_[i].html;
        });
    }
    return toc_;
}

BookMetadata OdfPresentation::metadata() { return BookMetadata{.title = title_, .author = ""}; }

std::string OdfPresentation::compute_language() { return get_language(utils::utf8_to_utf32(html_), true); }

// Relies on the "html_content" entry that toc_tree writes; the key must be the same in both
// places. If it is absent, the constructor returns without setting text or styles.
OdpSlide::OdpSlide(OdfPresentation& document, std::size_t index) : PrebuiltPage(document, index) {
    const auto section = this->section();
    const auto found = section->data.find("html_content");
    if (found == section->data.end()) return;
    const auto rendered = StructuredHtmlParser::from_string(found->second);
    text_ = rendered.get_text();
    semantic_ = rendered.semantic_elements();
    style_ = rendered.styled_elements();
}

}  // namespace lexivore::document::formats
