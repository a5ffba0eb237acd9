// The association dialog's buttons and what closing it stores; the General page's entry to it.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/shell/file_associations.h"
#include "lexivore/shell/gui/file_association_dialog.h"

namespace lexivore::shell::gui {
namespace {

TEST(FileAssociationDialog, OneButtonPerExtensionAndClosingStoresNeverAgain) {
    testing::use_fresh_settings_and_database("assoc");
    document::register_document_formats();
    // Starts from a value other than -1, so the -1 found later must come from closing the dialog.
    config::conf()->set("history", "set_file_assoc", std::int64_t{5});
    auto* dialog = new FileAssociationDialog(nullptr);
    const auto& buttons = dialog->extension_buttons();
    ASSERT_EQ(buttons.size(), get_ext_info().size());
    ASSERT_TRUE(buttons.contains(".epub"));
    EXPECT_TRUE(buttons.at(".epub")->GetLabel().StartsWith("Associate files of type"));
    dialog->Show();
    testing::pump_events();
    wxCommandEvent close(wxEVT_BUTTON, wxID_CANCEL);
    // Sent to the button itself, as a click would be; command events then travel up to the dialog.
    dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(close);
    testing::pump_events();
    EXPECT_EQ(config::conf()->get<std::int64_t>("history", "set_file_assoc"), -1);
    // A second provider reads the file anew, which shows that the value was saved and not merely
    // set in memory.
    const config::ConfigProvider saved(config::conf()->config_file());
    EXPECT_EQ(saved.get<std::int64_t>("history", "set_file_assoc"), -1);
}

TEST(FileAssociationDialog, FirstRunStates) {
    // The first number is the stored one and the second the current count of extensions. Any
    // difference makes the prompt due, as 28 against 30 does, except for -1, which rules it out
    // whatever the count.
    EXPECT_TRUE(is_first_run_prompt_due(0, 30));   // never shown
    EXPECT_TRUE(is_first_run_prompt_due(28, 30));  // shown while the count differed
    EXPECT_FALSE(is_first_run_prompt_due(30, 30));
    EXPECT_FALSE(is_first_run_prompt_due(-1, 30));  // closed once: never again
}

TEST(FileAssociationDialog, GeneralPageOpensItFromItsButton) {
    testing::use_fresh_settings_and_database("assoc-page");
    wxWindow* opened_over = nullptr;
    // The opener is a global hook, replaced here so that no dialog appears. It captures a local
    // variable, so it has to be cleared before the test returns.
    lexivore::gui::file_association_dialog_opener = [&](wxWindow* parent) { opened_over = parent; };
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host");
    auto* page = new lexivore::gui::GeneralPanel(frame);
    auto* button = dynamic_cast<wxButton*>(page->FindWindow(wxID_SETUP));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Manage File &Associations");
    wxCommandEvent press(wxEVT_BUTTON, wxID_SETUP);
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
    // The parent handed over is the page, not the frame around it.
    EXPECT_EQ(opened_over, page);
    lexivore::gui::file_association_dialog_opener = nullptr;
    frame->Destroy();
}

}  // namespace
}  // namespace lexivore::shell::gui
