// Shows windows of the widget kit for the AT-SPI check (widgets_a11y.py): a tree, an object
// list, a dialog with named controls, a busy notice and a message window. Prints "ready" when
// they are up and quits when its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/browseable_message.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/enum_controls.h"
#include "lexivore/gui/list_views.h"

namespace lexivore::gui {

enum class Fruit { apple, pear };
std::vector<Fruit> enum_members(std::type_identity<Fruit>) { return {Fruit::apple, Fruit::pear}; }
std::string enum_name(std::type_identity<Fruit>) { return "Fruit"; }
std::string display(Fruit f) { return f == Fruit::apple ? "Apple" : "Pear"; }

namespace {

struct Book {
    std::string title;
    int pages;
};

class SearchDialog : public SimpleDialog {
public:
    SearchDialog() : SimpleDialog(nullptr, "Search") { build(); }

protected:
    void addControls(wxPanel* pane) override {
        wxStaticBoxSizer* box = make_sized_static_box(pane, "Search Range");
        wxWindow* inside = box->GetStaticBox();
        auto* label = new wxStaticText(inside, wxID_ANY, "From:");
        auto* spin = new EnhancedSpinCtrl(inside, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                          wxSP_ARROW_KEYS, 1, 10, 1);
        set_accessible_name(spin, label_to_name(label->GetLabel()));
        set_labelled_by(spin, label);
        box->Add(label);
        box->Add(spin);
        auto* fruit = new EnumChoice<Fruit>(inside);
        set_accessible_name(fruit, "Fruit");
        box->Add(fruit);
    }
};

class WindowApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Kit", wxDefaultPosition, wxSize(600, 400));
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);

        auto* tree = new wxDataViewTreeCtrl(panel, wxID_ANY);
        set_accessible_name(tree, "Table of contents");
        const wxDataViewItem root = tree->AppendContainer(wxDataViewItem(), "Book");
        tree->AppendItem(root, "Chapter 1");
        const wxDataViewItem second = tree->AppendContainer(root, "Chapter 2");
        tree->AppendItem(second, "Section 2.1");
        tree->Expand(root);
        tree->Expand(second);
        sizer->Add(tree, 1, wxEXPAND);

        auto* list = new ImmutableObjectListView<Book>(
            panel, wxID_ANY,
            {ColumnDefn<Book>("Title", "left", 200, &Book::title),
             ColumnDefn<Book>("Pages", "right", 60, &Book::pages)},
            {{"Alpha", 10}, {"Beta", 20}});
        set_accessible_name(list, "Books");
        sizer->Add(list, 1, wxEXPAND);
        panel->SetSizer(sizer);
        frame->Show();

        (new SearchDialog())->Show();
        (new SnakDialog("Opening document, please wait..."))->Show();
        browseable_message("Cell text & more\nsecond line", std::string("Table view"));

        // Quit when the checker closes our standard input.
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            if (wxTheApp != nullptr) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        }).detach();
        CallAfter([] {
            std::cout << "ready" << std::endl;
        });
        return true;
    }
};

}  // namespace
}  // namespace lexivore::gui

wxIMPLEMENT_APP_NO_MAIN(lexivore::gui::WindowApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
