/*
 * Checks the section tree, its builder, the document errors and the summary made from a document.
 * Most tree tests feed a list of heading levels through the builder and compare the outcome as an
 * outline string or by walking between neighbours. Sections own their children and can find their
 * parent, which matters when a very deep tree is torn down. The summary test needs the fake
 * formats registered before it creates its document.
 */
#include <gtest/gtest.h>

#include "fake_documents.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/image_io.h"

namespace lexivore::testing {
namespace {

// "A[B[C],D]" style outline of a tree, children in order.
std::string shape(const std::shared_ptr<Section>& section) {
    // Recurses into the children, so it suits the small trees of these tests and not the
    // 200000-level chain further down.
    std::string out = section->title;
    if (section->has_children()) {
        out += "[";
        for (std::size_t i = 0; i < section->size(); ++i) {
            if (i) out += ",";
            out += shape((*section)[i]);
        }
        out += "]";
    }
    return out;
}

// Pushes one section per level in the order given, named A, B, C and so on, so an expected outline
// shows where each push landed.
std::shared_ptr<Section> build(const std::vector<int>& levels, int root_level = 1) {
    auto root = Section::create("root", {.level = root_level});
    TreeStackBuilder builder(root);
    char name = 'A';
    for (const int level : levels) builder.push(Section::create(std::string(1, name++), {.level = level}));
    return root;
}

// Both ends belong to the span: pages 2 to 5 are four pages.
TEST(Pager, IsAnInclusiveSpan) {
    const Pager pager{2, 5};
    EXPECT_TRUE(pager.contains(2));
    EXPECT_TRUE(pager.contains(5));
    EXPECT_FALSE(pager.contains(6));
    EXPECT_EQ(pager.pages(), (std::vector<std::size_t>{2, 3, 4, 5}));
}

// A new section goes under the nearest earlier one with a lower level, and under the root if there
// is none. For levels 1, 3, 2: B goes under A although level 2 was skipped, then C closes B and
// also lands under A. The root has level 1 itself, yet sections of level 1 become its children.
TEST(TreeStackBuilder, NestsByLevel) {
    const std::vector<std::pair<std::vector<int>, std::string>> cases = {
        {{1, 2, 3, 2, 1}, "root[A[B[C],D],E]"},
        {{1, 3, 2}, "root[A[B,C]]"},
        {{1, 2, 3, 1, 3}, "root[A[B[C]],D[E]]"},
        {{2, 1}, "root[A,B]"},
        {{1, 1, 1}, "root[A,B,C]"},
        {{}, "root"},
    };
    for (const auto& [levels, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(shape(build(levels)), expected);
    }
    // A level-1 heading that follows a level-1 and a level-3 heading joins the root.
    const auto root = build({1, 3, 1});
    EXPECT_EQ(shape(root), "root[A[B],C]");
    // The parent link must be set along with the child list, as navigation depends on both.
    EXPECT_EQ((*root)[1]->parent(), root);
}

TEST(Section, NeighboursInPreOrder) {
    // root -> [A -> [B -> [C], D], E]
    const auto root = build({1, 2, 3, 2, 1});
    const auto a = (*root)[0];
    const auto b = (*a)[0];
    const auto c = (*b)[0];
    const auto d = (*a)[1];
    const auto e = (*root)[1];

    std::vector<std::string> titles;
    for (const auto& s : root->iter_children()) titles.push_back(s->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // Stepping forward passes over a section's own descendants: C climbs to B and finds its
    // sibling D, D climbs to A and finds E. The root has children but still returns null.
    EXPECT_EQ(c->simple_next(), d);
    EXPECT_EQ(d->simple_next(), e);
    EXPECT_EQ(e->simple_next(), nullptr);
    EXPECT_EQ(root->simple_next(), nullptr);
    EXPECT_EQ(a->simple_prev(), root);
    // The root is its own predecessor, so a loop that walks backwards has to test for the root and
    // not for null.
    EXPECT_EQ(root->simple_prev(), root);
    // The predecessor of D is its sibling B and not C, which comes right before D in pre-order.
    EXPECT_EQ(d->simple_prev(), b);
    EXPECT_EQ(b->prev_sibling(), nullptr);
    EXPECT_EQ(b->next_sibling(), d);
    EXPECT_TRUE(root->is_root());
    EXPECT_FALSE(c->has_children());
    EXPECT_EQ(c->first_child(), nullptr);
}

// Listing the descendants and stepping forward must work with loops, as one stack frame per level
// would not survive this depth.
TEST(Section, DeepTreesNeedNoRecursion) {
    auto root = Section::create("root");
    auto node = root;
    for (int i = 0; i < 200000; ++i) {
        auto child = Section::create("n");
        node->append(child);
        node = child;
    }
    EXPECT_EQ(root->iter_children().size(), 200000u);
    EXPECT_EQ(node->simple_next(), nullptr);
    // Tear the chain down from the leaf so that destruction does not recurse 200000 levels.
    while (node && node->parent()) {
        auto parent = node->parent();
        // Emptying the parent's list drops its hold on node, so moving node up to the parent frees
        // one childless section per step. The cast is needed because children gives read-only
        // access.
        const_cast<std::vector<std::shared_ptr<Section>>&>(parent->children()).clear();
        node = parent;
    }
}

// Paged sections are told apart by title and page span. On a single page the span is 0-0 for both
// notes, so the start of the text range is appended, as in Notes-0-0-40.
TEST(Section, UniqueIdentifierTellsSinglePageSectionsApart) {
    const auto paged = Section::create("Intro", {.pager = Pager{0, 3}});
    EXPECT_EQ(paged->unique_identifier(), "Intro-0-3");
    const auto first = Section::create("Notes", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, 10)});
    const auto second = Section::create("Notes", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(40, 90)});
    EXPECT_NE(first->unique_identifier(), second->unique_identifier());
    EXPECT_EQ(second->unique_identifier(), "Notes-0-0-40");
}

TEST(DocumentErrors, FamilyAndTexts) {
    const ArchiveContainsMultipleDocuments multiple({"a.epub", "b.pdf"});
    // The message shows just the first name; the full list stays available through document_list.
    EXPECT_STREQ(multiple.what(), "ArchiveContainsMultipleDocuments: ['a.epub',...]");
    EXPECT_EQ(multiple.document_list().size(), 2u);
    EXPECT_NE(dynamic_cast<const DocumentError*>(&multiple), nullptr);
    const NotSupportedError not_supported("x");
    // NotSupportedError is a LexivoreError outside the DocumentError family, so a handler for
    // DocumentError does not catch it.
    EXPECT_EQ(dynamic_cast<const DocumentError*>(static_cast<const LexivoreError*>(&not_supported)), nullptr);
    EXPECT_EQ(static_cast<unsigned>(FormatInfo{}.capabilities), 1u);
}

TEST(DocumentInfo, FromSinglePageDocumentAndAsDict) {
    register_fake_formats();
    auto toc = Section::create("", {.pager = SINGLE_PAGE_DOCUMENT_PAGER});
    toc->append(Section::create("One", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, 5)}));
    toc->append(Section::create("Two", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(6, 9)}));
    auto doc = std::make_shared<FakeTextDocument>(
        DocumentUri("faketext", "/t.txt"),
        U"This is plainly an English sentence, written so that the detector has enough to go on.", toc);
    const auto info = DocumentInfo::from_document(*doc);
    // A single-page document has no page count, and the section count of 2 leaves out the root.
    EXPECT_FALSE(info.number_of_pages);
    EXPECT_EQ(info.number_of_sections, 2);
    EXPECT_EQ(info.title, "Text");

    // The argument names keys to drop. The order of the rest is part of the check, since entries
    // are read by index below.
    const auto dict = info.asdict({"cover_image"});
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"uri", "title", "language", "number_of_pages", "number_of_sections",
                                              "authors", "description", "creation_date", "publication_date",
                                              "publisher", "category", "tags", "data"}));
    EXPECT_EQ(std::get<std::string>(dict[0].second), "lxv://faketext//t.txt");
    EXPECT_EQ(std::get<std::string>(dict[2].second), "en");
    // The missing page count keeps its key and holds an empty value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(dict[3].second));
}

}  // namespace
}  // namespace lexivore::testing
