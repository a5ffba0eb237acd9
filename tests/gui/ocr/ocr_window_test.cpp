// OCR in the main window: F4 on a rendered PDF page puts its text in the content view, and the
// options dialog's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/create_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/ocr/ocr_options_dialog.h"
#include "lexivore/ocr/ocr_panel.h"
#include "lexivore/ocr/ocr_service.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/reader/reader.h"
#include "unit/ocr/ocr_fixtures.h"

// The scan child is this test program: it runs the OCR tasks and sends their errors.
void register_ocr_child_tasks() {
    lexivore::ocr_engines::register_ocr_error_types();
    lexivore::ocr_engines::register_ocr_worker_tasks();
}

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;
using i18n::LocaleInfo;
using namespace lexivore::ocr;
using namespace lexivore::ocr_engines;

// A main window as the OCR flows meet it, with the answers its dialogs get: OK to the options
// dialog (after `adjust_options`) and to every message box, whose title and text are kept.
class OcrWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here leaves SetUp before the window exists; gtest passes over the test body but
        // still calls TearDown, which therefore has to cope with a null window.
        if (!TesseractOcrEngine::instance().check()) GTEST_SKIP() << "tesseract is not installed";
        use_fresh_settings_and_database("ocr");
        window = new BookViewerWindow(nullptr, "Lexivore");
    }
    void TearDown() override {
        if (window != nullptr) window->Destroy();
        // Destroy() on a top-level window only schedules its deletion; the pumped events carry it
        // out while the settings are still in place, before they are cleared.
        pump_events();
        config::set_conf(nullptr);
    }

    // Opens the PDF without a saved position or a recent entry; true once it is read.
    bool open_pdf(const std::filesystem::path& pdf) {
        auto uri = document::DocumentUri::from_filename(pdf.string());
        uri.view_args.save_last_position = false;
        uri.view_args.add_to_recents = false;
        window->load_document(document::create_document(uri));
        return pump_until([&] { return window->reader()->ready(); });
    }

    // The returned function holds a pointer to the fixture and writes to its counters and lists,
    // so it may be used only while the fixture lives. A dialog that is neither an options dialog
    // nor a message box gets wxID_NONE.
    std::function<int(wxDialog*)> answers() {
        return [this](wxDialog* dialog) {
            if (dynamic_cast<OCROptionsDialog*>(dialog) != nullptr) {
                ++options_dialogs;
                if (adjust_options) adjust_options(dialog);
                return static_cast<int>(wxID_OK);
            }
            if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
                box_titles.push_back(gui::from_wx(box->GetTitle()));
                box_messages.push_back(gui::from_wx(box->GetMessage()));
                return static_cast<int>(wxID_OK);
            }
            return static_cast<int>(wxID_NONE);
        };
    }

    BookViewerWindow* window = nullptr;
    // Left empty, the options dialog is accepted with the state it opens in.
    std::function<void(wxDialog*)> adjust_options;
    int options_dialogs = 0;
    // Titles and messages are pushed in pairs, so the same index in both lists belongs to the same
    // box.
    std::vector<std::string> box_titles;
    std::vector<std::string> box_messages;
};

TEST_F(OcrWindow, F4PutsTheRecognisedPageInTheContentView) {
    ASSERT_TRUE(open_pdf(write_text_pdf({kSampleLines})));
    OCRService service(window, window->reader());
    service.post_init();
    AnswerDialogs answer(answers());
    // Emptied so that the phrase awaited below must have been written by the scan and cannot be
    // left over from opening the PDF, which was made from the same lines.
    window->contentTextCtrl->SetValue("");
    service.flow().scan_current_page();
    ASSERT_TRUE(pump_until(
        [&] { return window->contentTextCtrl->GetValue().Contains("quick brown fox"); }, 60s))
        << gui::from_wx(window->contentTextCtrl->GetValue());
    EXPECT_EQ(options_dialogs, 1);
    EXPECT_TRUE(window->contentTextCtrl->HasFocus() || !window->IsShown());
    service.flow().on_unloaded();
    EXPECT_FALSE(service.flow().stored_options.has_value());
}

TEST_F(OcrWindow, ScanToTextFileCountsTheFailedPage) {
    // Page 2 is blank: straightening it cannot find its orientation, so it fails.
    ASSERT_TRUE(open_pdf(write_text_pdf({paragraph_lines(), {}, paragraph_lines()}, {}, 11)));
    const auto target = make_temp_dir("ocr-out") / "book.txt";
    std::string suggested;
    {
        OCRService service(window, window->reader());
        service.post_init();
        // The menu's commands are bound when the menu is made.
        const std::unique_ptr<wxMenu> menu(service.process_menubar(nullptr)->menu);
        // Takes the place of the file dialog: keeps the suggested name for a later check and
        // answers with a path in the temporary folder.
        service.choose_text_file = [&](const std::string& name) -> std::optional<std::string> {
            suggested = name;
            return target.string();
        };
        adjust_options = [](wxDialog* dialog) {
            // Sets one box each way: comparing the label gives true for Deskewing and false for
            // Binarization. Deskewing has to be on because it is the step that fails on the blank
            // page; without it the count of failed pages would not be tested.
            for (const char* label : {"Deskewing", "Binarization"}) {
                auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByLabel(label, dialog));
                if (box != nullptr) box->SetValue(std::string(label) == "Deskewing");
            }
        };
        AnswerDialogs answer(answers());
        wxCommandEvent command(wxEVT_MENU, scanToTextFile);
        window->ProcessWindowEvent(command);
        // The closing message box marks the end of the scan. The wait also guarantees that index 0
        // of box_messages exists when it is read below.
        ASSERT_TRUE(pump_until([&] { return !box_messages.empty(); }, 40s));
    }
    EXPECT_EQ(suggested.substr(suggested.size() - 4), ".txt");
    EXPECT_NE(box_messages[0].find("Recognized 2 of 3 pages; 1 could not be recognized."),
              std::string::npos)
        << box_messages[0];
    const std::string text = read_file(target);
    EXPECT_EQ(text.find("Page 1\n"), 0u);
    // The failed page leaves no heading, and the page after it keeps its own number: three pages
    // with the second failing give Page 1 and Page 3, not Page 1 and Page 2.
    EXPECT_EQ(text.find("Page 2\n"), std::string::npos);
    EXPECT_NE(text.find("Page 3\n"), std::string::npos);
}

TEST_F(OcrWindow, ImageToTextOpensAOneOffResultDocument) {
    const auto folder = make_temp_dir("ocr-image");
    const auto photo = write_file(
        folder / "notice.png", render_page(write_text_pdf({kSampleLines}), 0, 1.0).as_bytes("PNG"));
    // A correct PNG signature followed by junk: the leading bytes look like an image, so only an
    // attempt to decode the rest can show that it is none.
    const auto broken = write_file(folder / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    OCRService service(window, window->reader());
    service.post_init();
    const std::unique_ptr<wxMenu> menu(service.process_menubar(nullptr)->menu);
    AnswerDialogs answer(answers());
    // A file that is no image is refused before any dialog.
    service.choose_image_file = [&]() -> std::optional<std::string> { return broken.string(); };
    wxCommandEvent refused(wxEVT_MENU, service.image_to_text_id());
    window->ProcessWindowEvent(refused);
    // Checked without pumping events first: the handler has to refuse the file before it returns.
    EXPECT_EQ(box_titles, std::vector<std::string>{"Could not load image file"});
    EXPECT_EQ(options_dialogs, 0);

    service.choose_image_file = [&]() -> std::optional<std::string> { return photo.string(); };
    wxCommandEvent command(wxEVT_MENU, service.image_to_text_id());
    window->ProcessWindowEvent(command);
    // No document was opened in this test before, so the reader can become ready only through the
    // result document.
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }, 60s));
    const auto& document = window->reader()->document();
    EXPECT_EQ(document->uri().format, "ocr_image_recog");
    EXPECT_EQ(document->metadata().title, "Recognition Result: notice");
    EXPECT_FALSE(document->uri().view_args.should_add_to_recents());
    EXPECT_TRUE(document->uri().view_args.is_virtual_document());
    EXPECT_FALSE(document->uri().view_args.should_save_last_position());
    EXPECT_TRUE(window->contentTextCtrl->GetValue().Contains("quick brown fox"))
        << gui::from_wx(window->contentTextCtrl->GetValue());
    EXPECT_FALSE(service.flow().stored_options.has_value());
}

TEST(OcrOptionsDialogRules, InitialStateAndAnswers) {
    use_fresh_settings_and_database("ocr-dialog");
    // Both Chinese entries are listed, chi_sim first, so a match on the language alone could pick
    // it where chi_tra was kept.
    const std::vector<LocaleInfo> languages{
        LocaleInfo::from_three_letter_code("eng"), LocaleInfo::from_three_letter_code("chi_sim"),
        LocaleInfo::from_three_letter_code("chi_tra"), LocaleInfo::from_three_letter_code("ara")};
    const OcrEngineClass engine = &TesseractOcrEngine::instance();
    const auto dpi = pipeline_class<DPIProcessingPipeline>();
    const auto threshold = pipeline_class<ThresholdProcessingPipeline>();
    const auto deskew = pipeline_class<DeskewProcessingPipeline>();

    struct Case {
        const char* what;
        std::optional<OcrOptions> kept;
        bool force_save;
        std::string primary;  // given name answered
        double zoom;
        std::vector<PipelineClass> filters;
        bool store;
    };
    OcrOptions kept_chinese;
    kept_chinese.languages = {LocaleInfo::from_three_letter_code("chi_tra")};
    // Zero is no usable zoom: the table expects 1 for it, while the 4 kept by kept_plain comes
    // back unchanged.
    kept_chinese.zoom_factor = 0;
    kept_chinese._ipp_enabled = true;
    kept_chinese.image_processing_pipelines = {deskew};
    kept_chinese.store_options = true;
    // The copy still carries the deskew pipeline and the store flag. With _ipp_enabled turned off
    // the expected filter list is empty, which shows that the switch outweighs the kept pipelines.
    OcrOptions kept_plain = kept_chinese;
    // Made from the bare locale en, without a Tesseract code; the dialog has to match it to the
    // listed eng entry.
    kept_plain.languages = {LocaleInfo("en")};
    kept_plain._ipp_enabled = false;
    kept_plain.zoom_factor = 4;
    const std::vector<Case> cases{
        {"defaults", std::nullopt, false, "eng", 2, {dpi, threshold}, false},
        {"forced", std::nullopt, true, "eng", 2, {dpi, threshold}, true},
        {"kept code of a shared locale", kept_chinese, false, "chi_tra", 1, {deskew}, true},
        {"kept English without its code", kept_plain, false, "eng", 4, {}, true},
    };
    for (const auto& c : cases) {
        auto* dialog = new OCROptionsDialog(nullptr, "OCR Options", engine, c.kept, languages,
                                            c.force_save, true);
        const OcrOptions answer = dialog->options_from_controls();
        ASSERT_EQ(answer.languages.size(), 1u) << c.what;
        EXPECT_EQ(answer.languages[0].given_locale_name(), c.primary) << c.what;
        EXPECT_EQ(answer.zoom_factor, c.zoom) << c.what;
        EXPECT_EQ(answer.image_processing_pipelines, c.filters) << c.what;
        EXPECT_EQ(answer.store_options, c.store) << c.what;
        dialog->Destroy();
    }
    pump_events();
    config::set_conf(nullptr);
}

TEST(OcrSettingsPage, SecretsGoToTheStoreAndNeverToTheFile) {
    const auto store = make_temp_dir("ocr-store") / "credentials.json";
    ::setenv("LEXIVORE_TEST_CREDENTIAL_FILE", store.c_str(), 1);
    use_fresh_settings_and_database("ocr-panel");
    auto provider = config::conf();
    // The service is built without window or reader only to hand over its config spec, so that the
    // ocr section is known before a value is set in it.
    provider->merge_spec(
        config::ConfigSpec::parse(*OCRSettingsService(nullptr, nullptr).config_spec()));
    provider->set("ocr", "baidu_secret_key", config::Value(std::string("old-secret")));
    provider->save();
    const auto ini = provider->config_file();

    auto* frame = new wxFrame(nullptr, wxID_ANY, "settings");
    auto* panel = new OcrPanel(frame);
    panel->reconcile(gui::ReconciliationStrategies::load);
    ASSERT_TRUE(
        pump_until([&] { return panel->baidu_secret_key()->GetValue() == "old-secret"; }, 10s));
    EXPECT_TRUE(panel->baidu_secret_key()->HasFlag(wxTE_PASSWORD));
    // The old secret was set and saved through the provider and has come back into the field, yet
    // the ini file must not hold it.
    EXPECT_EQ(read_file(ini).find("old-secret"), std::string::npos);
    ASSERT_GE(panel->engines()->GetCount(), 1u);
    EXPECT_EQ(panel->engines()->GetString(0), "Tesseract OCR Engine");

    // ChangeValue() sets the text without sending a text event, so the save below has to read the
    // field itself.
    panel->vivo_password()->ChangeValue("pw-123");
    panel->reconcile(gui::ReconciliationStrategies::save);
    ASSERT_TRUE(
        pump_until([&] { return read_file(store).find("pw-123") != std::string::npos; }, 10s));
    // The store is written by now; the extra wait lets late writes to the ini file happen before
    // it is searched for secrets.
    pump_events(std::chrono::milliseconds(200));
    const std::string saved = read_file(ini);
    EXPECT_EQ(saved.find("pw-123"), std::string::npos);
    EXPECT_EQ(saved.find("old-secret"), std::string::npos);
    // Proves that the settings were written to this file, so the two absences above do not come
    // from an empty or untouched file.
    EXPECT_NE(saved.find("engine = tesseract_ocr"), std::string::npos) << saved;
    frame->Destroy();
    pump_events();
    config::set_conf(nullptr);
}

}  // namespace
}  // namespace lexivore::testing
