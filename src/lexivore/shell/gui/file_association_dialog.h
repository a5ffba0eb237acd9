// The dialog that associates the document types with the program, one button per extension,
// its first-run prompt, and the dialog run as a program of its own.
#pragma once

#include <map>
#include <string>

#include "lexivore/gui/dialogs.h"
#include "lexivore/shell/supported_file_format.h"

class wxButton;

namespace lexivore::shell::gui {

class FileAssociationDialog : public lexivore::gui::Dialog {
public:
    explicit FileAssociationDialog(wxWindow* parent, bool standalone = false);
    // The per-extension buttons, by extension.
    const std::map<std::string, wxButton*>& extension_buttons() const { return buttons_; }
    // Shows the type's current state on its button.
    void refresh_button(const std::string& ext);

protected:
    void addControls(wxSizer* sizer, wxWindow* parent) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    void on_extension(const std::string& ext);
    void on_associate_all();
    void on_dissociate_all();
    void on_close();

    bool standalone_;
    ExtInfoMap types_;
    std::map<std::string, wxButton*> buttons_;
    bool closed_ = false;
};

// Sets up the configuration, runs the dialog as a program of its own and returns when closed.
int show_file_association_dialog();

// "app/started": the prompt on the first start of an installed copy.
void _on_app_first_run();

// Connects _on_app_first_run and gives the General page its dialog (main process).
void connect_first_run_prompt();

}  // namespace lexivore::shell::gui
