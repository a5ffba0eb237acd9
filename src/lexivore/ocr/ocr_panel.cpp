/*
 * Lays out the OCR preferences and moves their values to and from storage. addControls fills
 * engine_list_ and the radio box in the same order, so reconcile can turn a selected index back
 * into an engine. Fields named through control_name are left to the base class, while the chosen
 * engine and the two password fields are handled by hand here. The passwords travel through a
 * worker thread, and whatever comes back to the GUI thread checks alive_ first.
 */
#include "lexivore/ocr/ocr_panel.h"

#include <utility>

#include <wx/commandlinkbutton.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr/tesseract_language_manager.h"
#include "lexivore/ocr_engines/credential_store.h"
#include "lexivore/ocr_engines/ocr_manager.h"
#include "lexivore/ocr_engines/tesseract_engine.h"

namespace lexivore::ocr {

using gui::to_wx;
using namespace lexivore::ocr_engines;

OcrPanel::OcrPanel(wxWindow* parent, gui::PreferencesDialog* dialog,
                   std::shared_ptr<config::ConfigProvider> config_object)
    : SettingsPanel(parent, dialog, std::move(config_object)) {
    // Called from this constructor's body because virtual calls made while the base is being
    // constructed would not reach this class, and the member initialisers would then reset any
    // pointers already set.
    build();
}

void OcrPanel::addControls(wxSizer*) {
    auto* options = make_static_box(to_wx(_("OCR Options")));
    wxArrayString names;
    // Kept as a member because reconcile maps radio box positions back through it; names must be
    // added in exactly this order.
    engine_list_ = AVAILABLE_OCR_ENGINES();
    for (OcrEngineClass engine : engine_list_)
        names.Add(to_wx(i18n::translate(engine->display_name())));
    engines_ = new wxRadioBox(options->GetStaticBox(), wxID_ANY, to_wx(_("Default OCR Engine")),
                              wxDefaultPosition, wxDefaultSize, names, 1, wxRA_SPECIFY_COLS);
    options->Add(engines_, 0, wxEXPAND | wxALL, 5);

    // Debian provides the engine itself (never downloaded here); its language models can be
    // managed.
    auto* tesseract = make_static_box(to_wx(_("Tesseract OCR Engine")));
    // Decided once, when the page is built: installing the engine while the page is open does not
    // change it.
    if (is_tesseract_available()) {
        auto* manage = new wxCommandLinkButton(
            tesseract->GetStaticBox(), wxID_ANY, to_wx(_("Manage Tesseract OCR Languages")),
            to_wx(_("Add support for new languages, and /or remove installed languages.")));
        // The manager can live on the stack because ShowModal returns only after it has been
        // closed.
        manage->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            TesseractLanguageManager manager(this, to_wx(_("Manage Tesseract OCR Engine Languages")));
            manager.ShowModal();
        });
        tesseract->Add(manage, 0, wxEXPAND | wxALL, 5);
    } else {
        tesseract->Add(new wxStaticText(tesseract->GetStaticBox(), wxID_ANY,
                                        to_wx(_("Tesseract OCR is not installed. Install the "
                                                "tesseract-ocr package of your system."))),
                       0, wxALL, 5);
    }

    // Adds a caption and a text field to a box and returns the field. The name goes in as the wx
    // window name, which decides whether the field is bound to the configuration.
    auto text_row = [](wxStaticBoxSizer* box, const wxString& label, const std::string& name,
                       long style) {
        auto* caption = new wxStaticText(box->GetStaticBox(), wxID_ANY, label);
        auto* field =
            new wxTextCtrl(box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                           wxDefaultSize, style, wxDefaultValidator, to_wx(name));
        gui::label_control(field, caption);
        box->Add(caption, 0, wxALL, 5);
        box->Add(field, 0, wxEXPAND | wxALL, 5);
        return field;
    };
    auto* baidu = make_static_box(to_wx(_("Baidu OCR Engine")));
    text_row(baidu, to_wx(_("API Key:")), control_name("baidu_api_key"), 0);
    // Secret fields carry names the binding ignores.
    baidu_secret_ =
        text_row(baidu, to_wx(_("Secret Key:")), "secret.baidu_secret_key", wxTE_PASSWORD);
    auto* vivo = make_static_box(
        to_wx(_("Vivo OCR Engine (needs an account at the NVDA-CN signing service)")));
    text_row(vivo, to_wx(_("Username:")), control_name("vivo_nvdacn_user"), 0);
    vivo_pass_ = text_row(vivo, to_wx(_("Password:")), "secret.vivo_nvdacn_pass", wxTE_PASSWORD);

    auto* image = make_static_box(to_wx(_("Image processing")));
    image->Add(
        new wxCheckBox(image->GetStaticBox(), wxID_ANY,
                       to_wx(_("Enable default image enhancement filters")), wxDefaultPosition,
                       wxDefaultSize, 0, wxDefaultValidator, to_wx(control_name("enhance_images"))),
        0, wxALL, 5);
}

// The load strategy fills the controls; any other strategy takes the saving path below the early
// return.
void OcrPanel::reconcile(gui::ReconciliationStrategies strategy) {
    // The panel may be gone when the store answers: the GUI thread checks before touching it.
    OcrPanel* const panel = this;
    // alive_ is destroyed with the panel, which makes this weak pointer expire. The raw pointer
    // may be used only after that test, on the GUI thread, where windows are also destroyed, so
    // nothing can come between test and use.
    const std::weak_ptr<int> alive = alive_;
    if (strategy == gui::ReconciliationStrategies::load) {
        // If no entry matches the current engine, the radio box keeps the selection it already
        // has.
        const OcrEngineClass current = get_first_available_ocr_engine();
        for (std::size_t i = 0; i < engine_list_.size(); ++i) {
            if (engine_list_[i] == current) engines_->SetSelection(static_cast<int>(i));
        }
        SettingsPanel::reconcile(strategy);
        // The store may ask to be unlocked: never on the GUI thread.
        threaded_worker().submit([panel, alive] {
            const std::string baidu = read_secret_setting("baidu_secret_key");
            const std::string vivo = read_secret_setting("vivo_nvdacn_pass");
            gui::call_after([panel, alive, baidu, vivo] {
                if (alive.expired()) return;
                // ChangeValue, unlike SetValue, sends no text event, so filling the field does not
                // look like typing.
                panel->baidu_secret_->ChangeValue(to_wx(baidu));
                panel->vivo_pass_->ChangeValue(to_wx(vivo));
            });
        });
        return;
    }
    const int selected = engines_->GetSelection();
    // wxNOT_FOUND is -1 and has to be ruled out before the cast, which would wrap it to a huge
    // index.
    if (selected != wxNOT_FOUND && static_cast<std::size_t>(selected) < engine_list_.size()) {
        const std::string name(engine_list_[static_cast<std::size_t>(selected)]->name());
        // Writes only on a difference. A missing key reads as empty, so the first save stores the
        // selected engine's name even if the user left the choice alone.
        if (config::get_or<std::string>(config(), "ocr", "engine", std::string()) != name) {
            config().set("ocr", "engine", config::Value(name));
        }
    }
    SettingsPanel::reconcile(strategy);
    // The texts are copied here because controls may be read only on the GUI thread; the worker
    // gets plain strings.
    const std::string baidu = gui::from_wx(baidu_secret_->GetValue());
    const std::string vivo = gui::from_wx(vivo_pass_->GetValue());
    threaded_worker().submit([panel, alive, baidu, vivo] {
        try {
            // An exception from any of these three calls skips those after it and goes to the
            // handler below.
            save_secret_setting("baidu_secret_key", baidu);
            save_secret_setting("vivo_nvdacn_pass", vivo);
            config::save();
        } catch (const std::exception& error) {
            get_logger("ocr")->warn("The OCR secrets stay in the configuration file: {}",
                                    error.what());
            // The warning is logged in any case, but the message box needs the panel as its parent
            // and is dropped once the panel is gone.
            gui::call_after([panel, alive] {
                if (alive.expired()) return;
                wxMessageBox(to_wx(_("The credential store is not available, so the secret keys "
                                     "stay in the configuration file.")),
                             to_wx(_("Error")), wxOK | wxICON_ERROR, panel);
            });
        }
    });
}

}  // namespace lexivore::ocr
