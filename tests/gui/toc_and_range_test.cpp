/*
 * Exercises the contents tree, the page-range chooser built on it and the image conversions with
 * real wx controls. A FrameTest frame holds the controls; tests add them to its panel, call show()
 * and then act through the managers or with simulated input. TocTreeManager ties each Section to
 * an item of its own tree, and PageRangeControl turns the selected section or the typed pages into
 * zero-based page ranges or text ranges. Input simulation and expansion depend on the window being
 * on screen, so waiting for that comes first.
 */
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/image_conversion.h"
#include "lexivore/gui/page_range.h"
#include "lexivore/gui/toc_tree.h"
#include "unit/documents/fake_documents.h"

namespace lexivore::gui {
namespace {

using document::Pager;
using document::Section;
using document::TextRange;
using ::lexivore::testing::click_at;
using ::lexivore::testing::FakePagedDocument;
using ::lexivore::testing::FakeTextDocument;
using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;
using ::lexivore::testing::screen_centre;
using ::lexivore::testing::show_and_focus;
using Pages = std::pair<std::size_t, std::size_t>;

// Pages are zero-based and both ends are included: first 5 and last 9 means five pages.
std::shared_ptr<Section> paged_section(const std::string& title, std::size_t first, std::size_t last,
                                       std::vector<std::shared_ptr<Section>> children = {}) {
    return Section::create(title, {.pager = Pager{first, last}}, std::move(children));
}

// Book: Chapter 1 (pages 0-4: 1.1, 1.2), Chapter 2 (pages 5-9).
std::shared_ptr<Section> book_toc() {
    return paged_section("Book", 0, 9,
                         {paged_section("Chapter 1", 0, 4,
                                        {paged_section("1.1", 0, 2), paged_section("1.2", 3, 4)}),
                          paged_section("Chapter 2", 5, 9)});
}

// Also the base of the page-range tests. The frame starts hidden so that a test can add its
// controls before the first layout.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Frame", wxDefaultPosition, wxSize(600, 500));
        panel = new wxPanel(frame);
        panel->SetSizer(new wxBoxSizer(wxVERTICAL));
    }
    // Destroying the frame takes the panel and its controls along. Managers are locals of the test
    // body, so they are gone before their trees.
    void TearDown() override { frame->Destroy(); }
    // Waits until the frame is really on screen, then lets pending events settle. A failed wait
    // leaves only this helper, not the test that called it.
    void show() {
        panel->Layout();
        frame->Show();
        ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }));
        pump_events(std::chrono::milliseconds(50));
    }
    wxDataViewTreeCtrl* add_tree() {
        auto* tree = new wxDataViewTreeCtrl(panel, wxID_ANY);
        panel->GetSizer()->Add(tree, 1, wxEXPAND);
        return tree;
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
};

using TocTreeTest = FrameTest;

TEST_F(TocTreeTest, BuildsTheTreeInOrderWithSectionsAsData) {
    auto* tree = add_tree();
    show();
    TocTreeManager toc(tree);
    const auto root = book_toc();
    toc.build_tree(root);

    const wxDataViewItem root_item = toc.item_of(root.get());
    ASSERT_TRUE(root_item.IsOk());
    EXPECT_EQ(tree->GetItemText(root_item), "Book");
    EXPECT_TRUE(tree->IsExpanded(root_item));  // the tree is on screen
    ASSERT_EQ(tree->GetChildCount(root_item), 2);
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(root_item, 0)), "Chapter 1");
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(root_item, 1)), "Chapter 2");
    const wxDataViewItem first = tree->GetNthChild(root_item, 0);
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(first, 1)), "1.2");
    // A section without children becomes a leaf, not an empty container.
    EXPECT_FALSE(tree->IsContainer(tree->GetNthChild(root_item, 1)));

    EXPECT_EQ(toc.get_selected_item_data(), nullptr);
    const auto deep = (*(*root)[0])[1];
    toc.set_selection(deep);
    EXPECT_EQ(toc.get_selected_item_data(), deep);
    EXPECT_TRUE(tree->IsExpanded(first));  // made visible
    toc.set_selection(Section::create("elsewhere"));  // not in this tree: nothing changes
    EXPECT_EQ(toc.get_selected_item_data(), deep);

    // The user moves with the keyboard; the focused item's section follows.
    ASSERT_TRUE(show_and_focus(tree));
    // A real key press goes through the native control. The selection is "1.2", the last entry of
    // Chapter 1, so the next visible row is Chapter 2.
    wxUIActionSimulator().Char(WXK_DOWN);
    ASSERT_TRUE(pump_until([&] { return toc.get_selected_item_data() == (*root)[1]; }));

    // Clearing must drop the section lookup too, otherwise item_of() would return an item that the
    // tree no longer has.
    toc.clear_tree();
    EXPECT_EQ(tree->GetChildCount(wxDataViewItem()), 0);
    EXPECT_FALSE(toc.item_of(root.get()).IsOk());
}

// Both managers are given the same Section objects, so the link from section to item has to be
// kept per manager. Were it stored in the section, the second build would overwrite the first
// tree's items.
TEST_F(TocTreeTest, TwoTreesOfTheSameSectionsKeepTheirOwnItems) {
    auto* main_tree = add_tree();
    auto* search_tree = add_tree();
    show();
    const auto root = book_toc();
    TocTreeManager main_toc(main_tree);
    TocTreeManager search_toc(search_tree);
    main_toc.build_tree(root);
    search_toc.build_tree(root);  // the search dialog's chooser, built second

    main_toc.set_selection((*root)[1]);
    EXPECT_EQ(main_toc.get_selected_item_data(), (*root)[1]);
    EXPECT_EQ(main_tree->GetCurrentItem(), main_toc.item_of((*root)[1].get()));
    EXPECT_EQ(search_toc.get_selected_item_data(), nullptr);

    search_toc.set_selection((*root)[0]);
    EXPECT_EQ(main_toc.get_selected_item_data(), (*root)[1]);
    EXPECT_EQ(search_toc.get_selected_item_data(), (*root)[0]);
}

TEST_F(TocTreeTest, DeeplyNestedContentsBuild) {
    auto* tree = add_tree();
    const auto root = Section::create("0");
    auto parent = root;
    // Sections 0 to 49999, each the only child of the one before. A builder that recursed once per
    // level could exhaust the stack here.
    for (int depth = 1; depth < 50000; ++depth) {
        auto child = Section::create(std::to_string(depth));
        parent->append(child);
        parent = child;
    }
    // On screen, as in the window: the outline of a hostile file is shown and gone through.
    show();
    TocTreeManager toc(tree);
    toc.build_tree(root);
    EXPECT_TRUE(toc.item_of(parent.get()).IsOk());
    toc.set_selection(parent);
    EXPECT_EQ(toc.get_selected_item_data(), parent);
    // Shown as a tree down to the last level kept, the rest listed there in reading order.
    int levels = 0;
    // Climbs to the control's invisible root, whose item is not OK. The count includes the
    // starting item.
    for (wxDataViewItem item = toc.item_of(parent.get()); item.IsOk(); item = tree->GetModel()->GetParent(item)) {
        ++levels;
    }
    EXPECT_EQ(levels, TocTreeManager::kMaxTreeDepth + 1);
    const wxDataViewItem last_level = tree->GetModel()->GetParent(toc.item_of(parent.get()));
    // With a limit of 3, sections 0, 1 and 2 would nest, and 3 to 49999 would be 49997 children of
    // section 2. The deepest section then sits on level 4, one more than the limit.
    ASSERT_EQ(tree->GetChildCount(last_level), 50000 - TocTreeManager::kMaxTreeDepth);
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(last_level, 0)), std::to_string(TocTreeManager::kMaxTreeDepth));
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(last_level, 1)), std::to_string(TocTreeManager::kMaxTreeDepth + 1));
    toc.clear_tree();
}

TEST_F(TocTreeTest, LargeOutlinesKeepTheDocumentOrder) {
    auto* tree = add_tree();
    show();
    // 10,000 entries: leaves and sections with subsections mixed, a leaf ahead of each section.
    const auto root = Section::create("Book");
    // Note i lands at child index 2i and Part i at 2i + 1, giving 4000 direct children, with 3998
    // being "Note 1999". Grouping containers apart from leaves would break this order.
    for (int i = 0; i < 2000; ++i) {
        root->append(Section::create("Note " + std::to_string(i)));
        root->append(Section::create("Part " + std::to_string(i),
                                     {}, {Section::create("a"), Section::create("b"), Section::create("c")}));
    }
    TocTreeManager toc(tree);
    toc.build_tree(root);
    const wxDataViewItem root_item = toc.item_of(root.get());
    ASSERT_EQ(tree->GetChildCount(root_item), 4000);
    EXPECT_TRUE(tree->IsExpanded(root_item));
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(root_item, 0)), "Note 0");
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(root_item, 1)), "Part 0");
    EXPECT_EQ(tree->GetItemText(tree->GetNthChild(root_item, 3998)), "Note 1999");
    const auto last = (*root)[3999];
    toc.set_selection((*last)[2]);
    EXPECT_EQ(toc.get_selected_item_data(), (*last)[2]);
    // Built again, the old items are gone and the new ones answer.
    toc.build_tree(root);
    EXPECT_EQ(tree->GetChildCount(toc.item_of(root.get())), 4000);
}

class PageRangeTest : public FrameTest {
protected:
    // Selects the radio button the way a user does.
    void choose(wxRadioButton* radio) {
        // Setting a radio button from code sends no event, so the controls that depend on it would
        // not be switched. A simulated click does send one.
        click_at(screen_centre(radio));
        ASSERT_TRUE(pump_until([&] { return radio->GetValue(); }));
        pump_events(std::chrono::milliseconds(20));
    }
};

TEST_F(PageRangeTest, PagedDocumentRanges) {
    FakePagedDocument doc(document::DocumentUri("fake", "book"),
                          FakePagedDocument::Content{"Book", std::vector<std::u32string>(10, U"p"),
                                                     {}, book_toc()});
    // Made before show(), so that the first layout already includes it.
    PageRangeControl range(panel, doc);
    show();
    EXPECT_TRUE(range.ShouldCloseParentDialog());

    // Neither choice yet: every range control is off.
    EXPECT_FALSE(range.page_range_radio()->GetValue());
    EXPECT_FALSE(range.section_radio()->GetValue());
    for (wxWindow* w : {static_cast<wxWindow*>(range.from_page()),
                        static_cast<wxWindow*>(range.to_page()),
                        static_cast<wxWindow*>(range.section_tree())}) {
        EXPECT_FALSE(w->IsEnabled());
    }
    EXPECT_EQ(range.from_page()->GetValue(), 1);
    EXPECT_EQ(range.to_page()->GetValue(), 10);
    EXPECT_EQ(range.to_page()->GetMax(), 10);
    EXPECT_TRUE(range.section_tree()->IsExpanded(range.toc().item_of(doc.toc_tree().get())));

    choose(range.page_range_radio());
    EXPECT_TRUE(range.from_page()->IsEnabled());
    EXPECT_TRUE(range.to_page()->IsEnabled());
    EXPECT_FALSE(range.section_tree()->IsEnabled());
    range.from_page()->SetValue(3);
    range.to_page()->SetValue(5);
    // The fields count from 1 and the result from 0, so pages 3 to 5 come back as 2 and 4.
    EXPECT_EQ(range.get_page_range(), Pages(2, 4));

    choose(range.section_radio());
    EXPECT_FALSE(range.from_page()->IsEnabled());
    EXPECT_TRUE(range.section_tree()->IsEnabled());
    // No section chosen: the whole document.
    EXPECT_EQ(range.get_page_range(), Pages(0, 9));
    range.toc().set_selection((*doc.toc_tree())[1]);
    // Chapter 2 covers pages 5 to 9. The 3 and 5 typed earlier no longer matter once the section
    // choice is active.
    EXPECT_EQ(range.get_page_range(), Pages(5, 9));
}

// With a single page there is nothing to choose by page number, so the section choice is
// preselected and the text range carries the result.
TEST_F(PageRangeTest, SinglePageDocumentSearchesSectionsWithTheirSubsections) {
    auto text_section = [](const std::string& title, std::size_t start, std::size_t stop,
                           std::vector<std::shared_ptr<Section>> children = {}) {
        return Section::create(title,
                               {.pager = document::SINGLE_PAGE_DOCUMENT_PAGER,
                                .text_range = TextRange(start, stop)},
                               std::move(children));
    };
    // Part A's own text is 0-10; its subsections run on to 80, the deepest last one to 80.
    const auto toc = text_section(
        "", 0, 100,
        {text_section("Part A", 0, 10,
                      {text_section("A.1", 10, 40),
                       text_section("A.2", 40, 60, {text_section("A.2.1", 60, 80)})}),
         text_section("Part B", 80, 100)});
    FakeTextDocument doc(document::DocumentUri("faketext", "t"), std::u32string(100, U'x'), toc);
    PageRangeControl range(panel, doc);
    show();

    EXPECT_FALSE(range.page_range_radio()->IsEnabled());
    EXPECT_TRUE(range.section_radio()->GetValue());
    EXPECT_TRUE(range.section_tree()->IsEnabled());
    EXPECT_EQ(range.get_page_range(), Pages(0, 0));
    EXPECT_EQ(range.get_text_range(), TextRange(0, 100));

    range.toc().set_selection((*toc)[0]);
    // The end is taken from the last subsection at each level: Part A leads to A.2, then to A.2.1,
    // which stops at 80. Part A's own stop of 10 would miss its subsections.
    EXPECT_EQ(range.get_text_range(), TextRange(0, 80));
    range.toc().set_selection((*toc)[1]);
    EXPECT_EQ(range.get_text_range(), TextRange(80, 100));
}

TEST(ImageConversionTest, RoundTripsKeepPixelsAndAlpha) {
    // Two pixels side by side, four bytes each: half-transparent red, then opaque green. wxImage
    // keeps alpha apart from the colours, so the round trip has to split the bytes and join them
    // again.
    const document::ImageIO rgba({255, 0, 0, 128, 0, 255, 0, 255}, 2, 1, "RGBA");
    const wxImage image = to_wx_image(rgba);
    ASSERT_TRUE(image.IsOk());
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetRed(0, 0), 255);
    EXPECT_EQ(image.GetAlpha(0, 0), 128);
    EXPECT_EQ(image.GetGreen(1, 0), 255);
    const document::ImageIO back = from_wx_image(image);
    EXPECT_EQ(back.mode, "RGBA");
    EXPECT_EQ(back.data, rgba.data);

    // One byte per pixel, copied into all three colour channels. The way back yields "RGB", so the
    // grey mode does not survive a round trip.
    const document::ImageIO gray({10, 200}, 1, 2, "L");
    const wxImage from_gray = to_wx_image(gray);
    EXPECT_FALSE(from_gray.HasAlpha());
    EXPECT_EQ(from_gray.GetRed(0, 1), 200);
    EXPECT_EQ(from_gray.GetBlue(0, 1), 200);
    EXPECT_EQ(from_wx_image(from_gray).mode, "RGB");
}

TEST_F(FrameTest, ImageViewShowsAnImageIOAtItsSize) {
    auto* view = new ImageViewControl(panel);
    // Three bytes for each of 30 by 20 pixels make 1800 zero bytes. The image's size must become
    // the control's minimum size.
    view->RenderImageIO(document::ImageIO(std::vector<std::uint8_t>(30 * 20 * 3, 0), 30, 20));
    EXPECT_EQ(view->GetMinSize(), wxSize(30, 20));
}

}  // namespace
}  // namespace lexivore::gui
