/*
 * Implements the two settings pages of reading aloud: reading behaviour, and the voice with its
 * engine, sliders and pauses. Both build their controls in the constructor and move values through
 * reconcile(), which loads them from the configuration or saves them to it, while has_changes()
 * compares the two. SpeechPanel serves the general settings as well as a single voice profile, in
 * which case it works on the profile editor's configuration. Choosing an engine refills the voice
 * list and reloads the controls. Saving restarts the running engine if the edited settings are the
 * ones in force.
 */
#include "lexivore/text_to_speech/speech_panels.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/text_to_speech/voice_profile_dialogs.h"

namespace lexivore::text_to_speech {

using gui::ReconciliationStrategies;
using gui::to_wx;
using speechdriver::EngineClass;

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("text_to_speech");
    return *logger;
}

// Configuration keys of the check boxes. The position pairs each key with its label in
// addControls(), so both arrays must keep the same order.
constexpr std::array<const char*, 6> kReadingChecks{"speak_page_number",
                                                    "notify_on_section_end",
                                                    "ask_to_switch_voice_to_current_book_language",
                                                    "highlight_spoken_text",
                                                    "select_spoken_text",
                                                    "enable_global_media_keys"};

// The position in these two arrays also indexes sliders_ and pauses_ and the label and maximum
// arrays in SpeechPanel::addControls(). A new key needs an entry at the same position in each of
// them.
constexpr std::array<const char*, 3> kSliderKeys{"rate", "pitch", "volume"};
constexpr std::array<const char*, 4> kPauseKeys{"sentence_pause", "paragraph_pause",
                                                "end_of_page_pause", "end_of_section_pause"};

// A value missing from the configuration reads as 0.
std::int64_t int_of(const config::ConfigProvider& config, const std::string& section,
                    const std::string& key) {
    return config::get_or<std::int64_t>(config, section, key, 0);
}

// Only names marked as translatable go through the catalogue; other engine names are shown exactly
// as they are.
std::string shown_name(const EngineClass& cls) {
    return cls.display_name_translatable ? _(cls.display_name) : cls.display_name;
}

}  // namespace

// ReadingPanel stores the radio box's selection as a plain number. Changing the order of the
// choices would therefore give a different meaning to numbers already saved; the same holds for
// StartReadingFrom below.
std::vector<ReadingMode> enum_members(std::type_identity<ReadingMode>) {
    return {ReadingMode::entire_book, ReadingMode::current_section, ReadingMode::current_page};
}
std::string enum_name(std::type_identity<ReadingMode>) { return "ReadingMode"; }
std::string display(ReadingMode mode) {
    switch (mode) {
        case ReadingMode::entire_book:
            return _("Read the entire book");
        case ReadingMode::current_section:
            return _("Read the current section");
        case ReadingMode::current_page:
            return _("Read the current page");
    }
    // Reached only by a number cast to ReadingMode that matches no enumerator.
    return {};
}

std::vector<StartReadingFrom> enum_members(std::type_identity<StartReadingFrom>) {
    return {StartReadingFrom::cursor_position, StartReadingFrom::beginning_of_page};
}
std::string enum_name(std::type_identity<StartReadingFrom>) { return "StartReadingFrom"; }
std::string display(StartReadingFrom start) {
    return start == StartReadingFrom::cursor_position ? _("Cursor position")
                                                      : _("Beginning of page");
}

// Finds the service through the main window, first by climbing the parents of `window`, then by
// climbing from the application's top window, for a dialog that is not a descendant of the main
// window. Gives nullptr when neither way finds it, or when the main window has no services yet, so
// callers must check.
TextToSpeechService* find_speech_service(wxWindow* window) {
    auto from = [](wxWindow* w) -> TextToSpeechService* {
        for (; w != nullptr; w = w->GetParent()) {
            if (auto* main = dynamic_cast<gui::book_viewer::BookViewerWindow*>(w)) {
                if (main->services() == nullptr) return nullptr;
                return main->services()->get_service_as<TextToSpeechService>(
                    TextToSpeechService::service_name);
            }
        }
        return nullptr;
    };
    if (auto* found = from(window)) return found;
    return wxTheApp != nullptr ? from(wxTheApp->GetTopWindow()) : nullptr;
}

// ---- Reading ----

ReadingPanel::ReadingPanel(wxWindow* parent, gui::PreferencesDialog* dialog,
                           std::shared_ptr<config::ConfigProvider> config_object)
    : SettingsPanel(parent, dialog, std::move(config_object)) {
    // Called here and not left to the base constructor, during which a virtual addControls() would
    // not yet reach this class.
    build();
}

void ReadingPanel::addControls(wxSizer* sizer) {
    wxStaticBoxSizer* options = make_static_box(to_wx(_("Reading Options")));
    reading_mode_ = new gui::EnumRadioBox<ReadingMode>(
        options->GetStaticBox(), wxID_ANY, to_wx(_("When Pressing Play:")), wxDefaultPosition,
        wxDefaultSize, 1, wxRA_SPECIFY_COLS);
    gui::set_accessible_name(reading_mode_, to_wx(_("When Pressing Play:")));
    options->Add(reading_mode_, 0, wxEXPAND | wxALL, 5);

    start_from_ = new gui::EnumRadioBox<StartReadingFrom>(
        this, wxID_ANY, to_wx(_("Start reading from:")), wxDefaultPosition, wxDefaultSize, 1,
        wxRA_SPECIFY_COLS);
    gui::set_accessible_name(start_from_, to_wx(_("Start reading from:")));
    sizer->Add(start_from_, 0, wxEXPAND | wxALL, 10);

    wxStaticBoxSizer* during = make_static_box(to_wx(_("During Reading Aloud")));
    const std::array<std::string, 6> labels{
        _("Speak page number"),
        _("Announce the end of sections"),
        _("Ask to switch to a voice that speaks the language of the current book"),
        _("Highlight spoken text"),
        _("Select spoken text"),
        _("Enable global media keys (Play/Pause, Next, Previous)"),
    };
    for (std::size_t i = 0; i < kReadingChecks.size(); ++i) {
        // The window name is derived from the configuration key. That is the link between the box
        // and its setting, as the base class loads and saves the check boxes without any list from
        // here.
        auto* box = new wxCheckBox(during->GetStaticBox(), wxID_ANY, to_wx(labels[i]),
                                   wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                   to_wx(control_name(kReadingChecks[i])));
        gui::set_accessible_name(box, to_wx(labels[i]));
        during->Add(box, 0, wxEXPAND | wxALL, 5);
    }
    auto* note = new wxStaticText(
        during->GetStaticBox(), wxID_ANY,
        to_wx(_("Note: Media key functionality can be unreliable when multiple media "
                "applications are running simultaneously, regardless of whether global "
                "mode is on or off.")));
    note->SetFont(note->GetFont().Smaller());
    during->Add(note, 0, wxEXPAND | wxLEFT, 15);
}

void ReadingPanel::reconcile(ReconciliationStrategies strategy) {
    if (strategy == ReconciliationStrategies::load) {
        reading_mode_->SetSelection(static_cast<int>(int_of(config(), "reading", "reading_mode")));
        start_from_->SetSelection(
            static_cast<int>(int_of(config(), "reading", "start_reading_from")));
    } else {
        // Both numbers must be in the configuration before the base class call below, which writes
        // the file.
        config().set("reading", "reading_mode", std::int64_t{reading_mode_->GetSelection()});
        config().set("reading", "start_reading_from", std::int64_t{start_from_->GetSelection()});
    }
    // The check boxes, and on save the file and "config/updated" (the media-key hook follows it).
    SettingsPanel::reconcile(strategy);
}

bool ReadingPanel::has_changes() const {
    return reading_mode_->GetSelection() != int_of(config(), "reading", "reading_mode") ||
           start_from_->GetSelection() != int_of(config(), "reading", "start_reading_from") ||
           SettingsPanel::has_changes();
}

// ---- Voice ----

namespace {

// Gives no editor for the general page. For a profile page the service is indispensable, as its
// configuration manager opens the profile, so its absence is an error here while the general page
// gets by without it.
std::optional<speechdriver::VoiceProfileEditor> editor_for(
    TextToSpeechService* service, const std::optional<std::string>& profile) {
    if (!profile) return std::nullopt;
    if (service == nullptr || service->config_manager() == nullptr)
        throw RuntimeError("A voice profile page needs the read-aloud service");
    return service->config_manager()->edit_voice_profile(*profile);
}

}  // namespace

// Delegates so that the editor exists before the base class is constructed, which needs the
// editor's configuration as an argument.
SpeechPanel::SpeechPanel(wxWindow* parent, std::optional<std::string> profile_name,
                         gui::PreferencesDialog* dialog)
    : SpeechPanel(parent, profile_name, dialog, find_speech_service(parent),
                  editor_for(find_speech_service(parent), profile_name)) {}

// The base class is initialised first, so it reads the configuration from `editor` before the
// member initialiser moves the editor away. The panel then keeps the editor for as long as it uses
// that configuration.
SpeechPanel::SpeechPanel(wxWindow* parent, std::optional<std::string> profile_name,
                         gui::PreferencesDialog* dialog, TextToSpeechService* service,
                         std::optional<speechdriver::VoiceProfileEditor> editor)
    : SettingsPanel(parent, dialog, editor ? editor->config() : nullptr),
      service_(service),
      profile_name_(std::move(profile_name)),
      editor_(std::move(editor)),
      engines_(TextToSpeechService::speech_engines()) {
    build();
    // Must follow build(), since it fills the controls created there. Without a name it takes the
    // configured engine and also does the first load of all values.
    configure_with_engine();
}

// Gives nullptr for a key that is not in kSliderKeys; pause_control() does the same for
// kPauseKeys.
wxSlider* SpeechPanel::slider(const std::string& key) const {
    for (std::size_t i = 0; i < kSliderKeys.size(); ++i)
        if (key == kSliderKeys[i]) return sliders_[i];
    return nullptr;
}

gui::EnhancedSpinCtrl* SpeechPanel::pause_control(const std::string& key) const {
    for (std::size_t i = 0; i < kPauseKeys.size(); ++i)
        if (key == kPauseKeys[i]) return pauses_[i];
    return nullptr;
}

void SpeechPanel::addControls(wxSizer*) {
    wxStaticBoxSizer* voice = make_static_box(to_wx(_("Voice")));
    wxWindow* box = voice->GetStaticBox();

    auto* engine_row = new wxBoxSizer(wxHORIZONTAL);
    auto* engine_label = new wxStaticText(box, wxID_ANY, to_wx(_("Speech Engine:")));
    engine_field_ = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY | wxTE_MULTILINE);
    gui::label_control(engine_field_, engine_label);
    change_button_ = new wxButton(box, wxID_ANY, to_wx(_("Change...")));
    gui::set_accessible_name(change_button_, gui::label_to_name(to_wx(_("Change..."))));
    change_button_->Bind(wxEVT_BUTTON, &SpeechPanel::OnChoosEngine, this);
    // With one engine or none there is nothing to change to.
    change_button_->Enable(engines_.size() > 1);
    engine_row->Add(engine_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    engine_row->Add(engine_field_, 1, wxEXPAND | wxALL, 5);
    engine_row->Add(change_button_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    voice->Add(engine_row, 0, wxEXPAND);

    // Everything that depends on a working engine sits on this inner panel, so
    // configure_with_engine() can disable it with one call while the engine row outside stays
    // usable.
    voice_panel_ = new wxPanel(box);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    voice_panel_->SetSizer(inner);
    auto* voice_label = new wxStaticText(voice_panel_, wxID_ANY, to_wx(_("Select Voice:")));
    voice_choice_ = new wxChoice(voice_panel_, wxID_ANY);
    gui::label_control(voice_choice_, voice_label);
    inner->Add(voice_label, 0, wxALL, 5);
    inner->Add(voice_choice_, 0, wxEXPAND | wxALL, 5);

    const std::array<std::string, 3> slider_labels{_("Speech Rate:"), _("Voice Pitch:"),
                                                   _("Speech Volume:")};
    for (std::size_t i = 0; i < kSliderKeys.size(); ++i) {
        auto* label = new wxStaticText(voice_panel_, wxID_ANY, to_wx(slider_labels[i]));
        auto* s =
            new wxSlider(voice_panel_, wxID_ANY, 50, 0, 100, wxDefaultPosition, wxDefaultSize,
                         wxSL_HORIZONTAL, wxDefaultValidator, to_wx(control_name(kSliderKeys[i])));
        s->SetPageSize(5);
        gui::label_control(s, label);
        inner->Add(label, 0, wxALL, 5);
        inner->Add(s, 0, wxEXPAND | wxALL, 5);
        sliders_[i] = s;
    }

    wxStaticBoxSizer* pauses = gui::make_sized_static_box(voice_panel_, to_wx(_("Pauses")));
    const std::array<std::string, 4> pause_labels{
        _("Additional Pause At Sentence End (Ms)"), _("Additional Pause At Paragraph End (Ms)"),
        _("End of Page Pause (ms)"), _("End of Section Pause (ms)")};
    // Upper limits in the order of kPauseKeys; sentence and paragraph pauses share one limit.
    const std::array<int, 4> maxima{
        speechdriver::PARAGRAPH_PAUSE_MAX, speechdriver::PARAGRAPH_PAUSE_MAX,
        speechdriver::END_OF_PAGE_PAUSE_MAX, speechdriver::END_OF_SECTION_PAUSE_MAX};
    for (std::size_t i = 0; i < kPauseKeys.size(); ++i) {
        wxWindow* pbox = pauses->GetStaticBox();
        auto* label = new wxStaticText(pbox, wxID_ANY, to_wx(pause_labels[i]));
        auto* spin = new gui::EnhancedSpinCtrl(pbox, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                               wxDefaultSize, wxSP_ARROW_KEYS, 0, maxima[i], 0,
                                               to_wx(control_name(kPauseKeys[i])));
        gui::label_control(spin, label);
        pauses->Add(label, 0, wxALL, 5);
        pauses->Add(spin, 0, wxEXPAND | wxALL, 5);
        pauses_[i] = spin;
    }
    voice->Add(voice_panel_, 1, wxEXPAND);
}

// The position shown for a slider whose stored value is -1, meaning that the engine's own default
// applies. Without an engine it is 50, the middle of the 0 to 100 range. Any key other than rate
// and pitch gets the volume default.
int SpeechPanel::shown_default(const std::string& key) const {
    if (engine_ == nullptr) return 50;
    if (key == "rate") return engine_->default_rate;
    if (key == "pitch") return engine_->default_pitch;
    return engine_->default_volume;
}

// Switches the page to an engine: picks its description, lists its voices, then reloads the
// controls. An empty name stands for the configured engine. Nothing is written to the
// configuration here; that waits until reconcile() saves.
void SpeechPanel::configure_with_engine(const std::string& engine_name) {
    // Choosing the engine already shown leaves the page alone, because the reload below would
    // discard slider and pause edits not yet saved.
    if (engine_ != nullptr && engine_->name == engine_name) return;
    const std::string configured = config::get_or<std::string>(config(), "speech", "engine", "");
    const std::string wanted = engine_name.empty() ? configured : engine_name;
    std::string field;
    try {
        engine_ = &speechdriver::get_engine(engines_, wanted);
        field = shown_name(*engine_);
    } catch (const LookupError&) {
        // Not on this machine (or the stored fall-back): the first engine that is, and say so.
        engine_ = engines_.empty() ? &speechdriver::DummySpeechEngine::engine_class_info()
                                   : engines_.front();
        field = i18n::fill_placeholders(
            _("{engine} (the configured engine {configured} is not available)"),
            fmt::arg("engine", shown_name(*engine_)), fmt::arg("configured", wanted));
    }
    // ChangeValue() sets the text without sending a text-changed event, unlike SetValue().
    engine_field_->ChangeValue(to_wx(field));
    voices_.clear();
    try {
        if (!engine_->create) throw RuntimeError("The engine cannot be created");
        // The instance exists only to list the voices and is closed at once; the engine that reads
        // aloud belongs to the service's controller.
        auto instance = engine_->create();
        voices_ = instance->get_voices();
        instance->close();
    } catch (const std::exception& e) {
        log().error(
            "Failed to instantiate engine '{}' to get voices. Voice list will be empty.\n{}",
            engine_->name, traceback_of(e));
        // Needed because the list may already be filled when close() throws.
        voices_.clear();
    }
    voice_choice_->Clear();
    // The choice holds the voices in the order of voices_, so a selection index can be used
    // directly in that vector.
    for (const auto& v : voices_) voice_choice_->Append(to_wx(v.display_name()));
    // Comes after the choice is filled, as the stored voice is selected by its position. It also
    // puts the sliders and pauses back to their stored values, with -1 now shown as the new
    // engine's default.
    reconcile(ReconciliationStrategies::load);
    // Without a real engine or without voices there is nothing to adjust, so the whole inner panel
    // is disabled.
    const bool usable =
        engine_ != &speechdriver::DummySpeechEngine::engine_class_info() && !voices_.empty();
    voice_panel_->Enable(usable);
}

void SpeechPanel::OnChoosEngine(wxCommandEvent&) {
    // Preselects the current engine. If that is the dummy engine, which may not be in the list,
    // the first entry stays selected.
    int index = 0;
    std::vector<wxString> names;
    for (std::size_t i = 0; i < engines_.size(); ++i) {
        names.push_back(to_wx(shown_name(*engines_[i])));
        if (engines_[i] == engine_) index = static_cast<int>(i);
    }
    SpeechEngineSelector selector(GetParent(), to_wx(_("Speech Engine")), names, index);
    if (selector.ShowModal() != wxID_OK) return;
    const int chosen = selector.selection();
    // Guards the index into engines_; a selector closed without a selection changes nothing.
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= engines_.size()) return;
    configure_with_engine(engines_[static_cast<std::size_t>(chosen)]->name);
}

// On load the controls take the stored values and the method returns early. On save the controls
// go to the configuration, that is written out, listeners are told, and last the running engine is
// refreshed from the new values.
void SpeechPanel::reconcile(ReconciliationStrategies strategy) {
    config::ConfigProvider& conf = config();
    if (strategy == ReconciliationStrategies::load) {
        const std::string voice = config::get_or<std::string>(conf, "speech", "voice", "");
        // A stored voice that this engine does not have, for example after switching engines,
        // falls back to the first voice. An empty list gives no selection.
        int selected = voices_.empty() ? wxNOT_FOUND : 0;
        for (std::size_t i = 0; i < voices_.size(); ++i)
            if (voices_[i].id == voice) selected = static_cast<int>(i);
        voice_choice_->SetSelection(selected);
        for (std::size_t i = 0; i < kSliderKeys.size(); ++i) {
            const auto stored = int_of(conf, "speech", kSliderKeys[i]);
            // A stored -1 with a default rate of 60 shows the slider at 60, and a stored 35 shows
            // 35. Saving writes the slider's position, so the -1 then becomes a plain 60.
            sliders_[i]->SetValue(stored == -1 ? shown_default(kSliderKeys[i])
                                               : static_cast<int>(stored));
        }
        for (std::size_t i = 0; i < kPauseKeys.size(); ++i)
            pauses_[i]->SetValue(static_cast<int>(int_of(conf, "speech", kPauseKeys[i])));
        return;
    }
    // This is the engine shown, which can be the substitute chosen when the configured one was not
    // available.
    conf.set("speech", "engine", engine_->name);
    const int selected = voice_choice_->GetSelection();
    // With no voice selected the stored voice is left as it is, so an engine that failed to list
    // its voices does not erase it.
    if (selected != wxNOT_FOUND && static_cast<std::size_t>(selected) < voices_.size())
        conf.set("speech", "voice", voices_[static_cast<std::size_t>(selected)].id);
    for (std::size_t i = 0; i < kSliderKeys.size(); ++i)
        conf.set("speech", kSliderKeys[i], std::int64_t{sliders_[i]->GetValue()});
    for (std::size_t i = 0; i < kPauseKeys.size(); ++i)
        conf.set("speech", kPauseKeys[i], std::int64_t{pauses_[i]->GetValue()});
    try {
        // A profile page's provider lives in memory only: the profile file is what is written.
        if (editor_) {
            editor_->commit();
        } else {
            conf.save();
        }
    } catch (const std::exception& error) {
        // A failed write is logged and not thrown on; the signal and the engine refresh below
        // still follow, with the values already set in memory.
        log_exception(log(), "Failed to save the speech settings", error);
    }
    signals::config_updated.send(this, signals::ConfigUpdated{"speech"});
    process_config_save();
}

// Compares the same values that saving would write. It can be true on an untouched page: when a
// substitute engine is shown, or when the stored voice is missing and the first one was selected
// instead.
bool SpeechPanel::has_changes() const {
    const config::ConfigProvider& conf = config();
    if (engine_->name != config::get_or<std::string>(conf, "speech", "engine", "")) return true;
    const int selected = voice_choice_->GetSelection();
    if (selected != wxNOT_FOUND && static_cast<std::size_t>(selected) < voices_.size() &&
        voices_[static_cast<std::size_t>(selected)].id !=
            config::get_or<std::string>(conf, "speech", "voice", ""))
        return true;
    for (std::size_t i = 0; i < kSliderKeys.size(); ++i) {
        const auto stored = int_of(conf, "speech", kSliderKeys[i]);
        // A stored -1 is compared through the default it is shown as. With a default of 50, a
        // slider at 50 is unchanged and one at 55 is a change.
        if (sliders_[i]->GetValue() != (stored == -1 ? shown_default(kSliderKeys[i]) : stored))
            return true;
    }
    for (std::size_t i = 0; i < kPauseKeys.size(); ++i)
        if (pauses_[i]->GetValue() != int_of(conf, "speech", kPauseKeys[i])) return true;
    return false;
}

// Applies saved settings to speech already set up. Without the service, its controller or a
// started engine there is nothing to refresh.
void SpeechPanel::process_config_save() {
    if (service_ == nullptr || service_->controller() == nullptr ||
        service_->controller()->engine() == nullptr)
        return;
    auto* manager = service_->config_manager();
    const auto active = manager->active_profile();
    // The page is in force when it edits what the engine uses now. With profile A active, that is
    // the page of A but not the page of B nor the general page; with no active profile, it is the
    // general page only.
    const bool in_force =
        active ? (profile_name_ && active->name() == *profile_name_) : !profile_name_;
    if (!in_force) return;
    if (active) {
        // The profile just written is the loaded copy; the active one must be that copy.
        const auto it = manager->profiles().find(active->name());
        // Must precede initialize_engine(), so that the engine starts with the values just saved
        // and not with those of the earlier copy.
        if (it != manager->profiles().end()) manager->set_active_profile(it->second);
    }
    service_->controller()->initialize_engine();
}

}  // namespace lexivore::text_to_speech
