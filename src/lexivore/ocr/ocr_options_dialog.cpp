/*
 * Builds the dialog's controls from an engine, a language list and any stored options, and reads
 * them back into an options record. The constructor prepares the language list first, because the
 * primary choice uses its positions. While the dialog is open, handlers keep the secondary list
 * free of the primary language and enable the filters along with image enhancement. After OK, the
 * controls are read once, and a result without a language counts as no answer.
 */
#include "lexivore/ocr/ocr_options_dialog.h"

#include <algorithm>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_languages.h"

namespace lexivore::ocr {

using gui::to_wx;
using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

namespace {
constexpr int kDefaultZoom = 2;
}

OCROptionsDialog::OCROptionsDialog(wxWindow* parent, const wxString& title, OcrEngineClass engine,
                                   std::optional<OcrOptions> stored_options,
                                   std::vector<LocaleInfo> languages, bool force_save,
                                   bool is_multilingual)
    : SimpleDialog(parent, title),
      engine_(engine),
      stored_options_(std::move(stored_options)),
      force_save_(force_save),
      is_multilingual_(is_multilingual) {
    for (const auto& language : languages) {
        // Descriptions must be unique, as the secondary language is later found by its text. Three
        // languages described A, B, A leave two entries: A with the third language, then B.
        const std::string description = language_description(language, languages);
        auto it = std::find_if(languages_.begin(), languages_.end(),
                               [&](const auto& entry) { return entry.first == description; });
        if (it == languages_.end()) {
            languages_.emplace_back(description, language);
        } else {
            it->second = language;
        }
    }
    // Comes last because addControls reads the members set above. It also has to run from this
    // class: a virtual call made in the base constructor would not reach the override.
    build();
}

void OCROptionsDialog::addControls(wxPanel* pane) {
    wxSizer* sizer = pane->GetSizer();

    auto* language_box = new wxStaticBoxSizer(wxVERTICAL, pane, to_wx(_("Recognition Language")));
    wxWindow* lang_parent = language_box->GetStaticBox();
    auto* primary_label =
        new wxStaticText(lang_parent, wxID_ANY, to_wx(_("Primary recognition Language")));
    primary_ = new wxChoice(lang_parent, wxID_ANY);
    // Added in the order of languages_, so a selected position is also an index into it.
    // refill_secondary and options_from_controls rely on this.
    for (const auto& entry : languages_) primary_->Append(to_wx(entry.first));
    gui::label_control(primary_, primary_label);
    add_secondary_ =
        new wxCheckBox(lang_parent, wxID_ANY, to_wx(_("Add a secondary recognition language")));
    secondary_label_ =
        new wxStaticText(lang_parent, wxID_ANY, to_wx(_("Secondary recognition Language")));
    secondary_ = new wxChoice(lang_parent, wxID_ANY);
    gui::label_control(secondary_, secondary_label_);
    language_box->Add(primary_label, 0, wxALL, 5);
    language_box->Add(primary_, 0, wxEXPAND | wxALL, 5);
    language_box->Add(add_secondary_, 0, wxALL, 5);
    language_box->Add(secondary_label_, 0, wxALL, 5);
    language_box->Add(secondary_, 0, wxEXPAND | wxALL, 5);
    sizer->Add(language_box, 0, wxEXPAND | wxALL, 5);

    auto* image_box = new wxStaticBoxSizer(wxVERTICAL, pane, to_wx(_("Image")));
    wxWindow* image_parent = image_box->GetStaticBox();
    auto* zoom_label =
        new wxStaticText(image_parent, wxID_ANY, to_wx(_("Supplied Image resolution::")));
    zoom_ = new wxSlider(image_parent, wxID_ANY, kDefaultZoom, 0, 10);
    gui::label_control(zoom_, zoom_label);
    enhance_ = new wxCheckBox(image_parent, wxID_ANY, to_wx(_("Enable image enhancements")));
    image_box->Add(zoom_label, 0, wxALL, 5);
    image_box->Add(zoom_, 0, wxEXPAND | wxALL, 5);
    image_box->Add(enhance_, 0, wxALL, 5);
    sizer->Add(image_box, 0, wxEXPAND | wxALL, 5);

    std::vector<EngineOption> shown_options;
    for (auto& option : engine_->get_engine_options()) {
        // Unsupported options get no box, so their keys are also absent from the resulting
        // options.
        if (option.is_supported(*engine_)) shown_options.push_back(std::move(option));
    }
    if (!shown_options.empty()) {
        auto* engine_box =
            new wxStaticBoxSizer(wxVERTICAL, pane, to_wx(_("Engine Specific Options")));
        for (const auto& option : shown_options) {
            auto* box = new wxCheckBox(engine_box->GetStaticBox(), wxID_ANY,
                                       to_wx(i18n::translate(option.label)));
            bool value = option.default_value;
            // Stored values win key by key; an option the stored set does not mention keeps its
            // default.
            if (stored_options_) {
                auto it = stored_options_->engine_options.find(option.key);
                if (it != stored_options_->engine_options.end()) value = it->second;
            }
            box->SetValue(value);
            engine_box->Add(box, 0, wxALL, 5);
            option_boxes_.emplace_back(option.key, box);
        }
        sizer->Add(engine_box, 0, wxEXPAND | wxALL, 5);
    }

    // The filters have a panel of their own so that one Enable call switches them all.
    auto* panel = new wxPanel(pane);
    auto* filter_box = new wxStaticBoxSizer(wxVERTICAL, panel,
                                            to_wx(_("Available image pre-processing filters:")));
    for (PipelineClass klass : image_processing_pipelines()) {
        // A skipped filter has no box, so it is left out of the result even if the stored options
        // held it.
        if (klass->debug_only && !app.debug) continue;
        auto* box = new wxCheckBox(filter_box->GetStaticBox(), wxID_ANY,
                                   to_wx(i18n::translate(klass->label)));
        bool ticked = klass->default_enabled;
        // Unlike the engine options, the stored list replaces the defaults as a whole: a filter
        // missing from it is unticked even when enabled by default.
        if (stored_options_) {
            const auto& kept = stored_options_->image_processing_pipelines;
            ticked = std::find(kept.begin(), kept.end(), klass) != kept.end();
        }
        box->SetValue(ticked);
        filter_box->Add(box, 0, wxALL, 3);
        filter_boxes_.emplace_back(klass, box);
    }
    panel->SetSizer(filter_box);
    filter_panel_ = panel;
    sizer->Add(panel, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticLine(pane), 0, wxEXPAND | wxALL, 5);
    // With force_save_ the box is not created and keep_ stays null, which later code has to check.
    if (!force_save_) {
        keep_ = new wxCheckBox(pane, wxID_ANY,
                               to_wx(_("&Save these options until I close the current book")));
        sizer->Add(keep_, 0, wxALL, 5);
    }

    // Initial state: kept options, else the defaults.
    int primary = languages_.empty() ? wxNOT_FOUND : 0;
    if (stored_options_) {
        // Needs at least one stored language, which options returned by ShowModalForOptions have.
        // The first one is the primary.
        const LocaleInfo& kept = stored_options_->languages.front();
        // By the engine's code first, so that one of two codes of a locale comes back as itself.
        std::vector<LocaleInfo> listed;
        // Copied in the same order, so the position found is also the position in the choice. If
        // the language is no longer listed, the first entry stays selected.
        for (const auto& entry : languages_) listed.push_back(entry.second);
        if (auto found = find_language(listed, kept)) primary = static_cast<int>(*found);
        zoom_->SetValue(static_cast<int>(stored_options_->zoom_factor));
        enhance_->SetValue(stored_options_->_ipp_enabled);
        if (keep_) keep_->SetValue(stored_options_->store_options);
    } else {
        enhance_->SetValue(config::get_or<bool>("ocr", "enhance_images", true));
    }
    if (primary != wxNOT_FOUND) primary_->SetSelection(primary);
    // The secondary language starts switched off even with stored options, and can be switched on
    // only when is_multilingual_ is set.
    add_secondary_->SetValue(false);
    add_secondary_->Enable(is_multilingual_);
    secondary_label_->Enable(false);
    secondary_->Enable(false);
    // Called by hand, as setting values from code sends no events. The primary must be selected by
    // now, since the refill leaves it out.
    refill_secondary();
    update_filter_panel();

    add_secondary_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        const bool on = add_secondary_->GetValue();
        secondary_label_->Enable(on);
        secondary_->Enable(on);
        refill_secondary();
    });
    primary_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { refill_secondary(); });
    enhance_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { update_filter_panel(); });
}

void OCROptionsDialog::refill_secondary() {
    // Clearing also drops the earlier choice, so changing the primary language means picking the
    // secondary again.
    secondary_->Clear();
    const int selected = primary_->GetSelection();
    for (int i = 0; i < static_cast<int>(languages_.size()); ++i) {
        // Positions shift past the gap: with A, B, C and B as primary, C is at 1 here but at 2 in
        // languages_.
        if (i != selected) secondary_->Append(to_wx(languages_[static_cast<std::size_t>(i)].first));
    }
    secondary_->SetSelection(wxNOT_FOUND);
}

void OCROptionsDialog::update_filter_panel() { filter_panel_->Enable(enhance_->GetValue()); }

OcrOptions OCROptionsDialog::options_from_controls() const {
    OcrOptions options;
    const int primary = primary_->GetSelection();
    // Without a selection the list stays empty, and ShowModalForOptions then returns nothing.
    if (primary != wxNOT_FOUND)
        options.languages.push_back(languages_.at(static_cast<std::size_t>(primary)).second);
    if (add_secondary_->GetValue() && secondary_->GetSelection() != wxNOT_FOUND) {
        // Looked up by text because positions in this list differ from those in languages_.
        // Descriptions are unique, so at most one language is added, after the primary.
        const std::string chosen = gui::from_wx(secondary_->GetStringSelection());
        for (const auto& entry : languages_) {
            if (entry.first == chosen) options.languages.push_back(entry.second);
        }
    }
    const int zoom = zoom_->GetValue();
    // The slider runs from 0 to 10, and 0 means the same as 1, so the factor is never zero.
    options.zoom_factor = zoom == 0 ? 1 : zoom;
    options._ipp_enabled = enhance_->GetValue();
    // With enhancement off the filter list stays empty, whatever is ticked. Otherwise filters are
    // listed in the order of their boxes.
    if (options._ipp_enabled) {
        for (const auto& [klass, box] : filter_boxes_) {
            if (box->GetValue()) options.image_processing_pipelines.push_back(klass);
        }
    }
    options.store_options = force_save_ || (keep_ != nullptr && keep_->GetValue());
    // Every option shown is recorded, ticked or not, so that a stored "off" can override a default
    // of "on" the next time.
    for (const auto& [key, box] : option_boxes_) options.engine_options[key] = box->GetValue();
    return options;
}

std::optional<OcrOptions> OCROptionsDialog::ShowModalForOptions() {
    // The caller cannot tell a cancelled dialog from an OK without a language: both give nothing.
    if (ShowModal() != wxID_OK) return std::nullopt;
    auto options = options_from_controls();
    if (options.languages.empty()) return std::nullopt;
    return options;
}

}  // namespace lexivore::ocr
