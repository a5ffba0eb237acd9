/*
 * Turns HTML into plain text, a heading outline, metadata and link targets. read() clears the old
 * state, fetches the markup through get_html() and lets the reading mode choose the parser. The
 * clean and full-text paths set metadata_ first and then call parse_text_and_structure, which
 * fills structure_ and toc_. Accessors that call ensure_read() load the page on first use, with a
 * non-null structure_ as the sign that it is loaded. The file-backed class supplies get_html() by
 * reading the file and decoding its bytes.
 */
#include "lexivore/document/formats/html.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "lexivore/document/formats/html_clean.h"
#include "lexivore/document/link_check.h"
#include "lexivore/http_tools/body_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/text_decoder.h"
#include "lexivore/utils/urls.h"

namespace lexivore::document::formats {

namespace {

using structured_text::HtmlTree;
using structured_text::SemanticElementType;
using structured_text::StructuredHtmlParser;

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.html"); }

}  // namespace

// Tries the strictest test first: bytes that are valid UTF-8 are taken as such, whatever charset
// the markup declares. Otherwise a declared meta charset sends them to the HTTP body decoder, and
// without one the general text decoder works out the encoding.
std::string decode_html_bytes(std::string bytes) {
    if (utils::is_valid_utf8(bytes)) {
        // The byte order mark would otherwise become the first character of the document and shift
        // text positions by one.
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        return bytes;
    }
    if (http_tools::html_meta_charset(bytes)) return http_tools::decode_body_text(bytes, "text/html");
    return utils::TextContentDecoder(std::move(bytes)).get_text();
}

// BaseHtmlDocument

void BaseHtmlDocument::clear_state() {
    html_string_.clear();
    structure_.reset();
    toc_.reset();
    metadata_ = BookMetadata{};
}

// Fetching and parsing have separate handlers. Failures that callers tell apart by type keep that
// type, and other standard exceptions from get_html() are logged and become DocumentIOError. Old
// state is cleared first, so a failed fetch does not leave the previous page's text behind.
void BaseHtmlDocument::read() {
    clear_state();
    try {
        html_string_ = get_html();
    } catch (const ChangeDocument&) {
        // Passed on unlogged and with its type intact; the general handler below would turn it
        // into a DocumentIOError.
        throw;
    } catch (const DocumentEncryptedError&) {
        throw;
    } catch (const DocumentConversionError& e) {
        log_exception(*logger(), "Failed to retrieve html content.", e);
        throw;
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to retrieve html content.", e);
        throw DocumentIOError("Failed to get html");
    }
    try {
        switch (reading_options().reading_mode) {
            case ReadingMode::CLEAN_VIEW:
                parse_to_clean_text();
                break;
            case ReadingMode::FULL_TEXT_VIEW:
                parse_to_full_text();
                break;
            default:
                parse_html();
        }
    } catch (const DocumentError&) {
        // Already in the form callers expect, such as the DocumentIOError from
        // parse_to_clean_text, which has logged its cause.
        throw;
    } catch (const ValueError& e) {
        // HTML that is blank once cleaned up.
        log_exception(*logger(), "Failed to retrieve html content.", e);
        throw DocumentIOError("Failed to get html");
    }
    // Marked as read only once everything is in place.
    SinglePageDocument::read();
}

void BaseHtmlDocument::close() {
    SinglePageDocument::close();
    clear_state();
}

void BaseHtmlDocument::ensure_read() {
    // close() resets structure_, so calling an accessor after close reads the document again.
    if (!structure_) read();
}

void BaseHtmlDocument::parse_to_full_text() {
    HtmlTree tree = structured_text::parse_html_tree(structured_text::preprocess_html_string(html_string_));
    const xmlNode* root = reinterpret_cast<const xmlNode*>(tree.get());
    BookMetadata metadata;
    if (const xmlNode* title = structured_text::find_first_element(root, "title")) {
        metadata.title = structured_text::collapsed_text(title);
    } else {
        // Used only when there is no title element; one that is present but empty does not get
        // this fallback.
        metadata.title = _("HTML Document");
    }
    const xmlNode* head = structured_text::find_first_element(root, "head");
    // Only direct children of head are searched. The first author entry ends the search, even when
    // it has no content attribute and so gives an empty author.
    for (const xmlNode* child = head ? head->children : nullptr; child != nullptr; child = child->next) {
        if (!structured_text::is_element(child, "meta")) continue;
        const auto name = structured_text::attribute(child, "name");
        if (name && utils::iequals_ascii(*name, "author")) {
            metadata.author = structured_text::attribute(child, "content").value_or("");
            break;
        }
    }
    // Has to be set before the next call, which takes the root title from metadata_.
    metadata_ = std::move(metadata);
    parse_text_and_structure(std::move(tree));
}

void BaseHtmlDocument::parse_to_clean_text() {
    CleanPage page;
    try {
        page = extract_clean_page(html_string_);
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to parse html string for clean view", e);
        throw DocumentIOError("");
    }
    // Stored before parsing for the same reason as in the full-text path: the outline reads the
    // title from it.
    metadata_ = std::move(page.metadata);
    parse_text_and_structure(structured_text::parse_html_tree(structured_text::preprocess_html_string(page.html)));
}

// Builds the outline in steps: collect heading ranges, sort them and drop duplicates, create a
// section for each, then stretch each range over the text below its heading. The stretching comes
// last because titles are cut from the original heading ranges. Without headings, the root alone
// covers the whole text.
void BaseHtmlDocument::parse_text_and_structure(HtmlTree tree) {
    structure_ = std::make_unique<StructuredHtmlParser>(std::move(tree));
    const std::u32string& text = structure_->get_text();
    const std::size_t length = text.size();

    struct Heading {
        TextRange range;
        int level;
    };
    std::vector<Heading> headings;
    const auto& elements = structure_->semantic_elements();
    for (int level = 1; level <= 6; ++level) {
        const auto found = elements.find(*structured_text::heading_for_level(level));
        if (found == elements.end()) continue;
        for (const TextRange& range : found->second) headings.push_back({range, level});
    }
    // Headings were gathered level by level, so sorting restores text order. Level breaks ties,
    // which lets the unique step below keep the lowest level.
    std::sort(headings.begin(), headings.end(), [](const Heading& a, const Heading& b) {
        return std::tie(a.range, a.level) < std::tie(b.range, b.level);
    });
    // One section per heading: an element that two rules report (an h2 marked as a heading
    // role) keeps its first, lowest level.
    headings.erase(std::unique(headings.begin(), headings.end(),
                               [](const Heading& a, const Heading& b) { return a.range == b.range; }),
                   headings.end());

    // A heading's own text: up to the next heading (an unclosed one runs to the end of the page)
    // and no longer than a title can usefully be.
    const auto heading_title = [&](std::size_t i) {
        constexpr std::size_t kMaxTitleLength = 500;
        std::size_t stop = std::min(headings[i].range.stop, text.size());
        // Example: a heading at 0 to 900 with the next one starting at 40 takes its title from 0
        // to 40. When both start at the same place, the title is empty.
        if (i + 1 < headings.size()) stop = std::min(stop, std::max(headings[i + 1].range.start, headings[i].range.start));
        stop = std::min(stop, headings[i].range.start + kMaxTitleLength);
        // Keeps stop - start from wrapping around when a range begins beyond the end of the text.
        const std::size_t start = std::min(headings[i].range.start, stop);
        return utils::utf32_to_utf8(structured_text::strip(std::u32string_view(text).substr(start, stop - start)));
    };
    // A title block (pandoc's standalone HTML) opens the text with a heading that repeats the
    // document title: the root already stands for it, and two entries of one title at one place
    // share an identifier, so choosing either would move nowhere.
    const bool title_heading = headings.size() > 1 && headings[0].range.start == 0 && !metadata_.title.empty() &&
                               headings[1].level <= headings[0].level &&
                               heading_title(0) == metadata_.title;
    auto root = Section::create(metadata_.title, {.pager = SINGLE_PAGE_DOCUMENT_PAGER,
                                                  .text_range = TextRange(0, length),
                                                  .level = 1});
    TreeStackBuilder builder(root);
    for (std::size_t i = title_heading ? 1 : 0; i < headings.size(); ++i) {
        const Heading& heading = headings[i];
        const std::string title = heading_title(i);
        builder.push(Section::create(title, {.pager = SINGLE_PAGE_DOCUMENT_PAGER,
                                             .text_range = heading.range,
                                             .level = heading.level}));
    }
    // A section runs from its heading to just before the next heading, whatever its level.
    const auto sections = root->iter_children();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // A reference into the section itself, so the new stop is stored in the tree.
        TextRange& range = *sections[i]->text_range;
        if (i + 1 < sections.size()) {
            const std::size_t next = sections[i + 1]->text_range->start;
            // With starts at 10 and 50 in a text of 200, the sections become 10 to 49 and 50 to
            // 200. Two headings at one start give an empty range, and the comparison also keeps
            // next - 1 from wrapping at 0.
            range.stop = next > range.start ? next - 1 : range.start;
        } else {
            range.stop = length;
        }
    }
    // When the title heading was skipped, the root is the only entry for the document title, so it
    // stays even above a single section.
    if (root->size() == 1 && !title_heading) {
        // A page with one top heading shows that heading as the root. Nothing keeps the outline's
        // root alive, so the promoted section has no parent.
        toc_ = root->first_child();
        root.reset();
    } else {
        if (root->title.empty()) root->title = metadata_.title;
        toc_ = std::move(root);
    }
}

const std::u32string& BaseHtmlDocument::get_content() {
    ensure_read();
    // The reference points into structure_, so a later close() or read() makes it invalid.
    return structure_->get_text();
}

SemanticStructure BaseHtmlDocument::get_document_semantic_structure() {
    ensure_read();
    return structure_->semantic_elements();
}

StyleInfo BaseHtmlDocument::get_document_style_info() {
    ensure_read();
    return structure_->styled_elements();
}

std::string BaseHtmlDocument::get_document_table_markup(std::size_t table_index) {
    ensure_read();
    return structure_->get_table_markup(table_index);
}

std::shared_ptr<Section> BaseHtmlDocument::toc_tree() {
    ensure_read();
    return toc_;
}

BookMetadata BaseHtmlDocument::metadata() {
    ensure_read();
    return metadata_;
}

// Being const, this cannot trigger a read: before the first read and after close it returns a
// shared empty map. anchors() does the same.
const std::map<TextRange, std::string>& BaseHtmlDocument::link_targets() const {
    static const std::map<TextRange, std::string> none;
    return structure_ ? structure_->link_targets() : none;
}

const structured_text::AnchorMap& BaseHtmlDocument::anchors() const {
    static const structured_text::AnchorMap none;
    return structure_ ? structure_->anchors() : none;
}

// Throwing form of find_link_target; a refused scheme, a link to another file and an unknown
// anchor all end in the same NoLinkTargetError.
LinkTarget BaseHtmlDocument::resolve_link(const TextRange& range) {
    if (auto target = find_link_target(range)) return std::move(*target);
    throw NoLinkTargetError("No link target for this range");
}

// The range must equal that of a recorded link; a position inside the link is not enough. External
// links are checked for an allowed scheme, and other links resolve only to an anchor within this
// page.
std::optional<LinkTarget> BaseHtmlDocument::find_link_target(const TextRange& range) {
    ensure_read();
    const auto found = structure_->link_targets().find(range);
    if (found == structure_->link_targets().end()) return std::nullopt;
    const std::string& href = found->second;
    if (utils::is_external_url(std::string_view(href))) {
        if (!is_allowed_link_target(href)) {
            logger()->warn("Refused link target with a scheme that may not be opened: {}", href);
            return std::nullopt;
        }
        return LinkTarget{.url = href, .is_external = true};
    }
    const std::size_t hash = href.find('#');
    // A link without a fragment has no position to offer, even when it names this very file.
    if (hash == std::string::npos) return std::nullopt;
    const std::string_view reference = std::string_view(href).substr(0, hash);
    // An empty reference, as in "#top", means this page; anything else must name the same file.
    if (!reference.empty() && !is_reference_to_self(reference)) return std::nullopt;
    const std::string fragment = href.substr(hash + 1);
    const TextRange* anchor = structure_->anchors().find(fragment);
    // The raw fragment is tried first, so an id that itself contains "%20" can match. Decoding
    // then lets "#caf%C3%A9" find the id "café".
    if (anchor == nullptr) anchor = structure_->anchors().find(utils::percent_decode(fragment));
    if (anchor == nullptr) return std::nullopt;
    return LinkTarget{.url = href, .is_external = false, .position = *anchor};
}

bool BaseHtmlDocument::is_reference_to_self(std::string_view reference) const {
    // The query is cut off before decoding, so an encoded "%3F" stays part of the file name. A
    // reference of only "?x=1" leaves nothing and counts as this page.
    std::string decoded = utils::percent_decode(reference.substr(0, reference.find('?')));
    if (decoded.empty()) return true;
    namespace fs = std::filesystem;
    const fs::path self = fs::path(uri().path).lexically_normal();
    // The comparison works on path text alone and does not touch the disk. For
    // /books/a/index.html, "../a/index.html" joins to /books/a/../a/index.html, which normalizes
    // to the same path. An absolute reference replaces the parent directory.
    const fs::path target = (self.parent_path() / fs::path(decoded)).lexically_normal();
    return target == self;
}

std::string BaseHtmlDocument::compute_language() {
    ensure_read();
    // Works from the stored markup, tags included, not from the extracted text.
    return get_language(utils::utf8_to_utf32(html_string_), true);
}

// FileSystemHtmlDocument

const FormatInfo& FileSystemHtmlDocument::class_info() {
    // Built once, on first use; the lambda allows the size limit to be set before the object
    // becomes const.
    static const FormatInfo info = [] {
        FormatInfo i = make_format_info<FileSystemHtmlDocument>("html", "HTML Document", {"*.html", "*.htm", "*.xhtml"},
                                                                HTML_CAPABILITIES);
        i.max_file_bytes = HTML_MAX_FILE_BYTES;
        return i;
    }();
    return info;
}

void FileSystemHtmlDocument::read() {
    // Called for its exceptions: one thrown here leaves before any state is cleared and is not
    // turned into DocumentIOError by the base read().
    get_file_system_path();
    BaseHtmlDocument::read();
}

std::string FileSystemHtmlDocument::get_html() {
    // The path is asked for again here, because read() does not keep the result of its own call.
    const std::filesystem::path file = get_file_system_path();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw OSError("Cannot open " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw OSError("Cannot read " + file.string());
    return structured_text::preprocess_html_string(decode_html_bytes(std::move(bytes)));
}

}  // namespace lexivore::document::formats
