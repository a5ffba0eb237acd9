// The Speech menu, toolbar, the Reading and Voice pages and the voice-profile dialogs in the main
// window, driven by the scripted "onecore" stand-in engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/paths.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/text_to_speech/speech_menu.h"
#include "lexivore/text_to_speech/speech_panels.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/text_to_speech/voice_profile_dialogs.h"
#include "support/reader_fakes.h"

namespace lexivore::text_to_speech {
namespace {

using namespace std::chrono_literals;
using gui::ReconciliationStrategies;
using gui::book_viewer::BookViewerWindow;
using speechdriver::FakeSpeechEngine;
using speechdriver::SynthState;
using S = StatefulSpeechMenuIds;
namespace fs = std::filesystem;

// Read once, when the engine list is first built. New profiles name eSpeak NG, whose stand-in
// answers at once without an audio device.
[[maybe_unused]] const bool kFakeEngines = [] {
    ::setenv("LEXIVORE_TEST_FAKE_ENGINES", "onecore,espeakng", 1);
    // The constant exists only for its initialiser's side effect: at namespace scope it runs ahead
    // of the test bodies, so the variable is set before a fixture can ask for the engine list.
    // Setting it in SetUp would depend on nobody having built the list earlier.
    return true;
}();

// Three paragraphs split by newlines. Each opens with a different word, so a test can find where
// one starts by searching for "Second".
constexpr char32_t kPage[] =
    U"First paragraph here.\nSecond paragraph here.\nThird paragraph here.";

// Builds a real main window with the speech service attached for each test and drives it through
// the service, the menu handlers and the dialogs. Profiles, engine scripts and logs outlive a
// single test, so SetUp puts them back to a known state.
class SpeechUi : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::use_fresh_settings_and_database("speech-ui");
        // A function-local static keeps a copy of the script as it was before the first test
        // changed it. The assignment below restores that copy each time; otherwise fail_on_create,
        // set by some tests, would still be on in the next one.
        static const speechdriver::FakeEngineScript initial =
            speechdriver::fake_engine_script("onecore");
        speechdriver::fake_engine_script("onecore") = initial;
        // With automatic playing off, an utterance stays queued until play_next() is called. Tests
        // can thus inspect the queue, or act while a page is held, without racing the speech.
        speechdriver::fake_engine_script("onecore").auto_play = false;
        speechdriver::take_fake_engine_log("onecore");
        std::error_code ec;
        // Profiles are files, so those written by an earlier test would show up in the list and
        // trip the duplicate-name check. The error_code overload reports a failure in ec instead
        // of throwing.
        fs::remove_all(config_path() / "voice_profiles", ec);
        window = new BookViewerWindow(nullptr, "Lexivore");
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        // The service must be registered before finalize_gui_creation() gets the handler, because
        // the speech menu and tools checked below are looked up in the finished window.
        services->register_service(service::service_class<TextToSpeechService>());
        window->finalize_gui_creation(*services);
        service = services->get_service_as<TextToSpeechService>("text_to_speech");
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        // That is why the bodies use service without checking it again.
        ASSERT_NE(service, nullptr);
        // After registration, which brings the speech sections into the configuration.
        config::conf()->set("speech", "engine", std::string("onecore"));
        config::conf()->set("reading", "ask_to_switch_voice_to_current_book_language", false);
    }
    void TearDown() override {
        // Destroy() only schedules a top-level window for deletion. The events pumped next let
        // that happen while the services still exist; the services go after it, and the
        // configuration last.
        window->Destroy();
        testing::pump_events(20ms);
        services.reset();
        config::set_conf(nullptr);
    }
    // Loads a one-page book and waits for the reader. An ASSERT in a helper leaves only the
    // helper, so after a failed load the calling test goes on and reports its own failures as
    // well.
    void open_book() {
        testing::FakeBookContent content;
        content.pages.push_back(testing::FakeBookPage{.text = kPage});
        window->load_document(testing::make_book(std::move(content)));
        ASSERT_TRUE(testing::pump_until([&] { return window->reader()->ready(); }));
        testing::pump_events(20ms);
    }
    // The service's engine (the Voice page makes short-lived ones of its own).
    FakeSpeechEngine* engine() const {
        // Gives null when the controller has no engine or one of another type, so tests assert on
        // it before use. Ask again after anything that can restart the engine instead of keeping
        // the pointer.
        return dynamic_cast<FakeSpeechEngine*>(service->controller()->engine());
    }
    speechdriver::TTSConfigManager& manager() const { return *service->config_manager(); }

    BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    TextToSpeechService* service = nullptr;
};

// What one state leaves enabled: play, pauseToggle, stop, rewind, fastforward.
struct Enabled {
    // The order matters: the rows below fill this struct with bare brace lists, so {true, false,
    // false, false, false} means that only play is enabled.
    bool play, pause, stop, rewind, forward;
};

// Checks the five commands in the menu and, where present, in the toolbar. The row text and the id
// go into each message, since one test calls this for several states.
void expect_enabled(BookViewerWindow* window, const Enabled& want, const std::string& row) {
    const std::pair<int, bool> ids[] = {{S::play, want.play},
                                        {S::pauseToggle, want.pause},
                                        {S::stop, want.stop},
                                        {S::rewind, want.rewind},
                                        {S::fastforward, want.forward}};
    for (const auto& [id, enabled] : ids) {
        EXPECT_EQ(window->GetMenuBar()->IsEnabled(id), enabled) << row << " menu " << id;
        // An id with no tool is passed over, so a tool missing from the toolbar does not fail
        // here. Its presence has to be asserted separately, as the menu test does.
        if (window->toolbar->FindById(id) != nullptr) {
            EXPECT_EQ(window->toolbar->GetToolEnabled(id), enabled) << row << " tool " << id;
        }
    }
}

// Checks the menu's fixed content first, then how its enabled items change from no document, to a
// loaded one, to each engine state.
TEST_F(SpeechUi, MenuItemsAndTheirStatesFollowTheEngine) {
    wxMenuBar* bar = window->GetMenuBar();
    const int menu_index = bar->FindMenu("Speech");
    ASSERT_NE(menu_index, wxNOT_FOUND);
    // FindMenu() ignores the mnemonic marker, so the exact label with its "&" needs a check of its
    // own.
    EXPECT_EQ(bar->GetMenuLabel(menu_index), "S&peech");
    const std::vector<std::pair<int, std::string>> items{
        {S::play, "&Play\tF5"},
        {S::pauseToggle, "Pa&use/Resume\tF6"},
        {S::stop, "&Stop\tF7"},
        {S::rewind, "&Rewind\tAlt-LeftArrow"},
        {S::fastforward, "&Fast Forward\tAlt-RightArrow"},
        {StatelessSpeechMenuIds::voiceProfiles, "&Voice Profiles\tCtrl-Shift-V"},
        {StatelessSpeechMenuIds::deactivateActiveVoiceProfile, "&Deactivate Active Voice Profile"}};
    wxMenu* menu = bar->GetMenu(menu_index);
    // The count is fatal because the loop fetches items by position. Separators count as items
    // too, so equality also shows that the menu has none.
    ASSERT_EQ(menu->GetMenuItemCount(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), items[i].first);
        // The toolkit keeps no accelerator it cannot parse ("LeftArrow"): Alt+arrows are key-up
        // work.
        const std::string label = gui::from_wx(item->GetItemLabel());
        // Only as much of the expected text is compared as the toolkit kept: for "&Rewind" the
        // first 7 characters of "&Rewind\tAlt-LeftArrow". An empty label would match anything,
        // hence the next check.
        EXPECT_EQ(label, items[i].second.substr(0, label.size()));
        EXPECT_FALSE(label.empty());
    }
    EXPECT_EQ(gui::from_wx(menu->GetHelpString(S::play)), "Start reading aloud");
    EXPECT_FALSE(menu->IsEnabled(StatelessSpeechMenuIds::deactivateActiveVoiceProfile));
    for (int id : {S::rewind, S::playToggle, S::fastforward, StatelessSpeechMenuIds::voiceProfiles})
        EXPECT_NE(window->toolbar->FindById(id), nullptr) << id;
    EXPECT_EQ(SPEECH_KEYBOARD_SHORTCUTS().at(StatelessSpeechMenuIds::voiceProfiles),
              "Ctrl-Shift-V");

    expect_enabled(window, {false, false, false, false, false}, "no document");
    open_book();
    expect_enabled(window, {true, false, false, false, false}, "loaded");
    const struct {
        SynthState state;
        Enabled want;
        const char* row;
    } rows[] = {
        {SynthState::busy, {false, true, true, true, true}, "busy"},
        {SynthState::paused, {true, true, true, false, false}, "paused"},
        {SynthState::ready, {true, false, false, false, false}, "ready"},
    };
    for (const auto& r : rows) {
        // The state is handed straight to the service's handler, so each row is tested without
        // having to bring an engine into that state.
        service->on_engine_state_changed(r.state);
        expect_enabled(window, r.want, r.row);
    }
    // The engine's own reports arrive the same way: its busy state reaches the menu.
    service->play_or_resume();
    ASSERT_NE(engine(), nullptr);
    engine()->play_next();
    // The report may come through the event queue, so the menu is polled while events are pumped
    // instead of being read once.
    EXPECT_TRUE(testing::pump_until([&] { return window->GetMenuBar()->IsEnabled(S::play); }));
}

TEST_F(SpeechUi, AltRightSkipsAParagraphAndCtrlAltRightDoesNothing) {
    open_book();
    service->play_or_resume();  // the engine holds the page without speaking it
    ASSERT_NE(engine(), nullptr);
    // From a caret at 0, a handler that does nothing leaves 0 and a skip of one paragraph gives
    // 22, so the two outcomes cannot be confused.
    window->set_insertion_point(0);
    // Builds the key release by hand and calls the menu's handler directly. No window focus or
    // native key input is needed, and the caret can be read as soon as the call returns.
    auto key_up = [&](bool ctrl) {
        wxKeyEvent event(wxEVT_KEY_UP);
        event.m_keyCode = WXK_RIGHT;
        event.m_altDown = true;
        event.m_controlDown = ctrl;
        event.SetEventObject(window->contentTextCtrl);
        service->speech_menu()->onKeyUp(event);
        // Not consumed: the content view's own handlers still see the release.
        EXPECT_TRUE(event.GetSkipped());
    };
    // The combination with Ctrl goes first, while the caret is still at 0; after a real skip, an
    // unchanged position would have to be compared with 22.
    key_up(true);
    EXPECT_EQ(window->get_insertion_point(), 0u);
    key_up(false);
    // Offsets count code points. "First paragraph here." has 21 of them and the newline is one
    // more, so the second paragraph starts at 22.
    const std::size_t second = std::u32string_view(kPage).find(U"Second");
    EXPECT_EQ(window->get_insertion_point(), second);
}

TEST_F(SpeechUi, ReadingPageLoadsAndSavesAndSendsConfigUpdated) {
    auto conf = config::conf();
    conf->set("reading", "reading_mode", std::int64_t{2});
    conf->set("reading", "start_reading_from", std::int64_t{1});
    conf->set("reading", "speak_page_number", true);
    auto* page = new ReadingPanel(window);
    // Called without a strategy, reconcile() fills the controls from the configuration; with save
    // it goes the other way.
    page->reconcile();
    EXPECT_EQ(page->reading_mode()->GetSelection(), 2);
    EXPECT_EQ(page->start_reading_from()->GetSelection(), 1);
    // Controls are found by window name, made of the section and the key joined by a dot. The
    // search is limited to this page, and the cast gives null if the control is absent or of
    // another type.
    auto* check =
        dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("reading.speak_page_number", page));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->GetValue());
    EXPECT_EQ(wxWindow::FindWindowByName("reading.enable_global_media_keys", page) != nullptr,
              true);
    EXPECT_FALSE(page->has_changes());

    std::vector<std::string> sections;
    // Connected only after the page has loaded, so the list holds what is sent from the edits and
    // the save onwards.
    auto connection = signals::config_updated.connect(
        [&](const signals::ConfigUpdated& p) { sections.push_back(p.section); });
    // Setting a wx control from code sends no change event, so has_changes() has to notice these
    // edits without one.
    page->reading_mode()->SetSelection(1);
    check->SetValue(false);
    EXPECT_TRUE(page->has_changes());
    page->reconcile(ReconciliationStrategies::save);
    EXPECT_EQ(conf->get<std::int64_t>("reading", "reading_mode"), 1);
    EXPECT_FALSE(conf->get<bool>("reading", "speak_page_number"));
    // The whole list is compared: two changed values in one save must give a single signal for the
    // section, not one per key.
    EXPECT_EQ(sections, std::vector<std::string>{"reading"});
    page->Destroy();
}

// Stored values must reach the controls, and a stored -1 must appear as the engine's default. The
// second half goes through the engine chooser twice, first cancelling and then accepting.
TEST_F(SpeechUi, VoicePageShowsEngineDefaultsAndSavesThem) {
    auto conf = config::conf();
    conf->set("speech", "voice", std::string("fake-fr"));
    conf->set("speech", "rate", std::int64_t{-1});
    conf->set("speech", "pitch", std::int64_t{60});
    conf->set("speech", "end_of_section_pause", std::int64_t{8000});
    auto* page = new SpeechPanel(window);
    EXPECT_EQ(page->engine()->name, "onecore");
    EXPECT_EQ(gui::from_wx(page->engine_field()->GetValue()), "One-core Synthesizer");
    EXPECT_EQ(page->change_button()->IsEnabled(), TextToSpeechService::speech_engines().size() > 1);
    ASSERT_EQ(page->voices().size(), 2u);
    // The choice shows the voices in the order of voices(), so its selected index leads back to
    // the voice's id.
    EXPECT_EQ(page->voices()[static_cast<std::size_t>(page->voice_choice()->GetSelection())].id,
              "fake-fr");
    EXPECT_EQ(page->slider("rate")->GetValue(), 20);  // the engine's default for a stored -1
    EXPECT_EQ(page->slider("pitch")->GetValue(), 60);
    EXPECT_EQ(page->pause_control("end_of_section_pause")->GetValue(), 8000);
    EXPECT_EQ(page->pause_control("end_of_section_pause")->GetMax(),
              speechdriver::END_OF_SECTION_PAUSE_MAX);
    // Sentence pauses share the upper limit of paragraph pauses, while the end of a section has a
    // limit of its own.
    EXPECT_EQ(page->pause_control("sentence_pause")->GetMax(), speechdriver::PARAGRAPH_PAUSE_MAX);
    EXPECT_TRUE(page->voice_panel()->IsEnabled());
    // Showing 20 for a stored -1 does not count as an edit. Saving still writes what the slider
    // shows, so the -1 becomes 20 in the configuration below.
    EXPECT_FALSE(page->has_changes());
    page->reconcile(ReconciliationStrategies::save);
    EXPECT_EQ(conf->get<std::int64_t>("speech", "rate"), 20);
    EXPECT_EQ(conf->get<std::string>("speech", "voice"), "fake-fr");
    EXPECT_EQ(conf->get<std::string>("speech", "engine"), "onecore");

    // "Change...": the chooser preselects the shown engine; Cancel keeps it, OK shows the choice.
    const auto& engines = TextToSpeechService::speech_engines();
    ASSERT_GT(engines.size(), 1u);
    int preselected = -1;
    int answer = wxID_CANCEL;
    // Both locals are captured by reference: preselected carries the observation out, and changing
    // answer between the two clicks turns Cancel into OK. Dialogs of other types get wxID_NONE.
    testing::AnswerDialogs chooser([&](wxDialog* d) -> int {
        auto* selector = dynamic_cast<SpeechEngineSelector*>(d);
        if (selector == nullptr) return wxID_NONE;
        EXPECT_EQ(gui::from_wx(selector->GetTitle()), "Speech Engine");
        preselected = selector->choice()->GetSelection();
        selector->choice()->SetSelection(1);
        return answer;
    });
    wxCommandEvent click(wxEVT_BUTTON);
    page->OnChoosEngine(click);
    // "onecore" is the first engine in the list. The hook then picked entry 1, yet after Cancel
    // the page must still show the first.
    EXPECT_EQ(preselected, 0);
    EXPECT_EQ(page->engine()->name, "onecore");
    answer = wxID_OK;
    // The save above stored 20. Without putting -1 back, the page would have an explicit rate to
    // show and the new engine's default could not be seen.
    conf->set("speech", "rate", std::int64_t{-1});
    page->OnChoosEngine(click);
    EXPECT_EQ(page->engine(), engines[1]);
    EXPECT_EQ(page->slider("rate")->GetValue(), engines[1]->default_rate);
    page->Destroy();
}

// Covers two different failures: a configured engine that is not in the list, where the page falls
// back to another, and a listed engine that cannot be created, where the page stays but its voice
// controls are disabled.
TEST_F(SpeechUi, VoicePageWithoutItsEngineOrWithAnEngineThatFails) {
    config::conf()->set("speech", "engine", std::string("dummy"));
    auto* page = new SpeechPanel(window);
    // The first available engine, and the field says the configured one is missing.
    EXPECT_EQ(page->engine(), TextToSpeechService::speech_engines().front());
    EXPECT_TRUE(page->engine_field()->GetValue().Contains("dummy"));
    page->Destroy();

    config::conf()->set("speech", "engine", std::string("onecore"));
    // Must be set before the panel is built, because the panel creates an engine to ask for its
    // voices. The next SetUp restores the script.
    speechdriver::fake_engine_script("onecore").fail_on_create = true;
    page = new SpeechPanel(window);
    EXPECT_TRUE(page->voices().empty());
    EXPECT_EQ(page->voice_choice()->GetCount(), 0u);
    EXPECT_FALSE(page->voice_panel()->IsEnabled());
    page->Destroy();
}

// The same panel type serves the preferences and the profile editor. Saving in the preferences
// must not disturb the engine while a profile is active, whereas submitting the active profile's
// editor must reach it at once.
TEST_F(SpeechUi, ThePreferencesPageLeavesAnActiveProfileInForceAndItsEditorDoesNot) {
    open_book();
    auto profile = manager().create_voice_profile("Slow");
    profile->set("rate", std::int64_t{30});
    // The value is written before the refresh, because refreshing loads the profiles from disk
    // again.
    profile->write();
    manager().refresh_voice_profiles();
    VoiceProfileDialog dialog(window, "Voice Profiles", *service);
    dialog.activate_profile("Slow");
    ASSERT_NE(engine(), nullptr);
    EXPECT_EQ(engine()->rate(), 30);
    EXPECT_TRUE(
        service->speech_menu()->IsEnabled(StatelessSpeechMenuIds::deactivateActiveVoiceProfile));

    engine()->set_rate(5);  // a re-initialisation would put the profile's value back
    auto* page = new SpeechPanel(window);
    // Three different rates tell the outcomes apart: 90 belongs in the configuration, 30 would
    // return if the profile were applied again, and 5 remains only if the engine was left alone.
    page->slider("rate")->SetValue(90);
    page->reconcile(ReconciliationStrategies::save);
    EXPECT_EQ(config::conf()->get<std::int64_t>("speech", "rate"), 90);
    EXPECT_EQ(engine()->rate(), 5);
    page->Destroy();

    {
        VoiceProfileEditorDialog editor(&dialog, "Slow");
        EXPECT_EQ(gui::from_wx(editor.GetTitle()), "Voice Profile: Slow");
        EXPECT_EQ(editor.panel()->slider("rate")->GetValue(), 30);
        editor.panel()->slider("rate")->SetValue(40);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        // The handler is called directly, so the editor never runs as a modal dialog and needs no
        // answer hook.
        editor.onSubmit(ok);
    }
    EXPECT_EQ(engine()->rate(), 40);
    manager().refresh_voice_profiles();
    // Since the profiles were just refreshed, 40 here shows that the editor wrote its file. The
    // last check makes sure that the edit did not leak into the general speech settings, which
    // keep 90.
    EXPECT_EQ(manager().profiles().at("Slow")->get("rate"), config::Value(std::int64_t{40}));
    EXPECT_EQ(config::conf()->get<std::int64_t>("speech", "rate"), 90);
}

TEST(ProfileNames, AreTitleCasedByUnicodeRules) {
    // A letter after anything that is not a letter starts a word, so the apostrophe gives "Jim'S"
    // and the digit "X2Y". Other letters are lowered, as in "ÉLAN" to "Élan", and blanks are not
    // trimmed.
    const std::pair<std::string, std::string> cases[] = {
        {"my reading voice", "My Reading Voice"},
        {"jim's voice", "Jim'S Voice"},
        {"élan", "Élan"},
        {"ÉLAN x2y", "Élan X2Y"},
        {"a/../b", "A/../B"},
        {"   ", "   "},
    };
    for (const auto& [typed, wanted] : cases) {
        EXPECT_EQ(title_case_profile_name(typed), wanted) << typed;
    }
}

// Answers the dialogs the manager shows and records the message boxes.
struct ProfileAnswers {
    std::vector<std::string> names;  // typed into "New Voice Profile", in turn
    std::vector<std::string> boxes;  // "title|message" of each message box
    int message_answer = wxID_YES;
    int editors = 0;
    // Declared last because the lambda uses the other members through this: they are initialised
    // before the hook and outlive it. Its scope decides which dialogs are answered, so tests put
    // it in a block.
    testing::AnswerDialogs hook{[this](wxDialog* d) -> int {
        if (auto* ask = dynamic_cast<wxTextEntryDialog*>(d)) {
            // Running out of names cancels, which ends the asking again after a duplicate. Each
            // name is removed once used, so the repeated question gets the next one.
            if (names.empty()) return wxID_CANCEL;
            ask->SetValue(gui::to_wx(names.front()));
            names.erase(names.begin());
            return wxID_OK;
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(d)) {
            boxes.push_back(gui::from_wx(box->GetTitle()) + "|" + gui::from_wx(box->GetMessage()));
            return message_answer;
        }
        // The editor is counted and cancelled. A new profile exists by then and keeps its initial
        // values.
        if (dynamic_cast<VoiceProfileEditorDialog*>(d) != nullptr) {
            ++editors;
            return wxID_CANCEL;
        }
        return wxID_NONE;
    }};
};

std::vector<std::string> labels(wxChoice* list) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(gui::from_wx(list->GetString(i)));
    return out;
}

// Walks one manager dialog through its commands in sequence, and each block relies on the profiles
// and the selection left by the one before.
TEST_F(SpeechUi, TheProfileManagerCreatesActivatesEditsAndRemoves) {
    VoiceProfileDialog dialog(window, "Voice Profiles", *service);
    const auto built_in = labels(dialog.profile_list());
    ASSERT_FALSE(built_in.empty());
    const std::size_t count = built_in.size();
    wxCommandEvent click(wxEVT_BUTTON);
    {
        ProfileAnswers answers;
        const std::string long_name(10000, 'z');
        // Three clicks use four names: the second click takes "JIM'S VOICE", which becomes the
        // existing "Jim'S Voice", and then "other name". Two profiles are made, so two editors
        // open and one error box appears.
        answers.names = {"jim's voice", "JIM'S VOICE", "other name", "   "};
        dialog.onNew(click);  // created
        dialog.onNew(click);  // the same after title-casing: error, then asked again
        dialog.onNew(click);  // blank: nothing
        EXPECT_EQ(answers.editors, 2);
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(
            answers.boxes[0],
            "Error|A voice profile with the same name already exists. Please select another name.");
        // Neither name would do as a file name: one is far too long for usual file systems, the
        // other contains path separators. Both must still work as profile names.
        answers.names = {long_name, "a/../b"};
        dialog.onNew(click);
        dialog.onNew(click);
        // Every file sits in the folder under its UUID name.
        for (const auto& [name, profile] : manager().profiles()) {
            EXPECT_EQ(profile->file().parent_path(), manager().profiles_folder()) << name.size();
        }
        EXPECT_TRUE(manager().profiles().contains("Z" + std::string(9999, 'z')));
    }
    // Four were added to the initial list: "Jim'S Voice", "Other Name", the long one and "A/../B".
    EXPECT_EQ(dialog.profile_list()->GetCount(), count + 4);
    EXPECT_TRUE(manager().profiles().contains("Jim'S Voice"));
    EXPECT_TRUE(manager().profiles().contains("Other Name"));
    EXPECT_TRUE(manager().profiles().contains("A/../B"));

    dialog.profile_list()->SetSelection(dialog.profile_list()->FindString("Jim'S Voice"));
    dialog.onActivate(click);
    ASSERT_NE(manager().active_profile(), nullptr);
    EXPECT_EQ(manager().active_profile()->name(), "Jim'S Voice");
    // The refresh rebuilds the labels and keeps the selection, although the selected entry's text
    // has gained " (active)". Code that reads labels has to allow for that suffix.
    dialog.refresh_profile_list();
    EXPECT_EQ(gui::from_wx(dialog.profile_list()->GetStringSelection()), "Jim'S Voice (active)");

    {
        // A new object starts with no recorded boxes and no editors, so the counts below belong to
        // this block alone.
        ProfileAnswers answers;
        dialog.onEdit(click);
        EXPECT_EQ(answers.editors, 1);
        dialog.onRemove(click);  // the active one
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(
            answers.boxes[0],
            "Cannot Remove Profile|Voice profile Jim'S Voice is the active profile.\nPlease "
            "deactivate it "
            "first by clicking 'Deactivate Active Voice Profile` menu item from the speech menu.");
        EXPECT_TRUE(manager().profiles().contains("Jim'S Voice"));

        dialog.profile_list()->SetSelection(dialog.profile_list()->FindString("Other Name"));
        answers.message_answer = wxID_NO;
        dialog.onRemove(click);
        EXPECT_TRUE(manager().profiles().contains("Other Name"));
        dialog.profile_list()->SetSelection(dialog.profile_list()->FindString("Other Name"));
        answers.message_answer = wxID_YES;
        dialog.onRemove(click);
        // One refusal for the active profile, one question answered No and one answered Yes, so
        // index 2 is the confirmation that led to the removal.
        ASSERT_EQ(answers.boxes.size(), 3u);
        EXPECT_EQ(answers.boxes[2],
                  "Remove Voice Profile?|Are you sure you want to remove voice profile Other "
                  "Name?\nThis cannot be undone.");
        EXPECT_FALSE(manager().profiles().contains("Other Name"));
    }

    // A file removed behind the dialog: the refresh shows the disk.
    fs::remove(manager().profiles().at("A/../B")->file());
    dialog.refresh_profile_list();
    EXPECT_EQ(dialog.profile_list()->FindString("A/../B"), wxNOT_FOUND);

    // Nothing selected: every command only rings the bell.
    dialog.profile_list()->SetSelection(wxNOT_FOUND);
    EXPECT_EQ(dialog.selected_profile(), std::nullopt);
    const auto before = manager().profiles().size();
    // No answer hook is in place here, so a command that opened a dialog would have nothing to
    // close it.
    dialog.onActivate(click);
    dialog.onEdit(click);
    dialog.onRemove(click);
    EXPECT_EQ(manager().profiles().size(), before);
    EXPECT_EQ(manager().active_profile()->name(), "Jim'S Voice");
}

TEST_F(SpeechUi, DeactivationReadsFromTheCaretAndCopesWithNoEngine) {
    open_book();
    manager().create_voice_profile("Fast");
    VoiceProfileDialog dialog(window, "Voice Profiles", *service);
    dialog.activate_profile("Fast");
    ASSERT_NE(engine(), nullptr);
    // Discards what activation may have logged, so that the first entry read below comes from the
    // reading that deactivation starts.
    speechdriver::take_fake_engine_log("onecore");
    window->set_insertion_point(std::u32string_view(kPage).find(U"Second"));
    service->deactivate_voice_profile();
    EXPECT_EQ(manager().active_profile(), nullptr);
    EXPECT_FALSE(
        service->speech_menu()->IsEnabled(StatelessSpeechMenuIds::deactivateActiveVoiceProfile));
    ASSERT_NE(engine(), nullptr);
    // Deactivation alone queues the reading. It is still held, so exactly one utterance waits
    // until play_next() speaks it.
    ASSERT_EQ(engine()->queued(), 1u);
    engine()->play_next();
    const auto spoken = speechdriver::take_fake_engine_log("onecore");
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(spoken.front().find("First paragraph"), std::string::npos);
    EXPECT_NE(spoken.front().find("Second paragraph"), std::string::npos);

    // The engine is gone and cannot start again: no reading, no crash.
    service->close();
    speechdriver::fake_engine_script("onecore").fail_on_create = true;
    // With the engine closed and its creation set to fail, a profile can still become active,
    // which gives the deactivation below something to undo.
    dialog.activate_profile("Fast");
    testing::AnswerDialogs ok([](wxDialog*) { return static_cast<int>(wxID_OK); });
    service->deactivate_voice_profile();
    // Gives events already posted a chance to run before the log is checked, so late speech would
    // be noticed too.
    testing::pump_events(20ms);
    EXPECT_EQ(manager().active_profile(), nullptr);
    EXPECT_TRUE(speechdriver::take_fake_engine_log("onecore").empty());
}

}  // namespace
}  // namespace lexivore::text_to_speech
