/*
 * Tests the shared controls on a real frame: the sized box, the number field, the image view, the
 * enumeration controls and the accessible names. Much of what matters here happens inside GTK, so
 * the tests read the native widgets or painted pixels and use real clicks and keys where focus
 * counts. Such input arrives through the event loop, so a test must show and focus a control first
 * and then wait for the effect.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/enum_controls.h"

namespace lexivore::gui {

namespace fruit {
// The values have gaps on purpose of the checks below: plum has the value 5 but sits at index 2,
// so mixing up index and value would fail.
enum class Fruit { apple = 1, pear = 2, plum = 5 };
// The std::type_identity parameter carries only the type, so template code can ask for the members
// without having a Fruit. Lookup by argument type finds these functions in the namespace of Fruit.
// The order of the list is the order of the entries in the controls.
std::vector<Fruit> enum_members(std::type_identity<Fruit>) {
    return {Fruit::apple, Fruit::pear, Fruit::plum};
}
std::string enum_name(std::type_identity<Fruit>) { return "Fruit"; }
std::string display(Fruit f) {
    switch (f) {
        case Fruit::apple: return "Apple";
        case Fruit::pear: return "Pear";
        case Fruit::plum: return "Plum";
    }
    return "?";
}
}  // namespace fruit

namespace {

using fruit::Fruit;
using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;
using ::lexivore::testing::click_at;
using ::lexivore::testing::show_and_focus;

class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Components", wxDefaultPosition, wxSize(500, 400));
        panel = new wxPanel(frame);
        panel->SetSizer(new wxBoxSizer(wxVERTICAL));
    }
    // Destroying the frame also destroys the panel and the controls in it, so the tests delete
    // nothing themselves.
    void TearDown() override { frame->Destroy(); }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
};

TEST_F(ComponentsTest, SizedStaticBoxExpandsAndStartsWithASpacer) {
    wxStaticBoxSizer* box = make_sized_static_box(panel, "&Search Range");
    ASSERT_EQ(panel->GetSizer()->GetItemCount(), 1u);
    wxSizerItem* placed = panel->GetSizer()->GetItem(static_cast<size_t>(0));
    EXPECT_EQ(placed->GetSizer(), box);
    EXPECT_EQ(placed->GetProportion(), 1);
    EXPECT_TRUE(placed->GetFlag() & wxEXPAND);
    ASSERT_GE(box->GetItemCount(), 1u);
    wxSizerItem* first = box->GetItem(static_cast<size_t>(0));
    ASSERT_TRUE(first->IsSpacer());
    EXPECT_EQ(first->GetSize().y, 25);
    EXPECT_EQ(box->GetStaticBox()->GetLabel(), "&Search Range");
}

// Selected text of a spin control, read from its GTK entry.
std::pair<int, int> spin_selection(wxSpinCtrl* spin) {
    gint start = 0, end = 0;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(spin->GetHandle()), &start, &end);
    return {start, end};
}

TEST_F(ComponentsTest, SpinCtrlSelectsItsNumberOnFocus) {
    auto* button = new wxButton(panel, wxID_ANY, "Before");
    auto* spin = new EnhancedSpinCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                      wxSP_ARROW_KEYS, 1, 5000, 1234);
    panel->GetSizer()->Add(button);
    panel->GetSizer()->Add(spin);
    panel->Layout();
    // Another control takes the focus first, so that the click below is what brings it to the
    // number field.
    ASSERT_TRUE(show_and_focus(button));

    // A click puts GTK's cursor where it lands; the control still selects the whole number.
    const wxRect r = spin->GetScreenRect();
    // A quarter of the way across lands on the digits and away from the arrow buttons. The value
    // 1234 has four digits, so the whole number is the selection from 0 to 4.
    click_at(wxPoint(r.x + r.width / 4, r.y + r.height / 2));
    ASSERT_TRUE(pump_until([&] { return spin_selection(spin) == std::make_pair(0, 4); }))
        << spin_selection(spin).first << "-" << spin_selection(spin).second;
    // Typing now replaces the number.
    wxUIActionSimulator sim;
    sim.Text("42");
    ASSERT_TRUE(pump_until([&] { return spin->GetTextValue() == "42"; }));
}

// The pixel at (x, y) of what the control paints, at the given canvas size.
wxColour painted_pixel(ImageViewControl* view, int x, int y, wxSize canvas = wxSize(40, 40)) {
    wxBitmap target(canvas.x, canvas.y, 24);
    {
        // The canvas starts black, so a white pixel can only come from paint(). The block ends the
        // memory DC before the bitmap is converted, because a bitmap should not be read while a DC
        // still holds it.
        wxMemoryDC dc(target);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        view->paint(dc);
    }
    const wxImage image = target.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

TEST_F(ComponentsTest, ImageViewPaintsWhiteThenTheScaledImage) {
    auto* view = new ImageViewControl(panel);
    EXPECT_EQ(painted_pixel(view, 5, 5), *wxWHITE);

    wxImage red(10, 10);
    red.SetRGB(wxRect(0, 0, 10, 10), 255, 0, 0);
    // The 10 x 10 image is drawn at 20 x 20. Pixel (17, 17) is red only if it was scaled, and (30,
    // 30) lies outside it on the 40 x 40 canvas and stays white.
    view->RenderImage(wxBitmap(red), 20, 20);
    EXPECT_EQ(view->GetMinSize(), wxSize(20, 20));
    EXPECT_EQ(painted_pixel(view, 2, 2), wxColour(255, 0, 0));
    EXPECT_EQ(painted_pixel(view, 17, 17), wxColour(255, 0, 0));  // scaled, not 10 x 10
    EXPECT_EQ(painted_pixel(view, 30, 30), *wxWHITE);
    EXPECT_FALSE(view->AcceptsFocus());
    EXPECT_FALSE(view->AcceptsFocusFromKeyboard());
}

TEST_F(ComponentsTest, EnumChoiceAndRadioBoxFollowTheEnumeration) {
    auto* choice = new EnumChoice<Fruit>(panel);
    auto* radio = new EnumRadioBox<Fruit>(panel, wxID_ANY, "Fruit");
    panel->GetSizer()->Add(choice);
    panel->GetSizer()->Add(radio);
    panel->Layout();
    for (wxItemContainerImmutable* c :
         {static_cast<wxItemContainerImmutable*>(choice), static_cast<wxItemContainerImmutable*>(radio)}) {
        ASSERT_EQ(c->GetCount(), 3u);
        EXPECT_EQ(c->GetString(0), "Apple");
        EXPECT_EQ(c->GetString(2), "Plum");
        EXPECT_EQ(c->GetSelection(), 0);
    }
    EXPECT_EQ(choice->GetSelectedValue(), Fruit::apple);
    choice->SetSelectionByValue(Fruit::plum);
    EXPECT_EQ(choice->GetSelection(), 2);
    EXPECT_EQ(choice->GetSelectedValue(), Fruit::plum);
    try {
        // 3 lies between pear (2) and plum (5) and names no member. The call must throw and leave
        // the earlier selection, Apple, in place.
        radio->SetSelectionByValue(static_cast<Fruit>(3));
        ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "3 is not a Fruit");
    }
    EXPECT_EQ(radio->GetSelectedValue(), Fruit::apple);

    // The user's pick reaches GetSelectedValue.
    ASSERT_TRUE(show_and_focus(radio, radio));
    wxUIActionSimulator sim;
    sim.Char(WXK_RIGHT);  // GTK moves the focus; space picks
    sim.Char(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return radio->GetSelectedValue() == Fruit::pear; }));
}

TEST_F(ComponentsTest, AccessibleNamesReachTheWidgetThatTakesTheFocus) {
    auto* button = new wxButton(panel, wxID_ANY, "Press");
    auto* spin = new EnhancedSpinCtrl(panel);
    auto* multi = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE);
    // Covers three kinds of native widget: a simple button, a number field and a text view inside
    // a scrolled window. Each name is read back through the same lookup that set it.
    const std::vector<std::pair<wxWindow*, const char*>> named = {
        {button, "Go"}, {spin, "From:"}, {multi, "Notes"}};
    for (auto [window, name] : named) {
        set_accessible_name(window, name);
        EXPECT_EQ(get_accessible_name(window), name);
    }
    // The multi-line text's name sits on its text view, not on the scrolled window around it.
    EXPECT_TRUE(GTK_IS_TEXT_VIEW(accessible_widget(multi)));
    EXPECT_EQ(label_to_name("&From:"), "From:");
}

}  // namespace
}  // namespace lexivore::gui
