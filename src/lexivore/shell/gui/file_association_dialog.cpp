/*
 * Shows one toggle button per document type plus two buttons for all types, and runs either as a
 * modal dialog inside the program or as the sole window of a process. The buttons act through the
 * shell functions, and each label is derived from the association state read at that moment. Every
 * way of closing ends in on_close, which records the answer, leaves whichever loop is running and
 * destroys the window. The first-run prompt compares the stored state with the present number of
 * types to decide whether to appear.
 */
#include "lexivore/shell/gui/file_association_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <fmt/args.h>
#include <fmt/format.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/runtime.h"
#include "lexivore/shell/file_associations.h"
#include "lexivore/signals.h"
#include "lexivore/test_hooks.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::shell::gui {
namespace {
using lexivore::gui::to_wx;

auto log() { return get_logger("shell.gui"); }

// Does nothing when no configuration is set up. The cast gives the value the same type that
// _on_app_first_run reads back, since long long and std::int64_t can be different types.
void store_state(long long value) {
    if (auto provider = config::conf()) {
        provider->set("history", "set_file_assoc", static_cast<std::int64_t>(value));
        config::save();
    }
}

// The note is set both as tooltip and as accessible description, so it does not depend on the
// mouse. The parent window owns the button and deletes it.
wxButton* command_button(wxWindow* parent, const std::string& label, const std::string& note) {
    auto* button = new wxButton(parent, wxID_ANY, to_wx(label));
    button->SetToolTip(to_wx(note));
    lexivore::gui::set_accessible_description(button, to_wx(note));
    return button;
}
}  // namespace

// build() has to run in this constructor: types_ is filled by then, and virtual calls made from
// the base constructor would not reach the overrides of this class.
FileAssociationDialog::FileAssociationDialog(wxWindow* parent, bool standalone)
    : Dialog(parent, to_wx(_("Lexivore File Associations"))), standalone_(standalone), types_(get_ext_info()) {
    const auto icon = app_path() / (std::string(AppIdentity::name) + ".ico");
    // With an error code, a failing look-up counts as a missing icon instead of throwing, and the
    // window keeps its default one.
    std::error_code ec;
    if (std::filesystem::exists(icon, ec)) SetIcon(wxIcon(to_wx(icon.string()), wxBITMAP_TYPE_ICO));
    // Neither handler skips its event, so the toolkit's own closing does not follow and on_close
    // must do all of it.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { on_close(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_close(); }, wxID_CANCEL);
    build();
}

void FileAssociationDialog::addControls(wxSizer* sizer, wxWindow* parent) {
    sizer->Add(new wxStaticText(parent, wxID_ANY,
                                to_wx(_("This dialog will help you to set up file associations.\nAssociating files "
                                        "with Lexivore means that when you click on a file in Windows Explorer, it "
                                        "will be opened in Lexivore by default."))),
               0, wxALL, 10);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* all = command_button(parent, _("Associate all"), _("Use Lexivore to open all supported document formats"));
    all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_associate_all(); });
    left->Add(all, 0, wxEXPAND | wxALL, 5);
    // Rounds down, so an odd type goes to the right column. With 5 types half is 2: indexes 0 and
    // 1 go left, 2 to 4 go right.
    const std::size_t half = types_.size() / 2;
    std::size_t index = 0;
    for (const auto& [ext, info] : types_) {  // ascending text order
        auto* button = new wxButton(parent, wxID_ANY, wxString());
        button->Bind(wxEVT_BUTTON, [this, ext = ext](wxCommandEvent&) { on_extension(ext); });
        (index++ < half ? left : right)->Add(button, 0, wxEXPAND | wxALL, 5);
        // Must come before refresh_button, which finds the button through this map and also gives
        // it its text.
        buttons_[ext] = button;
        refresh_button(ext);
    }
    auto* none = command_button(parent, _("Dissociate all supported file types"),
                                _("Remove previously associated file types"));
    none->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_dissociate_all(); });
    right->Add(none, 0, wxEXPAND | wxALL, 5);
    columns->Add(left, 1, wxEXPAND | wxALL, 5);
    columns->Add(right, 1, wxEXPAND | wxALL, 5);
    sizer->Add(columns, 1, wxEXPAND);
}

wxStdDialogButtonSizer* FileAssociationDialog::getButtons(wxWindow* parent) {
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    buttons->Realize();
    return buttons;
}

// `ext` must be a key of both types_ and buttons_, or at() throws. The patterns are translated
// text known only at run time, hence fmt::runtime; a translation must keep the placeholder names,
// as an unknown one makes the formatting throw.
void FileAssociationDialog::refresh_button(const std::string& ext) {
    auto* button = buttons_.at(ext);
    const std::string format = std::get<1>(types_.at(ext));
    const bool associated = is_file_type_associated(ext);
    const auto fill = [&](std::string pattern) {
        return fmt::format(fmt::runtime(pattern), fmt::arg("format", format), fmt::arg("ext", ext));
    };
    const std::string label = associated ? fill(_("Dissociate files of type {format}"))
                                         : fill(_("Associate files of type {format}"));
    const std::string note =
        associated ? fill(_("Dissociate files with {ext} extension so they no longer open in Lexivore"))
                   : fill(_("Associate files with {ext} extension so they always open in Lexivore"));
    button->SetLabel(to_wx(label));
    button->SetToolTip(to_wx(note));
    lexivore::gui::set_accessible_description(button, to_wx(note));
}

// Asks for the state afresh rather than trusting the label. The shell functions log failures
// without reporting them, so refreshing afterwards shows what really holds: after a failed change
// the button can keep its old text.
void FileAssociationDialog::on_extension(const std::string& ext) {
    const Extensions one = std::set<std::string>{ext};
    if (is_file_type_associated(ext)) {
        shell_disintegrate(one);
    } else {
        shell_integrate(one);
    }
    refresh_button(ext);
}

void FileAssociationDialog::on_associate_all() {
    shell_integrate();
    wxMessageBox(to_wx(_("All supported file types have been set to open by default in Lexivore.")),
                 to_wx(_("Success")), wxOK | wxICON_INFORMATION, this);
    on_close();
}

void FileAssociationDialog::on_dissociate_all() {
    shell_disintegrate();
    wxMessageBox(to_wx(_("All registered file associations have been removed.")), to_wx(_("Success")),
                 wxOK | wxICON_INFORMATION, this);
    on_close();
}

// closed_ makes a repeated call harmless, so the loop is ended and the window destroyed once.
void FileAssociationDialog::on_close() {
    if (closed_) return;
    closed_ = true;
    // -1 is the value for which is_first_run_prompt_due answers false whatever the number of
    // types.
    store_state(-1);
    // Standalone, the dialog is opened with Show and is not modal, so ending the main loop is what
    // lets show_file_association_dialog return.
    if (IsModal()) EndModal(wxID_CANCEL);
    if (standalone_) {
        if (wxTheApp != nullptr) wxTheApp->ExitMainLoop();
    }
    // The toolkit delays deleting a top-level window, so this can be called from the window's own
    // event handler. Code that creates the dialog must not delete it as well.
    Destroy();
}

int show_file_association_dialog() {
    config::setup_config();
    auto* application = new wxApp;
    // Set before wxEntryStart so that the toolkit starts with this object. wxEntryCleanup deletes
    // it at the end.
    wxApp::SetInstance(application);
    int argc = 1;
    std::string name(AppIdentity::name);
    char* argv[] = {name.data(), nullptr};
    if (!wxEntryStart(argc, argv)) {
        log()->error("Failed to initialise the GUI toolkit");
        return 1;
    }
    application->CallOnInit();
    auto* dialog = new FileAssociationDialog(nullptr, true);
    application->SetTopWindow(dialog);
    dialog->Show();
    application->OnRun();
    wxEntryCleanup();
    return 0;
}

void _on_app_first_run() {
    if (is_running_from_source() || is_portable()) return;
    if (test_hooks::enabled && !test_hooks::first_run_prompt()) return;
    const auto count = static_cast<long long>(get_ext_info().size());
    const long long stored = config::get_or<std::int64_t>("history", "set_file_assoc", 0);
    // With 12 types now, a stored 0 or 11 makes the prompt due, while 12 or -1 does not. A change
    // in the number of types thus brings it back.
    if (!is_first_run_prompt_due(stored, count)) return;
    utils::call_on_gui_thread([] {
        // Without a top window the dialog opens with no parent.
        wxWindow* main_window = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
        auto* dialog = new FileAssociationDialog(main_window);
        dialog->ShowModal();
    });
    store_state(count);
}

void connect_first_run_prompt() {
    signals::app_started.connect_strong([] { _on_app_first_run(); });
    // Opening the dialog this way skips the packaging and due checks of the first-run prompt.
    lexivore::gui::file_association_dialog_opener = [](wxWindow* parent) {
        auto* dialog = new FileAssociationDialog(parent);
        dialog->ShowModal();
    };
}

}  // namespace lexivore::shell::gui
