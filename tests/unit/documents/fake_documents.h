// Small in-memory formats for the document tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {

using namespace lexivore::document;

// A paged document whose pages, labels and table of contents are set by the test.
class FakePagedDocument : public BaseDocument {
public:
    // Labels may be fewer than pages, and a null toc is replaced by a default root section when
    // the document is constructed.
    struct Content {
        std::string title;
        std::vector<std::u32string> pages;
        std::vector<std::string> labels;
        std::shared_ptr<Section> toc;
    };
    // Contents by URI path, for documents made through the registry.
    static std::map<std::string, Content>& store() {
        // The map lives until the process ends, so entries put in by one test stay visible to
        // later ones unless they are erased.
        static std::map<std::string, Content> contents;
        return contents;
    }
    static const FormatInfo& class_info() {
        static const FormatInfo info = [] {
            FormatInfo i;
            i.format = "fake";
            i.name = "Fake Document";
            i.extensions = {"*.fake", "*.fk.gz"};
            i.capabilities = DocumentCapability::TOC_TREE | DocumentCapability::PAGE_LABELS;
            i.factory = [](const DocumentUri& uri) { return std::make_shared<FakePagedDocument>(uri); };
            return i;
        }();
        return info;
    }

    // Without explicit content, the document copies the store entry for its path, so that entry
    // must exist first or at() throws std::out_of_range. The lookup goes through this->uri()
    // because the parameter of the same name has already been moved into the base. Later edits to
    // the store entry don't reach the document's title, pages or labels, but a toc section is
    // shared through its pointer.
    explicit FakePagedDocument(DocumentUri uri, std::optional<Content> content = std::nullopt)
        : BaseDocument(std::move(uri)), content_(content ? std::move(*content) : store().at(this->uri().path)) {
        if (!content_.toc) {
            // The pager's end is the last page index, so three pages give Pager{0, 2}. With no
            // pages, the unsigned subtraction would wrap round to a huge number, hence the
            // explicit 0.
            content_.toc = Section::create("", {.pager = Pager{0, content_.pages.empty() ? 0 : content_.pages.size() - 1}});
        }
    }

    const FormatInfo& info() const override { return class_info(); }
    void read() override {
        // Counted before the base call, so an attempt that throws is counted too.
        ++reads;
        BaseDocument::read();
    }
    void close() override {
        ++closes;
        BaseDocument::close();
    }
    std::size_t page_count() override { return content_.pages.size(); }
    // Defined below FakePage, because make_shared needs the complete page type.
    std::shared_ptr<BasePage> get_page(std::size_t index) override;
    std::shared_ptr<Section> toc_tree() override { return content_.toc; }
    BookMetadata metadata() override { return BookMetadata{.title = content_.title}; }

    Content content_;
    int reads = 0;
    int closes = 0;
    // Raised by FakePage::get_text on each call, so a test can tell how often page text was
    // fetched.
    int text_requests = 0;
};

class FakePage : public BasePage {
public:
    FakePage(FakePagedDocument& doc, std::size_t index) : BasePage(doc, index), doc_(doc) {}
    std::u32string get_text() override {
        ++doc_.text_requests;
        return doc_.content_.pages.at(index());
    }
    std::string get_label() override {
        // A page past the end of the labels gets an empty one: with labels {"i", "ii"}, index 2
        // yields "".
        return index() < doc_.content_.labels.size() ? doc_.content_.labels[index()] : "";
    }

private:
    // A plain reference that doesn't keep the document alive, so the document must outlive its
    // pages.
    FakePagedDocument& doc_;
};

inline std::shared_ptr<BasePage> FakePagedDocument::get_page(std::size_t index) {
    if (index >= content_.pages.size()) throw PaginationError("out of range");
    // Each call builds a new page, so two requests for one index give distinct objects.
    return std::make_shared<FakePage>(*this, index);
}

// A single-page document over a fixed text.
class FakeTextDocument : public SinglePageDocument {
public:
    static const FormatInfo& class_info() {
        static const FormatInfo info = [] {
            FormatInfo i;
            i.format = "faketext";
            i.capabilities = DocumentCapability::SINGLE_PAGE | DocumentCapability::TOC_TREE;
            i.factory = [](const DocumentUri& uri) {
                // The URI path itself is the text: a path of "abc" makes a document of three code
                // points.
                return std::make_shared<FakeTextDocument>(uri, lexivore::utils::utf8_to_utf32(uri.path));
            };
            return i;
        }();
        return info;
    }
    FakeTextDocument(DocumentUri uri, std::u32string text, std::shared_ptr<Section> toc = nullptr)
        : SinglePageDocument(std::move(uri)), text_(std::move(text)), toc_(std::move(toc)) {
        // The default root covers the whole text, counted in code points. The size comes from
        // text_, since the parameter has already been moved from.
        if (!toc_) toc_ = Section::create("", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, text_.size())});
    }
    const FormatInfo& info() const override { return class_info(); }
    const std::u32string& get_content() override { return text_; }
    std::shared_ptr<Section> toc_tree() override { return toc_; }
    BookMetadata metadata() override { return BookMetadata{.title = "Text"}; }

private:
    std::u32string text_;
    std::shared_ptr<Section> toc_;
};

// Redirects to the URI whose string form is its path; paths "a" and "b" redirect to each other.
class HopDocument : public DummyDocument {
public:
    static const FormatInfo& class_info() {
        static const FormatInfo info = [] {
            FormatInfo i;
            i.format = "hop";
            i.capabilities = DocumentCapability::ASYNC_READ;
            i.factory = [](const DocumentUri& uri) { return std::make_shared<HopDocument>(uri); };
            return i;
        }();
        return info;
    }
    using DummyDocument::DummyDocument;
    const FormatInfo& info() const override { return class_info(); }
    void read() override {
        // This pair never settles: a leads to b and b back to a, so whoever follows the redirects
        // has to stop the loop.
        if (uri().path == "a" || uri().path == "b") {
            throw ChangeDocument(uri(), DocumentUri("hop", uri().path == "a" ? "b" : "a"), "loop");
        }
        // The whole path is parsed as another URI, so the target's format and path both come from
        // it.
        throw ChangeDocument(uri(), DocumentUri::from_uri_string(uri().path), "hop");
    }
};

// A table of the built-in formats followed by the fake ones, and nothing else.
inline void register_fake_formats() {
    // Clearing comes first, so repeated calls start from an empty table instead of adding to what
    // an earlier test registered.
    clear_document_formats_for_testing();
    register_document_formats();
    register_document_format(FakePagedDocument::class_info());
    register_document_format(FakeTextDocument::class_info());
    register_document_format(HopDocument::class_info());
}

}  // namespace lexivore::testing
