/*
 * Tests how a flat list of outline entries becomes a tree of sections with page spans, first on
 * hand-written lists given to toc_from_outline, then on outlines read from generated PDFs. Entries
 * carry a level, a title and a page counted from 1, with 0 for no target, whereas the sections'
 * spans count from 0 and include both ends. The helper shape flattens a tree into strings so that
 * nesting and spans can be compared in one go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fitz_fixtures.h"
#include "lexivore/document/formats/fitz_pdf_document.h"

namespace lexivore::testing {
namespace {

using document::FitzPdfDocument;
using document::OutlineEntry;
using document::Section;
using document::toc_from_outline;

// "A/B 2-3" for every section below the root, in pre-order.
std::vector<std::string> shape(const std::shared_ptr<Section>& root) {
    std::vector<std::string> out;
    // iter_children yields all descendants, not just the direct children.
    for (const auto& section : root->iter_children()) {
        std::string path = section->title;
        // Climbs from the section upwards, putting each title in front, and stops below the root
        // so that the book's title is left out.
        for (auto parent = section->parent(); parent && !parent->is_root();
             parent = parent->parent()) {
            path = parent->title + "/" + path;
        }
        out.push_back(fmt::format("{} {}-{}", path, section->pager->first, section->pager->last));
    }
    return out;
}

// One table row: what is printed on failure, pages is the length of the document, and expected is
// in the format of shape.
struct OutlineCase {
    const char* what;
    std::vector<OutlineEntry> entries;
    std::size_t pages;
    std::vector<std::string> expected;
};

TEST(FitzOutline, SpansAndNesting) {
    // A section runs to the page before the next entry of its own or a higher level, and no
    // further than its parent. In the first case A starts on page 1 (index 0) and C on page 5
    // (index 4), so A is 0-3; B starts at index 2 and stops with A at 3. A section never gets less
    // than one page, as two entries on page 3 show with A 2-2.
    const std::vector<OutlineCase> cases = {
        // The old rule ended B at the page before D (B 2-5), inside chapter C; B now ends with A.
        {"sub-entry stops at its parent's end",
         {{1, "A", 1}, {2, "B", 3}, {1, "C", 5}, {2, "D", 7}},
         10,
         {"A 0-3", "A/B 2-3", "C 4-9", "C/D 6-9"}},
        {"two top-level entries on one page",
         {{1, "A", 3}, {1, "B", 3}, {1, "C", 6}},
         10,
         {"A 2-2", "B 2-4", "C 5-9"}},
        {"an entry without a target starts where the previous one ended",
         {{1, "A", 1}, {1, "B", 0}, {1, "C", 7}},
         10,
         {"A 0-5", "B 5-5", "C 6-9"}},
        // The old rule took B's missing page as A's successor and dropped A.
        {"a successor without a target is skipped",
         {{1, "A", 1}, {1, "B", 0}, {1, "C", 4}},
         10,
         {"A 0-2", "B 2-2", "C 3-9"}},
        {"last sub-entry ends with its chapter, not the book",
         {{1, "A", 1}, {2, "A1", 2}, {1, "B", 5}},
         10,
         {"A 0-3", "A/A1 1-3", "B 4-9"}},
        {"deeper entries before any top-level one are dropped",
         {{2, "X", 1}, {3, "Y", 1}, {1, "A", 2}},
         4,
         {"A 1-3"}},
        {"entries past the last page are dropped, the one before ends with the book",
         {{1, "A", 1}, {1, "B", 20}},
         10,
         {"A 0-9"}},
        {"a level jump attaches to the deepest last section",
         {{1, "A", 1}, {3, "C", 2}, {2, "B", 3}},
         5,
         {"A 0-4", "A/C 1-1", "A/B 2-4"}},
        {"an entry on a page before its predecessor keeps one page",
         {{1, "A", 5}, {1, "B", 2}},
         6,
         {"A 4-4", "B 1-5"}},
        {"a document without pages has only the root", {{1, "A", 1}}, 0, {}},
    };
    for (const auto& c : cases) {
        const auto root = toc_from_outline(c.entries, c.pages, "Book");
        EXPECT_EQ(shape(root), c.expected) << c.what;
        EXPECT_EQ(root->title, "Book");
        // The root stands for the book itself and has no outline level.
        EXPECT_FALSE(root->level.has_value());
    }
}

TEST(FitzOutline, NamedDestinationBecomesHtmlFile) {
    // The fourth field is the name of the destination. B has none, so its data must lack the key
    // altogether.
    const auto root = toc_from_outline({{1, "A", 1, "intro"}, {1, "B", 2}}, 3, "");
    EXPECT_EQ(root->children()[0]->data.at("html_file"), "intro");
    EXPECT_FALSE(root->children()[1]->data.contains("html_file"));
}

TEST(FitzOutline, HostileDepthIsCapped) {
    // Each entry one level deeper than the one before: the entries past the cap become siblings
    // at the deepest level, and none is lost.
    std::vector<OutlineEntry> entries;
    for (int i = 1; i <= 100000; ++i) entries.push_back({i, "x", 1});
    const auto root = toc_from_outline(entries, 1, "");
    std::size_t depth = 0;
    auto section = root;
    // Follows the first child down from the root, counting one per level, with a loop instead of
    // recursion.
    for (; section->has_children(); section = section->first_child()) ++depth;
    EXPECT_EQ(depth, static_cast<std::size_t>(document::kMaxOutlineDepth));
    EXPECT_EQ(root->iter_children().size(), entries.size());
}

class FitzPdfOutline : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        return write_file(dir_ / name, bytes);
    }
    std::filesystem::path dir_ = make_temp_dir("outline");
};

TEST_F(FitzPdfOutline, ReadFromTheFile) {
    PdfSpec spec;
    spec.pages = numbered_pages(10);
    spec.info = "/Title (Manual)";
    // A destination past the last page must not cost the rest of the outline.
    spec.outline = {{"A", 0, {{"B", 2}}},
                    {"C", 4, {{"D", -1, {}, "(d-start)"}}},
                    {"Past the end", -1, {}, "[99 /Fit]"}};
    spec.named_dests = {{"d-start", 6}};
    auto doc = open_document<FitzPdfDocument>(write("outline.pdf", make_pdf(spec)));
    const auto entries = doc->outline_entries();
    // The list is in pre-order: A, B, C, D, then the item past the end.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].level, 2);
    EXPECT_EQ(entries[1].page, 3);
    EXPECT_EQ(entries[3].page, 7);
    const auto toc = doc->toc_tree();
    EXPECT_EQ(toc->title, "Manual");
    // The broken destination leaves an entry without a target, placed after the one before it.
    EXPECT_EQ(entries[4].page, 0);
    EXPECT_EQ(shape(toc), (std::vector<std::string>{"A 0-3", "A/B 2-3", "C 4-9", "C/D 6-9",
                                                    "Past the end 9-9"}));
    // The named destination from the file arrives under the same key as in the hand-written case.
    EXPECT_EQ(toc->children()[1]->children()[0]->data.at("html_file"), "d-start");
    // The same pointer comes back: the tree is built once and kept.
    EXPECT_EQ(doc->toc_tree(), toc);
    // Index 3 lies in both A (0-3) and B (2-3); the deeper section wins.
    EXPECT_EQ(doc->get_page(3)->section()->title, "B");
}

TEST_F(FitzPdfOutline, DeepAndCyclicOutlines) {
    PdfSpec deep;
    deep.pages = numbered_pages(2);
    PdfOutlineItem item{"leaf", 1};
    // Built from the inside out: each round wraps the previous item in a new parent, which makes
    // 500 levels around the leaf and 501 entries.
    for (int i = 0; i < 500; ++i) item = PdfOutlineItem{"level", 0, {item}};
    deep.outline = {item};
    auto doc = open_document<FitzPdfDocument>(write("deep.pdf", make_pdf(deep)));
    EXPECT_EQ(doc->outline_entries().size(), 501u);
    EXPECT_EQ(doc->toc_tree()->iter_children().size(), 501u);

    // An item whose /Next and /First point back at itself.
    PdfBuilder pdf;
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int page =
        pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] >>", pages));
    pdf.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
    // Both numbers are reserved first because the loop item has to name itself and its parent.
    const int outlines = pdf.reserve();
    const int loop = pdf.reserve();
    pdf.set(loop, fmt::format(
                      "<< /Title (Loop) /Parent {0} 0 R /Next {1} 0 R /First {1} 0 R /Last {1} 0 R "
                      "/Dest [{2} 0 R /Fit] >>",
                      outlines, loop, page));
    pdf.set(outlines, fmt::format("<< /Type /Outlines /First {0} 0 R /Last {0} 0 R >>", loop));
    pdf.set(catalog,
            fmt::format("<< /Type /Catalog /Pages {} 0 R /Outlines {} 0 R >>", pages, outlines));
    auto cyclic = open_document<FitzPdfDocument>(write("cyclic.pdf", pdf.build(catalog)));
    const auto toc = cyclic->toc_tree();
    // The item is listed once; its links back to itself must not add sections or keep the reader
    // going forever.
    EXPECT_EQ(toc->iter_children().size(), 1u);
}

}  // namespace
}  // namespace lexivore::testing
