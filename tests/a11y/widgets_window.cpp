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
#include <wx/weakref.h>

#include "window_program.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/browseable_message.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/enum_controls.h"
#include "lexivore/gui/list_views.h"
#include "lexivore/gui/page_range.h"
#include "lexivore/gui/toc_tree.h"

namespace lexivore::gui {

enum class Fruit { apple, pear };
// These overloads sit beside Fruit, outside the unnamed namespace. Argument-dependent lookup finds
// them there, since std::type_identity<Fruit> brings in the namespace of its template argument.
std::vector<Fruit> enum_members(std::type_identity<Fruit>) { return {Fruit::apple, Fruit::pear}; }
std::string enum_name(std::type_identity<Fruit>) { return "Fruit"; }
std::string display(Fruit f) { return f == Fruit::apple ? "Apple" : "Pear"; }

namespace {

struct Book {
    std::string title;
    int pages;
};

std::shared_ptr<document::Section> toc() {
    using document::Pager;
    using document::Section;
    // Page ranges count from 0 and include both ends: 0 to 4 and 5 to 9 together cover the 10
    // pages that Document reports. Section 2.1 spans the same pages as its parent.
    return Section::create(
        "Book", {.pager = Pager{0, 9}},
        {Section::create("Chapter 1", {.pager = Pager{0, 4}}),
         Section::create("Chapter 2", {.pager = Pager{5, 9}},
                         {Section::create("Section 2.1", {.pager = Pager{5, 9}})})});
}

class Document : public document::BaseDocument {
public:
    // The tree is built once, so each toc_tree() call hands out the same Section objects.
    // WindowApp relies on this when it selects a node of the tree it has just built.
    Document() : BaseDocument(document::DocumentUri("kit", "book")), toc_(toc()) {}
    const document::FormatInfo& info() const override {
        static const document::FormatInfo format = [] {
            document::FormatInfo f;
            f.format = "kit";
            f.capabilities = document::DocumentCapability::TOC_TREE;
            return f;
        }();
        return format;
    }
    std::size_t page_count() override { return 10; }
    // There is no page content; this document offers only its page count and table of contents.
    std::shared_ptr<document::BasePage> get_page(std::size_t) override { return nullptr; }
    std::shared_ptr<document::Section> toc_tree() override { return toc_; }
    document::BookMetadata metadata() override { return {}; }

private:
    std::shared_ptr<document::Section> toc_;
};

class SearchDialog : public SimpleDialog {
public:
    explicit SearchDialog(Document& document)
        : SimpleDialog(nullptr, "Search"), document_(document) {
        // Called from this constructor because a virtual call made during the base constructor
        // would not reach addControls here. document_ must already be set, as addControls passes
        // it on.
        build();
    }

protected:
    void addControls(wxPanel* pane) override {
        auto* fruit = new EnumChoice<Fruit>(pane);
        set_accessible_name(fruit, "Fruit");
        pane->GetSizer()->Add(fruit);
        range_ = std::make_unique<PageRangeControl>(pane, document_);
    }

private:
    Document& document_;
    // Created only in addControls, so it is null until then; the dialog object owns it.
    std::unique_ptr<PageRangeControl> range_;
};

class WindowApp : public ::lexivore::testing::A11yWindowApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Kit", wxDefaultPosition, wxSize(600, 400));
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);

        auto* tree = new wxDataViewTreeCtrl(panel, wxID_ANY);
        set_accessible_name(tree, "Table of contents");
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
        toc_ = std::make_unique<TocTreeManager>(tree);
        toc_->build_tree(document_.toc_tree());
        // Index 1 under the root is Chapter 2, whose first child is Section 2.1. The tree must be
        // built first, so that the node has an item to select.
        toc_->set_selection((*document_.toc_tree())[1]->first_child());

        (new SearchDialog(document_))->Show();
        (new SnakDialog("Opening document, please wait..."))->Show();
        browseable_message("Cell text & more\nsecond line", std::string("Table view"));

        // "rename" renames the list; the end of input quits.
        serve_until_input_ends([list = wxWeakRef<wxWindow>(list)](const std::string& line) {
            // This runs on the input thread, while controls may be changed only on the GUI thread,
            // so the renaming is queued with CallAfter. The list is tested again when the queued
            // call runs, as it may have been destroyed by then. Other lines are ignored.
            if (line == "rename" && wxTheApp != nullptr) {
                wxTheApp->CallAfter([list] {
                    if (list) set_accessible_name(list.get(), "Renamed books");
                });
            }
        });
        return true;
    }

private:
    // A member, not a local of OnInit, because SearchDialog keeps a reference to it after OnInit
    // has returned.
    Document document_;
    std::unique_ptr<TocTreeManager> toc_;
};

}  // namespace
}  // namespace lexivore::gui

wxIMPLEMENT_APP_NO_MAIN(lexivore::gui::WindowApp);

// wxEntry creates the WindowApp, runs OnInit and the main loop, and returns the exit code.
int main(int argc, char** argv) { return wxEntry(argc, argv); }
