/*
 * Shows the installed and the downloadable Tesseract languages on two notebook pages, and adds or
 * removes models. Both pages are the same panel class, whose mode selects the rows and the
 * buttons. Rows are not loaded on construction: the dialog fills the first page itself, and
 * turning to a page fills that page again, so each picks up changes made on the other. Downloads
 * run on a worker thread with a progress dialog of their own and may outlive the panel, so their
 * completion looks at a weak reference before touching it.
 */
#include "lexivore/ocr/tesseract_language_manager.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <fmt/format.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/progress.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/ocr_languages.h"
#include "lexivore/ocr_engines/tesseract_download.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::ocr {

namespace fs = std::filesystem;
using gui::to_wx;
using i18n::LocaleInfo;

namespace {

auto logger() {
    static auto instance = get_logger("ocr.tesseract_language_manager");
    return instance;
}

// An unavailable engine or a failed query gives an empty list, with the failure logged, so callers
// need no error handling.
std::vector<LocaleInfo> installed_languages() {
    std::vector<LocaleInfo> languages;
    try {
        const auto& engine = ocr_engines::TesseractOcrEngine::instance();
        if (engine.check()) languages = engine.get_recognition_languages();
    } catch (const std::exception& error) {
        log_exception(*logger(), "Could not list the installed Tesseract languages", error);
    }
    // Sorts by English name, so the order does not change with the interface language; entries
    // with equal names keep the engine's order.
    std::stable_sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
        return a.english_name() < b.english_name();
    });
    return languages;
}

// The download's reports, handed to the progress dialog (which takes them from any thread).
class DialogProgress : public ocr_engines::DownloadProgress {
  public:
    // Shares ownership of the dialog, so it exists for as long as the download can still report to
    // it.
    explicit DialogProgress(std::shared_ptr<gui::RobustProgressDialog> dialog)
        : dialog_(std::move(dialog)) {}
    void update(int percentage, const std::string& message) override {
        dialog_->Update(percentage, to_wx(message));
    }
    void pulse(const std::string& message) override { dialog_->Pulse(to_wx(message)); }
    // The downloader supplies the abort action itself; download() creates the dialog without one.
    void set_abort_action(std::function<void()> abort) override {
        dialog_->set_abort_callback(std::move(abort));
    }

  private:
    std::shared_ptr<gui::RobustProgressDialog> dialog_;
};

}  // namespace

// Only builds the controls. The list stays empty until populate_list is called.
TesseractLanguagePanel::TesseractLanguagePanel(wxWindow* parent, Mode mode)
    : wxPanel(parent), mode_(mode) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* label = new wxStaticText(this, wxID_ANY, to_wx(_("Tesseract Languages")));
    list_ = new gui::ImmutableObjectListView<TesseractLanguageRow>(
        this, wxID_ANY,
        {gui::ColumnDefn<TesseractLanguageRow>(
             _("Language"), "left", 450,
             [](const TesseractLanguageRow& row) { return row.description; }),
         gui::ColumnDefn<TesseractLanguageRow>(
             _("Installed"), "center", 100,
             [](const TesseractLanguageRow& row) { return row.installed ? _("Yes") : _("No"); })});
    list_->SetMinSize(wxSize(550, 250));
    gui::label_control(list_, label);
    sizer->Add(label, 0, wxALL, 5);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 5);
    button_panel_ = new wxPanel(this);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The helper captures by reference because it is used only inside this constructor. The button
    // handler outlives it and therefore copies the action. The buttons are also remembered, so
    // populate_list can disable them.
    const auto add_button = [&](const std::string& text, std::function<void()> action) {
        auto* button = new wxButton(button_panel_, wxID_ANY, to_wx(text));
        button->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
        buttons->Add(button, 0, wxALL, 5);
        buttons_.push_back(button);
    };
    if (mode_ == Mode::downloadable) {
        add_button(_("Download &Best Model"), [this] { download(true); });
        add_button(_("Download &Fast Model"), [this] { download(false); });
    } else {
        add_button(_("&Remove"), [this] { remove_selected(); });
    }
    button_panel_->SetSizer(buttons);
    sizer->Add(button_panel_, 0, wxALL, 5);
    SetSizer(sizer);
    // When focus arrives with rows present but none selected, the first row is taken, so keyboard
    // users land on an item. The event is skipped because the native control still needs to
    // process it.
    list_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        if (list_->GetItemCount() > 0 && list_->GetSelectedRow() == wxNOT_FOUND) {
            list_->set_focused_item(0);
        }
        event.Skip();
    });
}

// Rebuilds all rows from the current state on each call. The installed page lists what the engine
// reports; the other page lists the downloadable codes that are not installed yet.
void TesseractLanguagePanel::populate_list(bool set_focus) {
    const std::vector<LocaleInfo> installed = installed_languages();
    std::vector<TesseractLanguageRow> rows;
    if (mode_ == Mode::installed) {
        for (const auto& language : installed) {
            rows.push_back(
                {language, ocr_engines::language_description(language, installed), true});
        }
    } else {
        std::vector<LocaleInfo> listed;
        for (const auto& code : ocr_engines::get_downloadable_languages()) {
            LocaleInfo language = [&] {
                try {
                    return LocaleInfo::from_three_letter_code(code);
                } catch (const ValueError&) {
                    return LocaleInfo("en");
                }
            }();
            if (language.given_locale_name() != code) continue;  // unknown to the lookup
            const auto same = [&](const LocaleInfo& other) {
                return other.should_be_considered_equal_to(language, true);
            };
            // Leaves out languages that are already installed and those matching an earlier row,
            // so of two codes treated as the same language only the first is shown.
            if (std::any_of(installed.begin(), installed.end(), same) ||
                std::any_of(listed.begin(), listed.end(), same))
                continue;
            listed.push_back(language);
            rows.push_back({language, language.description(), false});
        }
    }
    // Has to be read before the rows are moved into the list.
    const bool empty = rows.empty();
    list_->set_objects(std::move(rows), 0, set_focus);
    // Only the first fill can disable the buttons. For the installed page that is the call in the
    // dialog's constructor, for the downloadable page the first turn to it.
    if (!filled_once_) {
        filled_once_ = true;
        if (empty) {
            // The page's buttons stay off for the dialog's life, also after a later fill.
            for (auto* button : buttons_) button->Disable();
            button_panel_->Disable();
        }
    }
}

// Checks the selection, asks before replacing a model, then starts the download and returns at
// once. The outcome is handled in the callback at the end.
void TesseractLanguagePanel::download(bool best) {
    const TesseractLanguageRow* row = list_->get_selected();
    if (row == nullptr) return;
    const std::string code = row->language.given_locale_name();
    const auto& downloadable = ocr_engines::get_downloadable_languages();
    if (std::find(downloadable.begin(), downloadable.end(), code) == downloadable.end()) {
        logger()->debug("Language {} is not downloadable", code);
        return;
    }
    const fs::path target = ocr_engines::get_language_path(code);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing and prompts the question. If the status cannot be read, the path counts as absent
    // and no question is asked.
    if (fs::exists(fs::symlink_status(target, ec))) {
        const int answer = wxMessageBox(
            to_wx(_("A version of the selected language model already exists.\nAre you sure you "
                    "want to replace it?")),
            to_wx(_("Confirm")), wxYES_NO | wxICON_WARNING, this);
        if (answer != wxYES) return;
        // The old model stays until the new one has been downloaded and tried.
    }
    gui::RobustProgressDialog::Options options;
    options.can_hide = true;
    options.can_abort = true;
    // Has no parent window, so closing the language dialog does not take the progress dialog with
    // it. The worker and the completion callback share ownership.
    auto dialog = std::make_shared<gui::RobustProgressDialog>(
        nullptr, to_wx(_("Downloading Language")), to_wx(_("Getting download information...")),
        options);
    const std::string variant = best ? "best" : "fast";
    auto future = threaded_worker().submit([code, variant, target, dialog] {
        DialogProgress progress(dialog);
        return ocr_engines::download_language(code, variant, target, progress);
    });
    // The reference turns null when the panel is destroyed. The callback is routed to the GUI
    // thread, where that destruction happens too, so the test in it holds.
    wxWeakRef<TesseractLanguagePanel> self(this);
    future.add_done_callback(utils::gui_thread_safe([self, dialog](const auto& done) {
        // Dismissed before the panel is tested, so the progress dialog also goes away when the
        // panel no longer exists.
        dialog->Dismiss();
        if (!self) return;
        try {
            // get() throws again here whatever the worker threw, which is why the handlers
            // surround this call. A false result shows no message and leaves the list as it is.
            if (done.get()) {
                wxMessageBox(to_wx(_("The Language Model was downloaded successfully.")),
                             to_wx(_("Language Added")), wxOK | wxICON_INFORMATION, self.get());
                // The new language now counts as installed, so the refill drops it from the
                // downloadable rows.
                self->populate_list();
            }
        } catch (const ConnectionError& error) {
            // This handler has to stand before the general one, which would otherwise catch
            // connection failures as well.
            log_exception(*logger(), "Failed to download language data", error);
            wxMessageBox(to_wx(_("Failed to download language data.\nPlease check your internet "
                                 "connection.")),
                         to_wx(_("Connection Error")), wxOK | wxICON_ERROR, self.get());
        } catch (const std::exception& error) {
            log_exception(*logger(), "Failed to install language data", error);
            wxMessageBox(to_wx(_("Failed to install language data.\nPlease try again later.")),
                         to_wx(_("Error")), wxOK | wxICON_ERROR, self.get());
        }
        // The reference is tested again because a message box runs its own event loop, during
        // which the panel may have been destroyed. The callback fires after failures too, not only
        // after success.
        if (self && self->on_download_handled) self->on_download_handled();
    }));
}

// Does nothing without a selection, refuses models that belong to a package, and deletes only
// after the user confirms.
void TesseractLanguagePanel::remove_selected() {
    const TesseractLanguageRow* row = list_->get_selected();
    if (row == nullptr) return;
    const std::string code = row->language.given_locale_name();
    if (ocr_engines::is_package_provided(code)) {
        // Removing the link would not last: the next start links the package's model again.
        wxMessageBox(to_wx(i18n::fill_placeholders(
                         _("This language model comes with the package {package}.\nRemove that "
                           "package to remove the language."),
                         fmt::arg("package", ocr_engines::language_package_name(code)))),
                     to_wx(_("Package-provided language")), wxOK | wxICON_INFORMATION, this);
        return;
    }
    const int answer = wxMessageBox(
        to_wx(i18n::fill_placeholders(_("Are you sure you want to remove language:\n{lang}?"),
                                      fmt::arg("lang", row->description))),
        to_wx(_("Confirm")), wxYES_NO | wxICON_WARNING, this);
    if (answer != wxYES) return;
    try {
        // Deletes a link itself and not the file it points to. A model that is already gone is no
        // error, so the list is still refreshed; other failures throw and are only logged.
        fs::remove(ocr_engines::get_language_path(code));
        populate_list();
    } catch (const std::exception& error) {
        log_exception(*logger(), fmt::format("Could not remove language {}", row->description),
                      error);
    }
}

// build() has to come first, since addControls creates installed_. The first fill leaves the focus
// where it is.
TesseractLanguageManager::TesseractLanguageManager(wxWindow* parent, const wxString& title)
    : SimpleDialog(parent, title, wxDEFAULT_DIALOG_STYLE, wxDefaultPosition, wxSize(600, -1)) {
    build();
    SetSize(wxSize(600, -1));
    CentreOnScreen();
    installed_->populate_list(false);
}

void TesseractLanguageManager::addControls(wxPanel* pane) {
    notebook_ = new wxNotebook(pane, wxID_ANY);
    installed_ = new TesseractLanguagePanel(notebook_, TesseractLanguagePanel::Mode::installed);
    downloadable_ =
        new TesseractLanguagePanel(notebook_, TesseractLanguagePanel::Mode::downloadable);
    notebook_->AddPage(installed_, to_wx(_("Installed Languages")), true);
    notebook_->AddPage(downloadable_, to_wx(_("Downloadable Languages")));
    // Bound after the pages have been added, so selecting the first page above does not trigger a
    // fill. The downloadable languages are therefore asked for only when the user turns to their
    // page. Skipping the event leaves the notebook's own handling in place.
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        if (auto* page =
                dynamic_cast<TesseractLanguagePanel*>(notebook_->GetPage(event.GetSelection())))
            page->populate_list(false);
        event.Skip();
    });
    pane->GetSizer()->Add(notebook_, 1, wxEXPAND | wxALL, 5);
}

// The button uses wxID_CANCEL, so Escape closes the dialog the same way. Realize puts the buttons
// into the sizer, and without it they would not be laid out.
wxStdDialogButtonSizer* TesseractLanguageManager::getButtons(wxWindow* parent) {
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    buttons->Realize();
    return buttons;
}

}  // namespace lexivore::ocr
