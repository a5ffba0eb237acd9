// The document and page contract every format implements, and its three variants:
// SinglePageDocument (one page of text), DummyDocument (converts, then redirects) and
// VirtualDocument (a one-shot document that cannot be rebuilt from its URI).
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexivore/document/document_transfer.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/export.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/document/image_io.h"
#include "lexivore/document/search.h"
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/utils/temporary_folder.h"

namespace lexivore::document {

using structured_text::SemanticStructure;
using structured_text::StyleInfo;

class BasePage;

// Documents are always held by shared pointers (search and export keep them alive).
class BaseDocument : public std::enable_shared_from_this<BaseDocument> {
public:
    static constexpr std::size_t kPageContentMemoSize = 1000;
    static constexpr std::size_t kLanguageSamplePages = 20;

    explicit BaseDocument(DocumentUri uri);
    virtual ~BaseDocument();
    BaseDocument(const BaseDocument&) = delete;
    BaseDocument& operator=(const BaseDocument&) = delete;

    // The class-level attributes of the format.
    virtual const FormatInfo& info() const = 0;

    const DocumentUri& uri() const { return uri_; }
    // The reader keeps the URI the user opened after a redirect.
    void set_uri(DocumentUri uri) { uri_ = std::move(uri); }

    // Loads the document; formats call the base, which sets the read mark. May raise the
    // document errors or ChangeDocument.
    virtual void read();
    // Releases what the document holds; formats call the base.
    virtual void close();
    bool is_read() const { return is_read_; }
    // Keeps a folder the document's file lives in (an extracted archive member) until close.
    void hold_temporary_folder(std::shared_ptr<const utils::TemporaryFolder> folder);

    virtual std::size_t page_count() = 0;
    virtual std::shared_ptr<BasePage> get_page(std::size_t index) = 0;
    bool contains(long long index) { return index >= 0 && static_cast<std::size_t>(index) < page_count(); }

    virtual std::shared_ptr<Section> toc_tree() = 0;
    virtual BookMetadata metadata() = 0;

    // Locale identifier of the document's language, computed once.
    const std::string& language();
    // The page text, memoised for the last kPageContentMemoSize pages asked for.
    std::u32string get_page_content(std::size_t index);
    ImageIO get_page_image(std::size_t index, double zoom_factor = 1.0);
    virtual std::optional<ImageIO> get_cover_image() { return std::nullopt; }
    // The URI path when that file exists; else DocumentIOError "File {filepath} does not exist."
    std::filesystem::path get_file_system_path() const;
    // The BLAKE3 hex digest of the framed page texts; absent when every page is blank.
    const std::optional<std::string>& get_content_hash();
    bool content_hash_known() const { return content_hash_.has_value(); }
    // A hash computed elsewhere (a worker child) from this same document.
    void set_content_hash(std::optional<std::string> hash) { content_hash_ = std::move(hash); }
    // The first page whose label equals the given one regardless of case.
    std::shared_ptr<BasePage> get_page_number_from_page_label(std::string_view page_label);
    const ReadingOptions& reading_options();

    // The language of sample text: detected, reduced to its language, else the hint.
    static std::string get_language(std::u32string_view samples, bool is_html = false,
                                    const std::string& hint_language = "en");

    // One list of results per searched page.
    virtual Generator<std::vector<SearchResult>> search(SearchRequest request);
    // The number of pages done after each page; the file is written once all are done.
    virtual Generator<std::size_t> export_to_text(std::filesystem::path target);

    // What crosses into a child process so that it can rebuild this document.
    virtual DocumentTransfer transfer_record() const { return DocumentTransfer{uri_, std::nullopt}; }
    // A rebuilt document receives the payload its original sent, before read.
    virtual void accept_transfer_payload(const std::string& payload);

    // Class tests, forwarded to the format's attributes.
    bool should_read_async() const { return info().should_read_async(); }
    bool uses_chapter_by_chapter_navigation_model() const { return info().uses_chapter_by_chapter_navigation_model(); }
    bool supports_structural_navigation() const { return info().supports_structural_navigation(); }
    bool supports_links() const { return info().supports_links(); }
    bool is_single_page_document() const { return info().is_single_page_document(); }
    bool has_toc_tree() const { return info().has_toc_tree(); }
    bool can_render_pages() const { return info().can_render_pages(); }

protected:
    virtual std::string compute_language();
    virtual std::optional<std::string> compute_content_hash();

private:
    DocumentUri uri_;
    bool is_read_ = false;
    std::vector<std::shared_ptr<const utils::TemporaryFolder>> temporary_folders_;
    std::optional<std::string> language_;
    std::optional<std::optional<std::string>> content_hash_;
    std::optional<ReadingOptions> reading_options_;
    // Page memo: most recently used first.
    std::list<std::pair<std::size_t, std::u32string>> memo_;
    std::unordered_map<std::size_t, decltype(memo_)::iterator> memo_index_;
};

class BasePage {
public:
    BasePage(BaseDocument& document, std::size_t index);
    virtual ~BasePage();

    // A page is valid while its document lives.
    BaseDocument& document() const { return *document_; }
    std::size_t index() const { return index_; }
    std::size_t number() const { return index_ + 1; }

    virtual std::u32string get_text() = 0;
    // The operations below raise NotSupportedError unless the format offers them.
    virtual ImageIO get_image(double zoom_factor);
    virtual std::string get_label() { return ""; }
    virtual SemanticStructure get_semantic_structure();
    virtual StyleInfo get_style_info();
    virtual std::string get_table_markup(std::size_t table_index);
    virtual LinkTarget resolve_link(const TextRange& range);

    // Web addresses in the page text: (span, address).
    std::vector<std::pair<TextRange, std::string>> get_external_links();
    std::optional<LinkTarget> get_external_link_target(const TextRange& range);
    std::optional<LinkTarget> get_link_for_text_range(const TextRange& range);
    // The format's structure (empty when not offered) with the web addresses added to LINK.
    SemanticStructure semantic_structure();
    // The length-keeping blank-line clean-up.
    static std::u32string normalize_text(std::u32string text);

    // The deepest table-of-contents section whose page span holds this page, else the root.
    std::shared_ptr<Section> section();
    bool is_first_of_section();
    bool is_last_of_section();

    // Same page class, same document object, same index.
    bool operator==(const BasePage& other) const;

private:
    BaseDocument* document_;
    std::size_t index_;
    std::optional<std::shared_ptr<Section>> section_;
};

class SinglePageDocument : public BaseDocument {
public:
    static constexpr std::size_t kLanguageSampleChars = 2000;

    using BaseDocument::BaseDocument;

    std::size_t page_count() override { return 1; }
    // A new page object on each call; only index 0 exists.
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    // The whole text.
    virtual const std::u32string& get_content() = 0;

    // The deepest section whose text range holds the position, else the root.
    virtual std::shared_ptr<Section> get_section_at_position(std::size_t position);

    virtual SemanticStructure get_document_semantic_structure();
    virtual StyleInfo get_document_style_info();
    virtual std::string get_document_table_markup(std::size_t table_index);
    virtual LinkTarget resolve_link(const TextRange& range);

    // Only the requested slice of the text is searched.
    Generator<std::vector<SearchResult>> search(SearchRequest request) override;

protected:
    std::string compute_language() override;
    std::optional<std::string> compute_content_hash() override;
};

class SinglePage : public BasePage {
public:
    explicit SinglePage(SinglePageDocument& document) : BasePage(document, 0), doc_(document) {}
    std::u32string get_text() override { return doc_.get_content(); }
    SemanticStructure get_semantic_structure() override { return doc_.get_document_semantic_structure(); }
    StyleInfo get_style_info() override { return doc_.get_document_style_info(); }
    std::string get_table_markup(std::size_t table_index) override {
        return doc_.get_document_table_markup(table_index);
    }
    LinkTarget resolve_link(const TextRange& range) override { return doc_.resolve_link(range); }

private:
    SinglePageDocument& doc_;
};

// A format that only converts or extracts: its read always ends in ChangeDocument or an error.
class DummyDocument : public BaseDocument {
public:
    using BaseDocument::BaseDocument;
    std::size_t page_count() override;
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;
};

// Marks a URI as belonging to a one-shot document.
DocumentUri mark_virtual(DocumentUri uri);

// A one-shot document (an OCR result): never reopened, stored or sent to a child process.
// Search and export run here and leave the document open.
template <typename Document>
class VirtualDocument : public Document {
public:
    template <typename... Args>
    explicit VirtualDocument(DocumentUri uri, Args&&... args)
        : Document(mark_virtual(std::move(uri)), std::forward<Args>(args)...) {}

    Generator<std::vector<SearchResult>> search(SearchRequest request) override {
        return search_book(this->shared_from_this(), std::move(request), false);
    }
    Generator<std::size_t> export_to_text(std::filesystem::path target) override;
};

// Closes a document when it goes (if asked to); moves with its generator.
class DocumentCloser {
public:
    DocumentCloser(std::shared_ptr<BaseDocument> document, bool close) : document_(std::move(document)), close_(close) {}
    DocumentCloser(DocumentCloser&& other) noexcept
        : document_(std::move(other.document_)), close_(std::exchange(other.close_, false)) {}
    DocumentCloser& operator=(DocumentCloser&&) = delete;
    ~DocumentCloser();
    BaseDocument& get() const { return *document_; }
    const std::shared_ptr<BaseDocument>& shared() const { return document_; }

private:
    std::shared_ptr<BaseDocument> document_;
    bool close_;
};

}  // namespace lexivore::document

template <typename Document>
lexivore::Generator<std::size_t> lexivore::document::VirtualDocument<Document>::export_to_text(
    std::filesystem::path target) {
    return export_to_plain_text(this->shared_from_this(), std::move(target), false);
}
