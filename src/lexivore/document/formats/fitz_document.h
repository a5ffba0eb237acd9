// Paged, renderable documents opened with MuPDF: XPS, CBZ, FB2 and (in fitz_pdf_document.h)
// PDF. Each page's text comes from MuPDF's text blocks and its image from MuPDF's renderer.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/formats/fitz_support.h"

namespace lexivore::document {

// What every MuPDF format offers.
inline constexpr DocumentCapability FITZ_DOCUMENT_CAPABILITIES =
    DocumentCapability::TOC_TREE | DocumentCapability::METADATA |
    DocumentCapability::GRAPHICAL_RENDERING | DocumentCapability::IMAGE_EXTRACTION |
    DocumentCapability::STRUCTURED_NAVIGATION | DocumentCapability::LINKS;

// One outline entry in outline order.
struct OutlineEntry {
    int level = 1;  // 1 for top-level entries
    std::string title;
    long long page = 0;  // start page counted from 1; 0 (or less) when the entry has no target
    std::optional<std::string> name;  // named destination, when the entry has one
};

// Deeper outline entries are placed at this depth: the tree stays shallow enough to walk and
// drop whatever a hostile file nests.
inline constexpr int kMaxOutlineDepth = 256;

// The table of contents of an outline: the root (titled `title`) spans every page. An entry ends
// on the page before the next entry of its level or higher that has a target (the last page
// when none), never before its own first page and never after its parent's end. An entry
// without a target starts on the last page of the entry attached before it. Entries that start
// past the last page, and deeper entries before any top-level one, are dropped.
std::shared_ptr<Section> toc_from_outline(const std::vector<OutlineEntry>& entries,
                                          std::size_t page_count, std::string title);

// The text repair (NFC, line breaks) and the blank-line clean-up that every page text gets.
std::u32string clean_page_text(std::u32string text);

// Common base of the MuPDF formats; no format of its own.
class FitzDocument : public BaseDocument {
public:
    static constexpr std::size_t kPageMemoSize = 1000;

    using BaseDocument::BaseDocument;
    ~FitzDocument() override;

    void read() override;
    // Releases MuPDF's document; a second close does nothing.
    void close() override;
    std::size_t page_count() override;
    // Up to kPageMemoSize page objects are kept. Safe to call from several threads at once.
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override;
    BookMetadata metadata() override;
    // Page 0 at zoom 1; absent for a document without pages or when it cannot be rendered.
    std::optional<ImageIO> get_cover_image() override;

    // The outline in outline order; empty when there is none or it cannot be read.
    virtual std::vector<OutlineEntry> outline_entries();

protected:
    // MuPDF's name for the format; it picks MuPDF's reader whatever the file is called.
    virtual const char* fitz_magic() const = 0;
    // A page object; it loads its MuPDF page when first needed. Called with the handle's lock
    // held, so it must not take it.
    virtual std::shared_ptr<BasePage> make_page(std::size_t index);
    virtual BookMetadata compute_metadata();
    // A MuPDF metadata value ("info:Title"), "" when absent, mojibake repaired and stripped.
    std::string metadata_value(const char* key);

    // The open handle; DocumentError when the document is not read or already closed.
    const std::shared_ptr<FitzHandle>& handle() const;

private:
    void decrypt_document();

    std::shared_ptr<FitzHandle> handle_;
    std::size_t page_count_ = 0;
    std::optional<std::shared_ptr<Section>> toc_;
    std::optional<BookMetadata> metadata_;
    // Page memo, most recently used first; guarded by the handle's lock.
    std::list<std::pair<std::size_t, std::shared_ptr<BasePage>>> pages_;
    std::unordered_map<std::size_t, decltype(pages_)::iterator> page_index_;
};

class FitzPage : public BasePage {
public:
    FitzPage(FitzDocument& document, std::size_t index, std::shared_ptr<FitzHandle> handle);
    ~FitzPage() override;

    // MuPDF's text blocks in its order, lines joined by spaces, blocks by CR LF; then the text
    // repair and the blank-line clean-up.
    std::u32string get_text() override;
    // Rendered at the same scale on both axes, without alpha. ValueError for a zoom that is not
    // a positive number.
    ImageIO get_image(double zoom_factor = 1.0) override;

protected:
    FitzHandle& handle() const { return *handle_; }
    // MuPDF's page, loaded on first use; call with the handle's lock held.
    fz_page* fitz_page();

private:
    std::shared_ptr<FitzHandle> handle_;
    fz_page* page_ = nullptr;
};

class FitzXpsDocument : public FitzDocument {
public:
    using FitzDocument::FitzDocument;
    static const FormatInfo& class_info();
    const FormatInfo& info() const override { return class_info(); }

protected:
    const char* fitz_magic() const override { return "xps"; }
};

class FitzCBZDocument : public FitzDocument {
public:
    using FitzDocument::FitzDocument;
    static const FormatInfo& class_info();
    const FormatInfo& info() const override { return class_info(); }

protected:
    const char* fitz_magic() const override { return "cbz"; }
};

// Registered only when Pandoc is not installed (Pandoc's reader is preferred).
class FitzFB2Document : public FitzDocument {
public:
    using FitzDocument::FitzDocument;
    static const FormatInfo& class_info();
    const FormatInfo& info() const override { return class_info(); }

protected:
    const char* fitz_magic() const override { return "fb2"; }
};

}  // namespace lexivore::document
