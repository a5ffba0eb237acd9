/*
 * Checks a list control that shows typed objects, from its column definitions up to keyboard focus
 * in a real window. A column turns a Book into text through an attribute name, a member pointer or
 * a function, and set_objects replaces all rows at once and chooses the focused one. The fixture
 * gives each list test a new frame and list. The frame is shown only where focus or real column
 * widths matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/gui/list_views.h"

namespace lexivore::gui {
namespace {

using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;
using ::lexivore::testing::show_and_focus;

struct Book {
    std::string title;
    int pages = 0;
};

// Attribute names resolve through this, found beside Book.
std::string attribute_text(const Book& book, std::string_view name) {
    // Any name but title throws, so a misspelt attribute cannot pass for an empty cell.
    if (name == "title") return book.title;
    throw LookupError(std::string(name));
}

// One column for each kind of converter. Tests address them by position (0 title, 1 pages, 2
// size), so the order matters. Size turns to long only above 100 pages: 100 itself is still short.
std::vector<ColumnDefn<Book>> book_columns() {
    return {
        ColumnDefn<Book>("Title", "left", 200, "title"),
        ColumnDefn<Book>("Pages", "right", 60, &Book::pages),
        ColumnDefn<Book>("Size", "center", 60,
                         [](const Book& b) { return b.pages > 100 ? "long" : "short"; }),
    };
}

// Only Beta, with 200 pages, is long in the Size column; 10 and 30 are short.
std::vector<Book> three_books() { return {{"Alpha", 10}, {"Beta", 200}, {"Gamma", 30}}; }

TEST(ColumnDefnTest, AlignmentFlags) {
    const struct {
        const char* alignment;
        wxAlignment flag;
    } cases[] = {{"left", wxALIGN_LEFT}, {"center", wxALIGN_CENTER}, {"right", wxALIGN_RIGHT}};
    for (const auto& c : cases) {
        EXPECT_EQ(ColumnDefn<Book>("T", c.alignment, 10, "title").alignment_flag(), c.flag)
            << c.alignment;
    }
    // Directives are matched exactly: Left is refused although left is accepted, and the message
    // repeats the text as given.
    for (const char* bad : {"middle", "Left", ""}) {
        try {
            (void)ColumnDefn<Book>("T", bad, 10, "title").alignment_flag();
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown alignment directive ") + bad);
        }
    }
}

TEST(ColumnDefnTest, ConvertersGiveCellTexts) {
    const auto columns = book_columns();
    const Book book{"Alpha", 150};
    EXPECT_EQ(columns[0].text_of(book), "Alpha");
    EXPECT_EQ(columns[1].text_of(book), "150");
    EXPECT_EQ(columns[2].text_of(book), "long");
    EXPECT_EQ(cell_text(1.5), "1.5");
    EXPECT_EQ(cell_text(true), "True");
    // An attribute on a type without an attribute lookup is an error, not an empty cell.
    struct Bare {};
    EXPECT_THROW(ColumnDefn<Bare>("T", "left", 1, "x").text_of(Bare{}), LookupError);
}

class ObjectListTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "List", wxDefaultPosition, wxSize(500, 300));
        // The list is a child of the frame, so destroying the frame in TearDown destroys the list
        // too; it needs no deletion of its own.
        list = new ImmutableObjectListView<Book>(frame, wxID_ANY, book_columns());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        frame->SetSizer(sizer);
    }
    void TearDown() override { frame->Destroy(); }

    // Asks the control for the text, so the checks cover what the list holds and not the objects
    // handed to it.
    std::string cell(unsigned row, unsigned col) {
        return std::string(list->GetTextValue(row, col).utf8_str());
    }

    wxFrame* frame = nullptr;
    ImmutableObjectListView<Book>* list = nullptr;
};

TEST_F(ObjectListTest, RowsCellsAndColumnsComeFromObjects) {
    // The second argument is the row to focus: index 1 selects Beta.
    list->set_objects(three_books(), 1);
    ASSERT_EQ(list->GetItemCount(), 3);
    ASSERT_EQ(list->GetColumnCount(), 3u);
    EXPECT_EQ(list->GetColumn(0)->GetTitle(), "Title");
    EXPECT_EQ(list->GetColumn(1)->GetAlignment(), wxALIGN_RIGHT);
    EXPECT_EQ(cell(0, 0), "Alpha");
    EXPECT_EQ(cell(1, 1), "200");
    EXPECT_EQ(cell(1, 2), "long");
    EXPECT_EQ(cell(2, 2), "short");
    ASSERT_NE(list->get_selected(), nullptr);
    EXPECT_EQ(list->get_selected()->title, "Beta");

    // A new set replaces everything at once.
    list->set_objects({{"Delta", 5}});
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(cell(0, 0), "Delta");
    EXPECT_EQ(list->get_selected()->title, "Delta");
}

// With three rows the last valid index is 2, so 3 is one past the end. That gives index -1 and a
// null selection, not an error and not the last row.
TEST_F(ObjectListTest, FocusPastTheEndFocusesNothing) {
    list->set_objects(three_books(), 3);
    EXPECT_EQ(list->get_focused_index(), -1);
    EXPECT_EQ(list->get_selected(), nullptr);
    list->set_objects({}, 0);
    EXPECT_EQ(list->get_selected(), nullptr);
    list->set_focused_item(2);
    EXPECT_EQ(list->get_focused_index(), -1);  // nothing to focus in an empty list
}

TEST_F(ObjectListTest, RowByRowChangesAreRefused) {
    list->set_objects(three_books());
    const std::string message =
        "List is immutable. Use 'ImmutableObjectListView.set_objects' instead";
    wxVector<wxVariant> row;
    for (const char* v : {"x", "1", "short"}) row.push_back(wxVariant(v));
    // Every way of changing a single row must throw the same message and leave the rows alone, as
    // the count of 3 afterwards shows. Clearing the whole list stays allowed.
    for (auto change : std::vector<std::function<void()>>{
             [&] { list->AppendItem(row); }, [&] { list->PrependItem(row); },
             [&] { list->InsertItem(1, row); }, [&] { list->DeleteItem(0); }}) {
        try {
            change();
            ADD_FAILURE() << "row change accepted";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_EQ(list->GetItemCount(), 3);
    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ObjectListTest, BadAlignmentFailsWhenTheListIsBuilt) {
    EXPECT_THROW(list->set_columns({ColumnDefn<Book>("T", "middle", 10, "title")}), ValueError);
}

TEST_F(ObjectListTest, KeyboardMovesTheFocusedRow) {
    list->set_objects(three_books(), 0);
    ASSERT_TRUE(show_and_focus(list));
    wxUIActionSimulator sim;
    sim.Char(WXK_DOWN);
    // The simulated key arrives as an event on a later turn, so the new focus has to be waited
    // for.
    ASSERT_TRUE(pump_until([&] { return list->get_focused_index() == 1; }));
    EXPECT_EQ(list->get_selected()->title, "Beta");
    sim.Char(WXK_END);
    ASSERT_TRUE(pump_until([&] { return list->get_focused_index() == 2; }));
    EXPECT_EQ(list->get_selected()->title, "Gamma");
}

TEST_F(ObjectListTest, LastColumnTakesTheRestOfTheWidth) {
    list->set_objects(three_books());
    frame->Show();
    ASSERT_TRUE(pump_until([&] { return list->IsShownOnScreen(); }));
    pump_events(std::chrono::milliseconds(100));
    const int first_two = list->GetColumn(0)->GetWidth() + list->GetColumn(1)->GetWidth();
    // The last column is defined 60 wide but must stretch over what the first two leave, give or
    // take 30 pixels. With a client width of 500 and columns of 200 and 60 it has to be wider than
    // 210.
    EXPECT_GT(list->GetColumn(2)->GetWidth(), list->GetClientSize().x - first_two - 30);
}

}  // namespace
}  // namespace lexivore::gui
