// HTML documents: the single-page document built from HTML that every HTML-producing format
// rests on (BaseHtmlDocument), and HTML files (FileSystemHtmlDocument, "html").
#pragma once

#include <cstdint>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/structured_text/html_parser.h"

namespace lexivore::document::formats {

// The capabilities every HTML-based format has.
inline constexpr DocumentCapability HTML_CAPABILITIES =
    DocumentCapability::TOC_TREE | DocumentCapability::METADATA | DocumentCapability::SINGLE_PAGE |
    DocumentCapability::STRUCTURED_NAVIGATION | DocumentCapability::TEXT_STYLE | DocumentCapability::ASYNC_READ |
    DocumentCapability::LINKS | DocumentCapability::INTERNAL_ANCHORS;

// HTML and Markdown files above this size are refused: the tree and the rendered text take many
// times the file's size.
inline constexpr std::uint64_t HTML_MAX_FILE_BYTES = 64ull << 20;

// resolve_link found no target for the range. A NotSupportedError, so that the page contract's
// get_link_for_text_range answers "no target" for it.
LEXIVORE_DEFINE_ERROR(NoLinkTargetError, NotSupportedError);

// The bytes of an HTML file as UTF-8 text: as they are when they are valid UTF-8, else in the
// charset the page declares in a meta element, else detected, else Latin-1. Never fails.
std::string decode_html_bytes(std::string bytes);

class BaseHtmlDocument : public SinglePageDocument {
public:
    using SinglePageDocument::SinglePageDocument;

    // The base read, then the HTML from get_html, parsed by the URI's reading mode. Any failure
    // to get or parse the HTML is DocumentIOError "Failed to get html", but for a
    // DocumentConversionError, which passes unchanged.
    void read() override;
    void close() override;

    // The page's HTML.
    virtual std::string get_html() = 0;
    // The parse a format uses by default: the full text.
    virtual void parse_html() { parse_to_full_text(); }

    const std::u32string& get_content() override;
    SemanticStructure get_document_semantic_structure() override;
    StyleInfo get_document_style_info() override;
    std::string get_document_table_markup(std::size_t table_index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;
    // The target of the link at that range; NoLinkTargetError when there is none (see
    // find_link_target).
    LinkTarget resolve_link(const TextRange& range) override;
    // An external target for an allowed http, https or mailto address; an internal one for a
    // fragment that names an anchor of this page ("#id", or "this-file.html#id"); else none.
    std::optional<LinkTarget> find_link_target(const TextRange& range);

    const std::string& html_string() const { return html_string_; }
    const std::map<TextRange, std::string>& link_targets() const;
    const structured_text::AnchorMap& anchors() const;

protected:
    // Title and author from the head, then text and structure of the whole page.
    void parse_to_full_text();
    // The page's main content alone, with the metadata the extractor finds.
    void parse_to_clean_text();
    // Renders the page and builds the heading outline.
    void parse_text_and_structure(structured_text::HtmlTree tree);
    // Whether the part of a link before "#" names this document (the file itself).
    virtual bool is_reference_to_self(std::string_view reference) const;

    std::string compute_language() override;

    BookMetadata metadata_;

private:
    void clear_state();
    void ensure_read();

    std::string html_string_;
    std::unique_ptr<structured_text::StructuredHtmlParser> structure_;
    std::shared_ptr<Section> toc_;
};

class FileSystemHtmlDocument : public BaseHtmlDocument {
public:
    static const FormatInfo& class_info();

    using BaseHtmlDocument::BaseHtmlDocument;

    const FormatInfo& info() const override { return class_info(); }
    void read() override;
    std::string get_html() override;
};

}  // namespace lexivore::document::formats
