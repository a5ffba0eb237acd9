/*
 * Reads a presentation package into plain structures and builds pages, a table of contents and
 * metadata from them. `read_pptx` follows the slide list through the relationships to each slide
 * part and its notes, and flattens their XML into `PptxShape` records. `PowerpointPresentation`
 * keeps the result in `content_`, so the archive is needed only during `read`. Each
 * `PowerpointSlide` then writes its shapes and notes into one text, recording headings and tables
 * as ranges in it. Slide indexes are shared by pages, titles and sections, so an unreadable slide
 * keeps its place as an empty one.
 */
#include "lexivore/document/formats/pptx.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

// Each pair holds the transitional and the strict URI of one vocabulary, so that files saved in
// either variant match.
constexpr Namespace P = {"http://schemas.openxmlformats.org/presentationml/2006/main",
                         "http://purl.oclc.org/ooxml/presentationml/main"};
constexpr Namespace A = {"http://schemas.openxmlformats.org/drawingml/2006/main",
                         "http://purl.oclc.org/ooxml/drawingml/main"};
constexpr Namespace R = ooxml_ns::R;

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.formats.pptx"); }

using structured_text::SemanticElementType;
using structured_text::TextRange;

// A text body's paragraphs joined by newlines; a soft line break is a vertical tab, as office
// programs give it.
std::u32string text_body_text(const xmlNode* body) {
    std::string out;
    bool first = true;
    for (const xmlNode* paragraph : xml_children(body, A, "p")) {
        // The separator goes before every paragraph but the first, so empty paragraphs keep their
        // line: "a", "" and "b" give "a\n\nb".
        if (!first) out += '\n';
        first = false;
        for (const xmlNode* run : xml_element_children(paragraph)) {
            // Fields (`fld`) carry their last displayed text in the same `t` child as ordinary
            // runs. Children of other kinds, such as paragraph properties, add nothing.
            if (is_xml_element(run, A, "r") || is_xml_element(run, A, "fld")) {
                if (const xmlNode* t = first_xml_child(run, A, "t")) out += xml_text(t);
            } else if (is_xml_element(run, A, "br")) {
                out += '\v';
            }
        }
    }
    return utils::utf8_to_utf32(out);
}

std::u32string page_text(std::u32string text) {
    std::replace(text.begin(), text.end(), U'\v', U'\n');
    return std::u32string(structured_text::strip(text));
}

// Tells three cases apart: no value for a shape that is not a placeholder, the written type, or
// "obj" for a placeholder without one. `non_visual` names the properties element, which differs
// between plain shapes and graphic frames.
std::optional<std::string> placeholder_type(const xmlNode* shape, std::string_view non_visual) {
    const xmlNode* nv = first_xml_child(shape, P, non_visual);
    const xmlNode* ph = first_xml_child(first_xml_child(nv, P, "nvPr"), P, "ph");
    if (ph == nullptr) return std::nullopt;
    // A placeholder without a type holds any content.
    return xml_attribute(ph, {}, "type").value_or("obj");
}

void read_shapes(const xmlNode* tree, std::vector<PptxShape>& shapes) {
    // Groups are opened in place, so that their text is read in order; a stack keeps the walk
    // flat however deep groups nest.
    std::vector<const xmlNode*> pending;
    const auto children = xml_element_children(tree);
    // Pushed in reverse so that the first child is on top of the stack. With children A, group(B,
    // C), D, the group is replaced by B and C above D, and the shapes come out as A, B, C, D.
    pending.assign(children.rbegin(), children.rend());
    while (!pending.empty()) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        if (is_xml_element(node, P, "grpSp")) {
            const auto inner = xml_element_children(node);
            pending.insert(pending.end(), inner.rbegin(), inner.rend());
            continue;
        }
        // Pictures, connectors and content parts are recorded too, as shapes without text. They
        // matter to `get_slide_title`, which looks only at the first shape: a picture placed
        // before the title leaves the slide untitled.
        PptxShape shape;
        if (is_xml_element(node, P, "sp")) {
            shape.placeholder_type = placeholder_type(node, "nvSpPr");
            if (const xmlNode* body = first_xml_child(node, P, "txBody")) {
                shape.has_text_frame = true;
                shape.text = page_text(text_body_text(body));
            }
        } else if (is_xml_element(node, P, "graphicFrame")) {
            shape.placeholder_type = placeholder_type(node, "nvGraphicFramePr");
            const xmlNode* data = first_xml_child(first_xml_child(node, A, "graphic"), A, "graphicData");
            // Frames holding something else, such as a chart, stay in the list with neither flag
            // set and are passed over when text is written.
            if (const xmlNode* table = first_xml_child(data, A, "tbl")) {
                shape.has_table = true;
                std::u32string text;
                bool first_row = true;
                for (const xmlNode* row : xml_children(table, A, "tr")) {
                    // Rows "a", "b" and "c", "d" give "a\tb\nc\td". A cell with several paragraphs
                    // or line breaks brings newlines of its own, so a newline in the result does
                    // not always start a new row.
                    if (!first_row) text += U'\n';
                    first_row = false;
                    bool first_cell = true;
                    for (const xmlNode* cell : xml_children(row, A, "tc")) {
                        if (!first_cell) text += U'\t';
                        first_cell = false;
                        std::u32string cell_text = text_body_text(first_xml_child(cell, A, "txBody"));
                        std::replace(cell_text.begin(), cell_text.end(), U'\v', U'\n');
                        text += cell_text;
                    }
                }
                shape.text = std::u32string(structured_text::strip(text));
            }
        } else if (!is_xml_element(node, P, "pic") && !is_xml_element(node, P, "cxnSp") &&
                   !is_xml_element(node, P, "contentPart")) {
            // Group properties and other non-shapes.
            continue;
        }
        shapes.push_back(std::move(shape));
    }
}

std::vector<PptxShape> read_part_shapes(ZipArchive& archive, const std::string& part) {
    std::vector<PptxShape> shapes;
    const auto bytes = archive.read(part);
    // A missing part only yields an empty list and a warning; exceptions from reading or parsing
    // go up to `read_pptx`, which decides about the slide.
    if (!bytes) {
        logger()->warn("Missing slide part {}", part);
        return shapes;
    }
    const XmlTree tree = parse_xml(*bytes, part);
    const xmlNode* common = first_xml_child(xml_root(tree), P, "cSld");
    read_shapes(first_xml_child(common, P, "spTree"), shapes);
    return shapes;
}

PptxSlide read_slide(ZipArchive& archive, const std::string& part) {
    PptxSlide slide;
    slide.shapes = read_part_shapes(archive, part);
    const auto rels = Relationships::of_part(archive, part);
    const Relationship* notes = rels.first_of_type("notesSlide");
    // Checked beforehand so that a dangling notes reference is ignored quietly, without the
    // missing-part warning.
    if (notes != nullptr && notes->part && archive.contains(*notes->part)) {
        auto shapes = read_part_shapes(archive, *notes->part);
        for (const auto& shape : shapes) {
            // Only the first body placeholder with a text frame counts as the notes text. That
            // text decides whether notes are shown at all; what is then written comes from all the
            // notes shapes.
            if (shape.placeholder_type == "body" && shape.has_text_frame) {
                slide.notes_text = shape.text;
                break;
            }
        }
        // Moved only after the loop, which still reads from `shapes`.
        slide.notes_shapes = std::move(shapes);
    }
    return slide;
}

// W3CDTF: a date, optionally followed by a time and a zone.
// In seconds: the clock's own time points overflow outside the years 1678 to 2262.
std::optional<std::chrono::sys_seconds> parse_w3c_datetime(std::string_view text) {
    // Reads exactly `length` characters as a number. It gives nothing when the text is too short
    // or when parsing stops early, as on "3Z".
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        if (at + length > text.size()) return std::nullopt;
        int value = 0;
        const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + at + length, value);
        if (ec != std::errc() || ptr != text.data() + at + length) return std::nullopt;
        return value;
    };
    const auto year = number(0, 4);
    // Missing parts default to 1: "2021" is 1 January 2021 and "2021-03" is 1 March 2021. A part
    // that is introduced by its dash but does not parse rejects the whole date.
    const auto month = text.size() >= 7 && text[4] == '-' ? number(5, 2) : std::optional<int>(1);
    const auto day = text.size() >= 10 && text[7] == '-' ? number(8, 2) : std::optional<int>(1);
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // `ok()` refuses days the calendar lacks, such as 2023-02-30.
    if (*year < 1 || !date.ok()) return std::nullopt;
    std::chrono::sys_seconds when = std::chrono::sys_days(date);
    // Seconds and zone are ignored, so "2024-05-01T23:30:00+02:00" becomes 23:30 on 1 May with no
    // shift. If the hour or minute does not parse, the date stands alone at midnight.
    if (text.size() >= 16 && text[10] == 'T') {
        const auto hour = number(11, 2), minute = number(14, 2);
        if (hour && minute) when += std::chrono::hours(*hour) + std::chrono::minutes(*minute);
    }
    return when;
}

std::string stripped(std::string_view text) {
    return utils::utf32_to_utf8(structured_text::strip(utils::utf8_to_utf32(text)));
}

}  // namespace

// False for shapes that are no placeholder, and for untyped placeholders, since "obj" is not among
// the heading types.
bool PptxShape::is_heading_placeholder() const {
    return placeholder_type &&
           std::find(PP_HEADING_TYPES.begin(), PP_HEADING_TYPES.end(), *placeholder_type) != PP_HEADING_TYPES.end();
}

// Fails as a whole when the presentation part is absent, but treats most trouble with a single
// slide as local. Each `sldId` entry adds exactly one slide, whatever happens to its part.
PptxContent read_pptx(ZipArchive& archive) {
    PptxContent content;
    const std::string presentation = main_part_name(archive, "officeDocument", "ppt/presentation.xml");
    const auto bytes = archive.read(presentation);
    if (!bytes) throw DocumentError("The package holds no presentation (ppt/presentation.xml)");
    const XmlTree tree = parse_xml(*bytes, presentation);
    const auto rels = Relationships::of_part(archive, presentation);
    for (const xmlNode* id : xml_children(first_xml_child(xml_root(tree), P, "sldIdLst"), P, "sldId")) {
        const auto rid = xml_attribute(id, R, "id");
        const Relationship* rel = rid ? rels.by_id(*rid) : nullptr;
        if (rel == nullptr || !rel->part) {
            logger()->warn("Slide relationship {} leads nowhere", rid.value_or(""));
            // The empty slide holds the position; skipping it would renumber all the slides after
            // it.
            content.slides.emplace_back();
            continue;
        }
        try {
            content.slides.push_back(read_slide(archive, *rel->part));
        } catch (const ZipLimitError&) {
            // Caught ahead of the `DocumentError` handler so that exceeding an archive limit ends
            // the whole read instead of passing for one blank slide.
            throw;
        } catch (const DocumentError& e) {
            log_exception(*logger(), "Unreadable slide " + *rel->part, e);
            content.slides.emplace_back();
        }
    }
    content.properties = read_core_properties(archive);
    return content;
}

void extract_slide_text_and_semantic(const std::vector<PptxShape>& shapes, StringBuilder& builder,
                                     SemanticStructure& semantic) {
    for (const PptxShape& shape : shapes) {
        if (!shape.has_text_frame && !shape.has_table) continue;
        const std::size_t start = builder.get_last_position();
        // Shapes whose text is empty write no line and record no range, so no empty heading or
        // table elements appear.
        if (shape.text.empty()) continue;
        builder.writeline(shape.text);
        // Taken right after the write, so the range covers just what this shape added. The two
        // tests below are independent: a table in a heading placeholder would be recorded as both.
        const std::size_t stop = builder.get_last_position();
        if (shape.has_table) semantic[SemanticElementType::TABLE].emplace_back(start, stop);
        if (shape.is_heading_placeholder()) semantic[SemanticElementType::HEADING_1].emplace_back(start, stop);
    }
}

void extract_notes_slide(const PptxSlide& slide, StringBuilder& builder, SemanticStructure& semantic) {
    // Notes pages often hold only a slide image or a page number; without body text the rule and
    // heading are left out too.
    if (!slide.notes_shapes || structured_text::strip(slide.notes_text).empty()) return;
    builder.ensure_newline();
    builder.write(U"----------");
    builder.ensure_newline();
    // Measured after the rule, which therefore stays outside the heading's range.
    const std::size_t start = builder.get_last_position();
    builder.writeline(utils::utf8_to_utf32(_("Slide Notes")));
    const std::size_t stop = builder.get_last_position();
    semantic[SemanticElementType::HEADING_2].emplace_back(start, stop);
    // Goes through the same routine as the slide, so heading placeholders and tables on the notes
    // page are recorded in the same structure, with positions continuing in the same text.
    extract_slide_text_and_semantic(*slide.notes_shapes, builder, semantic);
}

// `index` counts from zero and the label from one: index 0 with the title "Intro" gives "Slide 1:
// Intro". A missing or empty title gives just "Slide 1".
std::string slide_section_title(std::size_t index, const std::optional<std::string>& title) {
    std::string text = i18n::fill_placeholders(_("Slide {number}"), fmt::arg("number", index + 1));
    if (title && !title->empty()) text += ": " + *title;
    return text;
}

// PowerpointPresentation

const FormatInfo& PowerpointPresentation::class_info() {
    static const FormatInfo info = make_format_info<PowerpointPresentation>(
        "pptx", wxTRANSLATE("PowerPoint Presentation"), {"*.pptx"},
        DocumentCapability::TOC_TREE | DocumentCapability::METADATA |
            DocumentCapability::STRUCTURED_NAVIGATION | DocumentCapability::LINKS |
            DocumentCapability::TEXT_STYLE);
    return info;
}

void PowerpointPresentation::read() {
    BaseDocument::read();
    filename_ = get_file_system_path();
    auto archive = ZipArchive::open_file(filename_);
    // The new content replaces the old only after the package has been read; an exception leaves
    // the earlier content and everything derived from it untouched. The pages, sections and
    // metadata dropped below were built from the old content.
    content_ = read_pptx(archive);
    pages_.clear();
    toc_.reset();
    metadata_.reset();
}

void PowerpointPresentation::close() {
    BaseDocument::close();
    content_ = {};
    pages_.clear();
    toc_.reset();
}

std::shared_ptr<BasePage> PowerpointPresentation::get_page(std::size_t index) {
    return pages_.get(index, page_count(), [&] { return std::make_shared<PowerpointSlide>(*this, index); });
}

std::optional<std::string> PowerpointPresentation::get_slide_title(std::size_t index) const {
    // `slide` uses a checked lookup, so an index past the end throws `std::out_of_range`.
    const auto& shapes = slide(index).shapes;
    if (shapes.empty() || !shapes.front().is_heading_placeholder()) return std::nullopt;
    return utils::utf32_to_utf8(shapes.front().text);
}

std::shared_ptr<Section> PowerpointPresentation::toc_tree() {
    if (!toc_) {
        // The root takes its title from `metadata()`, which may in turn work out the document's
        // language to format the date.
        toc_ = build_slide_toc(metadata().title, page_count(),
                               [&](std::size_t i, Section& section) { section.title = slide_section_title(i, get_slide_title(i)); });
    }
    return toc_;
}

BookMetadata PowerpointPresentation::metadata() {
    if (!metadata_) {
        BookMetadata m;
        m.title = stripped(content_.properties.title);
        // A title that is blank after stripping gives way to the file name without its extension:
        // "talk.pptx" becomes "talk".
        if (m.title.empty()) m.title = stripped(std::filesystem::path(uri().path).stem().string());
        m.author = content_.properties.author;
        if (const auto created = parse_w3c_datetime(content_.properties.created)) {
            // Optional because the constructor throws on an unknown language and the locale is
            // needed after the `try`; English takes its place then.
            std::optional<i18n::LocaleInfo> locale;
            try {
                locale.emplace(language());
            } catch (const ValueError&) {
                locale.emplace("en");
            }
            // The date as written: UTC, so that no time zone moves it to another day.
            m.publication_year = locale->format_datetime(*created, true, "long", false);
        }
        metadata_ = std::move(m);
    }
    return *metadata_;
}

std::string PowerpointPresentation::compute_language() {
    if (!content_.properties.language.empty()) {
        try {
            // Constructing the locale doubles as the validity test, and its identifier is returned
            // rather than the text found in the file.
            return i18n::LocaleInfo(content_.properties.language).identifier();
        } catch (const ValueError&) {
            // Not a locale we know: detect it from the slides instead.
        }
    }
    return BaseDocument::compute_language();
}

// PowerpointSlide

PowerpointSlide::PowerpointSlide(PowerpointPresentation& document, std::size_t index) : PrebuiltPage(document, index) {
    // One builder serves both the slide and its notes, so the ranges in `semantic_` are positions
    // in the combined text. The slide must be written first and the text taken last, once both are
    // in.
    StringBuilder builder;
    const PptxSlide& slide = document.slide(index);
    extract_slide_text_and_semantic(slide.shapes, builder, semantic_);
    extract_notes_slide(slide, builder, semantic_);
    text_ = builder.getvalue();
}

}  // namespace lexivore::document::formats
