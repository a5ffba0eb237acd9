/*
 * Drives the preferences dialog through its controls and buttons, then checks what reached the
 * settings file, which sections were announced and what became of the dialog. The fixture installs
 * a provider over a file in a temporary directory and collects each section named by the
 * config_updated signal. A test first puts values into that provider, then opens the dialog,
 * changes controls found by name and presses a button. Results are read back through a second
 * provider on the same file, so a value that only lives in memory does not pass. Message boxes are
 * answered by a hook, because a real modal box would stop the test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <gtk/gtk.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/commandlinkbutton.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/signals.h"
#include "support/test_env.h"

namespace lexivore::gui {
namespace {

using namespace std::chrono_literals;
using ::lexivore::testing::make_temp_dir;
using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;

// A service's page over the history section, bound by name alone.
class HistoryPanel : public SettingsPanel {
public:
    // build() is called here and not left to the base constructor, since virtual calls made while
    // the base is being constructed would not reach this class's config_section() and
    // addControls().
    explicit HistoryPanel(wxWindow* parent) : SettingsPanel(parent) { build(); }
    std::string config_section() const override { return "history"; }

protected:
    // The control is given a name and no binding code. With the section "history" and the key
    // "last_folder", the tests find it as "history.last_folder" and expect it to load and save
    // under that pair.
    void addControls(wxSizer* sizer) override {
        sizer->Add(new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                  control_name("last_folder")));
    }
};

// Plain function whose address goes into the settings page entries. The parent window owns the
// returned panel, so nobody deletes it by hand.
SettingsPanel* make_history(wxWindow* parent) { return new HistoryPanel(parent); }

// Depth-first search for the first descendant of type T. A child is tested before its own
// children, and the result is null when nothing matches.
template <class T>
T* find_child(wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* found = dynamic_cast<T*>(child)) return found;
        if (auto* found = find_child<T>(child)) return found;
    }
    return nullptr;
}

// Answers message boxes without showing them; `check` runs while one is asked.
class BoxAnswer : public wxModalDialogHook {
public:
    // Registering puts the hook in force at once, and the base class destructor takes it out
    // again, so it covers the rest of the enclosing scope. Whatever `check` captures by reference
    // has to live as long as this object.
    explicit BoxAnswer(int answer, std::function<void()> check = {}) : answer(answer), check(std::move(check)) {
        Register();
    }
    // Any result other than wxID_NONE becomes the dialog's answer and keeps it from being shown.
    // The title is stored before `check` runs, and dialogs that are not message boxes get
    // wxID_NONE and open as usual.
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            titles.push_back(box->GetTitle().utf8_string());
            if (check) check();
            return answer;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    int answer;
    std::function<void()> check;
    std::vector<std::string> titles;
};

class PreferencesTest : public ::testing::Test {
protected:
    // The provider is installed before any dialog is opened, and the signal is connected last, so
    // `sections` starts empty for each test.
    void SetUp() override {
        file = make_temp_dir("prefs") / "lexivore.ini";
        conf = std::make_shared<config::ConfigProvider>(file);
        config::set_conf(conf);
        frame = new wxFrame(nullptr, wxID_ANY, "Main");
        updates = signals::config_updated.connect(
            [this](const signals::ConfigUpdated& update) { sections.push_back(update.section); });
    }
    // The listener goes first because it captures this fixture and must not be called once the
    // fixture is gone.
    void TearDown() override {
        updates.disconnect();
        frame->Destroy();
        config::set_conf(nullptr);
    }
    // Each call replaces `dialog`, and control() and press() work on the latest one. The frame is
    // the parent; tests that leave the dialog open destroy it themselves.
    PreferencesDialog* open(std::vector<service::SettingsPageEntry> pages = {}) {
        dialog = new PreferencesDialog(frame, "Lexivore Preferences", std::move(pages));
        return dialog;
    }
    // Gives null both when no window has the name and when it is of another type, so tests check
    // the pointer where they depend on it.
    template <class T>
    T* control(const std::string& name) {
        return dynamic_cast<T*>(wxWindow::FindWindowByName(wxString::FromUTF8(name), dialog));
    }
    // Sends the button event straight to the dialog, so its handlers have run by the time this
    // returns. Deleting a closed dialog may still need the event loop.
    void press(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(dialog->FindWindow(id));
        dialog->ProcessWindowEvent(event);
    }
    // What a fresh read of the file holds.
    template <class T>
    T stored(const char* section, const char* key) {
        return config::ConfigProvider(file).get<T>(section, key);
    }

    std::filesystem::path file;
    std::shared_ptr<config::ConfigProvider> conf;
    wxFrame* frame = nullptr;
    PreferencesDialog* dialog = nullptr;
    std::vector<std::string> sections;
    signals::Connection updates;
};

TEST_F(PreferencesTest, PagesAreSortedByOrderThenIcon) {
    // The two pages of order 30 are given in the wrong order on purpose: "annotation" sorts before
    // "ocr", so Annotation comes first. Reading, with order 10, leads the three, and all of them
    // land between Appearance and Advanced.
    open({{30, "ocr", &make_history, "OCR"},
          {30, "annotation", &make_history, "Annotation"},
          {10, "reading", &make_history, "Reading"}});
    std::vector<std::string> labels;
    for (const wxString& label : dialog->categories()->GetStrings()) labels.push_back(label.utf8_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"General", "Appearance", "Reading", "Annotation", "OCR", "Advanced"}));
    EXPECT_EQ(dialog->book()->GetPageCount(), 6u);
    EXPECT_EQ(dialog->categories()->GetSelection(), 0);
    EXPECT_EQ(dialog->book()->GetSelection(), 0);
}

TEST_F(PreferencesTest, AdvancedPageSaysWhetherPandocIsThere) {
    // A small script that prints a version line stands in for pandoc, so the result does not
    // depend on what the machine has installed. It needs the execute permission to be run.
    const auto fake = make_temp_dir("pandoc") / "pandoc";
    lexivore::testing::write_file(fake, "#!/bin/sh\necho 'pandoc 3.1.3'\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const std::vector<std::pair<std::optional<std::filesystem::path>, std::string>> cases = {
        {std::nullopt, "Pandoc is not installed. Install your system's pandoc package"},
        {fake, "Pandoc 3.1.3 is installed"}};
    for (const auto& [executable, note] : cases) {
        pandoc::set_pandoc_executable_for_testing(executable);
        // A new dialog for each case, so that its page is built with the executable just set.
        open();
        auto* state = control<wxTextCtrl>("pandoc_state");
        ASSERT_NE(state, nullptr);
        // rfind with position 0 can only match at the start, so this is a prefix test and the rest
        // of the note is free to vary.
        EXPECT_EQ(state->GetValue().utf8_string().rfind(note, 0), 0u) << state->GetValue().utf8_string();
        dialog->Destroy();
    }
    // The override outlives the dialogs, so it is taken back for the tests that follow.
    pandoc::reset_pandoc_for_testing();
}

TEST_F(PreferencesTest, ControlsNamedAfterTheirKeysLoadAndSave) {
    conf->set("general", "play_pagination_sound", false);
    conf->set("appearance", "text_view_margins", std::int64_t{33});
    conf->set("history", "last_folder", std::string("/books"));
    open({{50, "bookshelf", &make_history, "History"}});
    auto* sound = control<wxCheckBox>("general.play_pagination_sound");
    auto* margins = control<wxSpinCtrl>("appearance.text_view_margins");
    auto* folder = control<wxTextCtrl>("history.last_folder");
    ASSERT_TRUE(sound && margins && folder);
    EXPECT_FALSE(sound->GetValue());
    EXPECT_TRUE(control<wxCheckBox>("general.announce_ui_messages")->GetValue()) << "the default";
    EXPECT_EQ(margins->GetValue(), 33);
    EXPECT_EQ(folder->GetValue(), "/books");

    // Apply saves every changed page, in page order, and only those.
    sound->SetValue(true);
    folder->ChangeValue("/papers");
    press(wxID_APPLY);
    EXPECT_EQ(sections, (std::vector<std::string>{"general", "history"}));
    EXPECT_TRUE(stored<bool>("general", "play_pagination_sound"));
    EXPECT_EQ(stored<std::string>("history", "last_folder"), "/papers");
    EXPECT_EQ(stored<std::int64_t>("appearance", "text_view_margins"), 33);

    // Cancel after Apply keeps what Apply saved.
    margins->SetValue(70);
    // A weak reference turns null when the window is deleted. Cancel may either hide or delete the
    // dialog; the test accepts both and destroys one that was only hidden.
    wxWeakRef<wxWindow> gone = dialog;
    press(wxID_CANCEL);
    pump_events(20ms);
    EXPECT_TRUE(!gone || !gone->IsShown()) << "Cancel closes the dialog";
    EXPECT_EQ(stored<std::int64_t>("appearance", "text_view_margins"), 33);
    EXPECT_TRUE(stored<bool>("general", "play_pagination_sound"));
    if (gone) gone->Destroy();
}

TEST_F(PreferencesTest, OkSavesEveryChangedPageThenAsksTheRestartQuestionOnce) {
    open();
    // One change is on a page that is not shown and two are on the shown one. Only the wrapping
    // change brings up a question, so exactly one title is expected.
    control<wxCheckBox>("general.include_page_label")->SetValue(true);
    control<wxCheckBox>("appearance.text_wrap")->SetValue(true);
    control<wxCheckBox>("appearance.use_bold_font")->SetValue(true);
    dialog->book()->ChangeSelection(1);  // the Appearance page is shown
    bool saved_when_asked = false;
    // The check reads the file while the question is pending, which proves the order: both pages
    // are on disk before the user is asked anything.
    BoxAnswer no(wxID_NO, [&] {
        saved_when_asked = stored<bool>("general", "include_page_label") && stored<bool>("appearance", "use_bold_font");
    });
    wxWeakRef<wxWindow> gone = dialog;
    press(wxID_OK);
    EXPECT_EQ(no.titles, (std::vector<std::string>{"Text Wrapping Changed"}));
    EXPECT_TRUE(saved_when_asked) << "every page is saved before the question";
    EXPECT_TRUE(stored<bool>("appearance", "text_wrap"));
    EXPECT_EQ(sections, (std::vector<std::string>{"general", "appearance"}));
    ASSERT_TRUE(pump_until([&] { return gone.get() == nullptr; }));
}

TEST_F(PreferencesTest, ResetSavesTheDefaultsAtOnceAndClosesWithoutSavingPages) {
    conf->set("general", "play_pagination_sound", false);
    conf->set("appearance", "font_point_size", std::int64_t{40});
    conf->save();
    open();
    // A pending edit that reset has to drop. Were the pages saved on closing, this true would end
    // up in the file over the default.
    control<wxCheckBox>("general.include_page_label")->SetValue(true);
    // The reset button is looked up by type on the last page, which is Advanced.
    auto* reset = find_child<wxCommandLinkButton>(dialog->pages().back());
    ASSERT_NE(reset, nullptr);
    wxWeakRef<wxWindow> gone = dialog;
    BoxAnswer yes(wxID_YES);
    wxCommandEvent click(wxEVT_BUTTON, reset->GetId());
    click.SetEventObject(reset);
    reset->ProcessWindowEvent(click);
    EXPECT_EQ(yes.titles, (std::vector<std::string>{"Reset Settings?"}));
    EXPECT_TRUE(stored<bool>("general", "play_pagination_sound"));
    EXPECT_EQ(stored<std::int64_t>("appearance", "font_point_size"), 12);
    EXPECT_FALSE(stored<bool>("general", "include_page_label")) << "no page was saved";
    // Nothing from the history section was edited, yet reset has to announce it too. Other
    // sections and the order are left open.
    for (const char* section : {"general", "history", "appearance"}) {
        EXPECT_NE(std::find(sections.begin(), sections.end(), section), sections.end()) << section;
    }
    ASSERT_TRUE(pump_until([&] { return gone.get() == nullptr; }));

    // A second dialog shows the default as well, so reset also renewed the values held in memory
    // and not just the file.
    open();
    EXPECT_TRUE(control<wxCheckBox>("general.play_pagination_sound")->GetValue());
    dialog->Destroy();
}

TEST_F(PreferencesTest, FontFacesFallBackToTheFirstAndGiveWayToOpenDyslexic) {
    const auto faces = AppearancePanel::font_face_names();
    ASSERT_FALSE(faces.empty());
    for (const auto& face : faces) EXPECT_TRUE(face.front() != '@' && !std::isdigit(face.front())) << face;
    EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end()));

    conf->set("appearance", "font_facename", std::string("No Such Face Anywhere"));
    open();
    // Index 1 is the Appearance page, after General at 0.
    auto* page = dynamic_cast<AppearancePanel*>(dialog->pages().at(1));
    ASSERT_NE(page, nullptr);
    // A stored face that is not in the list selects entry 0. That must not count as an edit, or a
    // mere OK would overwrite the user's stored face.
    EXPECT_EQ(page->font_faces()->GetSelection(), 0);
    EXPECT_FALSE(page->has_changes()) << "the stand-in face is no change";

    auto* dyslexic = control<wxCheckBox>("appearance.use_opendyslexic_font");
    dyslexic->SetValue(true);
    // SetValue sends no event, so the toggle is sent by hand. SetInt(1) is what makes the event
    // report a checked box.
    wxCommandEvent toggled(wxEVT_CHECKBOX, dyslexic->GetId());
    toggled.SetInt(1);
    toggled.SetEventObject(dyslexic);
    dyslexic->ProcessWindowEvent(toggled);
    EXPECT_EQ(page->font_faces()->GetStringSelection(), "OpenDyslexic");
    EXPECT_FALSE(page->font_faces()->IsEnabled());
    press(wxID_APPLY);
    EXPECT_TRUE(stored<bool>("appearance", "use_opendyslexic_font"));
    EXPECT_EQ(stored<std::string>("appearance", "font_facename"), "No Such Face Anywhere")
        << "the user's own face is kept for when OpenDyslexic is turned off";
    dialog->Destroy();
}

TEST_F(PreferencesTest, SavedAppearanceReachesTheMainWindow) {
    // The viewer window is the dialog's parent here, so Apply has a real toolbar and text view to
    // act on.
    auto* window = new book_viewer::BookViewerWindow(nullptr, "Lexivore");
    dialog = new PreferencesDialog(window, "Lexivore Preferences", std::vector<service::SettingsPageEntry>{});
    // Makes sure the toolbar starts out visible; otherwise finding it hidden later would prove
    // nothing.
    ASSERT_TRUE(window->toolbar->IsShown());
    control<wxCheckBox>("appearance.show_application_toolbar")->SetValue(false);
    control<wxSpinCtrl>("appearance.text_view_margins")->SetValue(20);
    press(wxID_APPLY);
    EXPECT_EQ(sections, (std::vector<std::string>{"appearance"}));
    EXPECT_FALSE(window->toolbar->IsShown());
    GtkWidget* text = accessible_widget(window->contentTextCtrl);
    ASSERT_TRUE(GTK_IS_TEXT_VIEW(text));
    // The setting is not the pixel count: 20 in the spin control arrives as a left margin of 200
    // in the GTK text view.
    EXPECT_EQ(gtk_text_view_get_left_margin(GTK_TEXT_VIEW(text)), 200);
    // The dialog goes before the window that is its parent.
    dialog->Destroy();
    window->Destroy();
}

}  // namespace
}  // namespace lexivore::gui
