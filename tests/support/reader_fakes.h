// An in-memory paged book for the reader tests: pages, sections, links, tables and labels are
// set by the test; a single-page variant beside it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"

namespace lexivore::testing {

using namespace lexivore::document;
using structured_text::SemanticElementType;

// What one page of the fake book answers with. `FakeBookPageObject` reads these fields directly,
// so a test sets up a page's behaviour by filling them in.
struct FakeBookPage {
    std::u32string text;
    std::string label;
    SemanticStructure structure;
    std::map<TextRange, LinkTarget> links;
    std::vector<std::string> tables;
    bool damaged = false;  // its text cannot be read
};

struct FakeBookContent {
    BookMetadata metadata{.title = "Book"};
    std::string language = "en";
    std::vector<FakeBookPage> pages;
    std::shared_ptr<Section> toc;  // none: one root over every page
    bool fail_close = false;
};

inline const FormatInfo& fake_book_info() {
    // Built on first use and then shared, so the returned reference stays valid for every book.
    static const FormatInfo info = [] {
        FormatInfo i;
        i.format = "fakebook";
        i.name = "Fake book";
        i.capabilities = DocumentCapability::TOC_TREE | DocumentCapability::LINKS |
                         DocumentCapability::STRUCTURED_NAVIGATION |
                         DocumentCapability::PAGE_LABELS;
        return i;
    }();
    return info;
}

class FakeBook : public BaseDocument {
  public:
    // Without a given tree, one untitled root covers all pages: three pages give the span 0 to 2.
    // An empty book gets 0 to 0, as subtracting 1 from a size of zero would wrap around.
    FakeBook(DocumentUri uri, FakeBookContent content)
        : BaseDocument(std::move(uri)), content_(std::move(content)) {
        if (!content_.toc) {
            content_.toc = Section::create(
                "", {.pager = Pager{0, content_.pages.empty() ? 0 : content_.pages.size() - 1}});
        }
    }
    const FormatInfo& info() const override { return fake_book_info(); }
    void close() override {
        // Counted before anything can throw, so failed closes are included. The base class is
        // closed before the failure is raised, so a test sees an error from a book that has
        // already gone through its base close.
        ++closes;
        BaseDocument::close();
        if (content_.fail_close) throw RuntimeError("close failed");
    }
    std::size_t page_count() override { return content_.pages.size(); }
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override { return content_.toc; }
    BookMetadata metadata() override { return content_.metadata; }

    // Open to tests and to the page objects, which hold references into `pages`; do not add or
    // remove pages while a page object is in use.
    FakeBookContent content_;
    int closes = 0;

  protected:
    std::string compute_language() override { return content_.language; }
};

class FakeBookPageObject : public BasePage {
  public:
    FakeBookPageObject(FakeBook& book, std::size_t index)
        : BasePage(book, index), page_(book.content_.pages.at(index)) {}
    std::u32string get_text() override {
        // Only the text fails on a damaged page; its label, structure and links still answer.
        if (page_.damaged) throw DocumentError("The page is damaged");
        return page_.text;
    }
    std::string get_label() override { return page_.label; }
    SemanticStructure get_semantic_structure() override { return page_.structure; }
    std::string get_table_markup(std::size_t table_index) override {
        return page_.tables.at(table_index);
    }
    LinkTarget resolve_link(const TextRange& range) override {
        // The range must match a key of the map; anything else raises `NotSupportedError`, the
        // same as a page without links.
        const auto found = page_.links.find(range);
        if (found == page_.links.end()) throw NotSupportedError("no link there");
        return found->second;
    }

  private:
    // Refers to the page inside the book and does not copy it, so the book must outlive this
    // object, and later edits to the page show through.
    const FakeBookPage& page_;
};

// Defined here because it needs the complete page class. Every call makes a new object, so pages
// from two calls with the same index are not the same pointer.
inline std::shared_ptr<BasePage> FakeBook::get_page(std::size_t index) {
    if (index >= content_.pages.size()) throw PaginationError("out of range");
    return std::make_shared<FakeBookPageObject>(*this, index);
}

// Pages "page 0", "page 1", ... with sections over the given spans (titles "s0", "s1", ...).
inline FakeBookContent paged_content(std::size_t pages, const std::vector<Pager>& sections = {}) {
    FakeBookContent content;
    for (std::size_t i = 0; i < pages; ++i) {
        // The number is a single character counted up from '0', so the texts hold a digit for up
        // to ten pages, 0 to 9.
        content.pages.push_back(
            FakeBookPage{.text = U"page " + std::u32string(1, static_cast<char32_t>(U'0' + i))});
    }
    // Without sections the tree stays null and the `FakeBook` constructor supplies its own root.
    // With sections there must be at least one page, because the root ends at `pages - 1`.
    if (!sections.empty()) {
        content.toc = Section::create("root", {.pager = Pager{0, pages - 1}});
        for (std::size_t i = 0; i < sections.size(); ++i) {
            content.toc->append(Section::create("s" + std::to_string(i), {.pager = sections[i]}));
        }
    }
    return content;
}

inline std::shared_ptr<FakeBook> make_book(FakeBookContent content,
                                           DocumentUri uri = DocumentUri("fakebook", "book")) {
    auto book = std::make_shared<FakeBook>(std::move(uri), std::move(content));
    // Reading is done here so that tests receive a book that is ready to use.
    book->read();
    return book;
}

// One page of text with sections by text range.
class FakeArticle : public SinglePageDocument {
  public:
    // Static, so the format can be had without an article; `info` returns the same object.
    static const FormatInfo& class_info() {
        static const FormatInfo info = [] {
            FormatInfo i;
            i.format = "fakearticle";
            i.capabilities = DocumentCapability::SINGLE_PAGE | DocumentCapability::TOC_TREE;
            return i;
        }();
        return info;
    }
    FakeArticle(DocumentUri uri, std::u32string text, std::shared_ptr<Section> toc)
        : SinglePageDocument(std::move(uri)), text_(std::move(text)), toc_(std::move(toc)) {}
    const FormatInfo& info() const override { return class_info(); }
    const std::u32string& get_content() override { return text_; }
    std::shared_ptr<Section> toc_tree() override { return toc_; }
    BookMetadata metadata() override { return BookMetadata{.title = "Article"}; }

  protected:
    std::string compute_language() override { return "en"; }

  private:
    std::u32string text_;
    std::shared_ptr<Section> toc_;
};

// A URI that keeps the reader off the database.
inline DocumentUri unsaved_uri(std::string path = "book", OpenerArgs args = {}) {
    ViewArgs view;
    // The format name equals the one in `fake_book_info`. The other view settings keep their
    // defaults.
    view.save_last_position = false;
    return DocumentUri("fakebook", std::move(path), std::move(args), view);
}

}  // namespace lexivore::testing
