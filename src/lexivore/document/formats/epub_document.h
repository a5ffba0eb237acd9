// EPUB books as one page: the book's HTML documents in reading order are joined into one HTML
// document (ids made unique per file, links made absolute), rendered once by the structured
// HTML parser, and the book's own table of contents is mapped onto that text.
//
// The ".parsed_epub_cache" key-value cache holds, for the document URI's string form, the joined
// HTML, and beside it what the parser made of it; both are valid while the book file's
// modification time is the one stored with them (the rendered text also only for the program
// build that rendered it). An unchanged book therefore opens without inflating, joining or
// rendering its chapters again.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/formats/epub_book.h"
#include "lexivore/document/formats/epub_render.h"
#include "lexivore/structured_text/html_parser.h"

namespace lexivore::document::formats {

inline constexpr std::string_view EPUB_CACHE_FOLDER = ".parsed_epub_cache";

class EpubDocument : public SinglePageDocument {
public:
    static constexpr std::size_t kSectionMemoSize = 10;

    static const FormatInfo& class_info();

    using SinglePageDocument::SinglePageDocument;

    const FormatInfo& info() const override { return class_info(); }
    // Opens the book, takes its joined HTML from the cache (or builds and stores it), renders
    // it and maps the table of contents. The container's errors (DocumentIOError,
    // ZipArchiveError, DocumentRestrictedError) fail the read.
    void read() override;
    void close() override;

    const std::u32string& get_content() override;
    SemanticStructure get_document_semantic_structure() override;
    StyleInfo get_document_style_info() override;
    std::string get_document_table_markup(std::size_t table_index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;
    // An external target for an allowed address, else the book's anchor the target names;
    // NoLinkTargetError when there is none.
    LinkTarget resolve_link(const TextRange& range) override;
    std::optional<ImageIO> get_cover_image() override;
    // The section whose stretch of text holds the position: each section runs from its start
    // to the next section's start, the last one to the end of the text.
    std::shared_ptr<Section> get_section_at_position(std::size_t position) override;

    const EpubBook& book();
    // The joined HTML (from the cache when it is current).
    const std::string& html_content();

protected:
    std::string compute_language() override;

private:
    void ensure_read();
    const std::string& html_content_locked();
    std::string build_html_content();
    std::string title_for_href(std::string_view href);
    void build_toc();

    std::optional<EpubBook> book_;
    std::optional<std::string> stamp_;
    std::optional<RenderedText> rendered_;
    // The parser's anchors with percent-decoded names.
    structured_text::AnchorMap anchors_;
    // Made when first needed after a warm open: the HTML, and the parser for the table view.
    std::mutex lazy_mutex_;
    std::string html_;
    std::unique_ptr<structured_text::StructuredHtmlParser> parser_;
    std::shared_ptr<Section> toc_;
    std::optional<BookMetadata> metadata_;

    // Section starts in table-of-contents order, the root first.
    std::vector<std::pair<std::size_t, std::shared_ptr<Section>>> starts_;
    bool starts_sorted_ = true;
    std::mutex memo_mutex_;
    std::vector<std::pair<std::size_t, std::shared_ptr<Section>>> memo_;
};

// The book's HTML documents in reading order: the spine's order when every document is in the
// spine, else manifest order (logged). A navigation document outside the spine is no part of
// the text.
std::vector<const EpubItem*> epub_html_items(const EpubBook& book);

// One book file made ready to be joined with the others: links made absolute within the book,
// every id (and every anchor name) prefixed with "file_name#", the head removed, the body
// renamed "section", the root renamed "div" and headed by an empty "header" whose id is the
// file name. ValueError when the text holds no HTML at all.
std::string prefix_html_ids(std::string_view file_name, std::string_view html);

// Where a table-of-contents href (percent-decoded) starts among the anchors: the anchor of that
// name; else the first whose name, stripped of "/" or of punctuation at both ends, is the href;
// else, for "file#fragment", the file's header anchor. Nothing when none fits.
std::optional<TextRange> locate_toc_href(std::string_view href, const structured_text::AnchorMap& anchors);

}  // namespace lexivore::document::formats
