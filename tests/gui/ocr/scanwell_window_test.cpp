// The Windows OCR engine chosen in the settings, on its stand-in module, and the end of the
// program while a recognition is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <wx/msgdlg.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/create_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/ocr/ocr_options_dialog.h"
#include "lexivore/ocr/ocr_service.h"
#include "lexivore/reader/reader.h"
#include "unit/ocr/ocr_fixtures.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;
using namespace lexivore::ocr;
using namespace lexivore::ocr_engines;

// The engine lists of this program (and of its scan children) are made once, with the Windows
// engine's stand-in among them.
const bool kScanwellFaked = [] {
    ::setenv("LEXIVORE_TEST_FAKE_ENGINES", "scanwell", 1);
    // The value itself is only a token: initialising it runs the setenv above, and the first test
    // asserts on it. The variable has to be in the environment before the engine lists are first
    // asked for, and child processes inherit it.
    return true;
}();

// An absent value removes the variable instead of setting it to an empty string, so a setting from
// the previous case cannot leak into the next.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Returns before the document is read, so callers wait for ready(). The caller also owns the
// window and ends it with Destroy().
BookViewerWindow* window_with_pdf() {
    auto uri = document::DocumentUri::from_filename(write_text_pdf({kSampleLines}).string());
    uri.view_args.save_last_position = false;
    uri.view_args.add_to_recents = false;
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->load_document(document::create_document(uri));
    return window;
}

TEST(ScanwellWindow, F4WithTheWindowsEngineChosen) {
    ASSERT_TRUE(kScanwellFaked);
    use_fresh_settings_and_database("scanwell");
    auto provider = config::conf();
    provider->merge_spec(
        config::ConfigSpec::parse(*OCRSettingsService(nullptr, nullptr).config_spec()));
    provider->set("ocr", "engine", config::Value(std::string("scanwell")));
    auto* window = window_with_pdf();
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    {
        OCRService service(window, window->reader());
        service.post_init();
        std::vector<std::string> titles;
        AnswerDialogs answers([&](wxDialog* dialog) {
            if (dynamic_cast<OCROptionsDialog*>(dialog) != nullptr)
                return static_cast<int>(wxID_OK);
            if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
                titles.push_back(gui::from_wx(box->GetTitle()));
                return static_cast<int>(wxID_OK);
            }
            return static_cast<int>(wxID_NONE);
        });
        // All cases share one window and one service, so each round also shows that a failure
        // leaves the flow usable for the next scan. An empty title means that no box is expected.
        const struct {
            const char* what;
            std::optional<std::string> languages;
            std::optional<std::string> fail;
            std::string title;    // of the message box, when one comes
            std::string content;  // the content view's text, when it changes
        } cases[] = {
            {"no language installed", std::nullopt, std::nullopt, "No Languages for OCR", ""},
            {"the recogniser fails", "de-DE,en-US", "recognize", "Error", ""},
            // The user-interface language leads the list, so English is the primary language.
            {"recognised", "de-DE,en-US", std::nullopt, "", "Scanwell read en-US "},
        };
        for (const auto& c : cases) {
            set_or_unset("LEXIVORE_TEST_SCANWELL_LANGUAGES", c.languages);
            set_or_unset("LEXIVORE_TEST_SCANWELL_FAIL", c.fail);
            titles.clear();
            // A marker text: it must survive the two failing cases, and the successful one has to
            // replace it.
            window->contentTextCtrl->SetValue("untouched");
            service.flow().scan_current_page();
            if (!c.title.empty()) {
                ASSERT_TRUE(pump_until([&] { return !titles.empty(); }, 10s)) << c.what;
                EXPECT_EQ(titles, std::vector<std::string>{c.title}) << c.what;
                EXPECT_EQ(window->contentTextCtrl->GetValue(), "untouched") << c.what;
            } else {
                ASSERT_TRUE(pump_until(
                    [&] { return window->contentTextCtrl->GetValue().Contains(c.content); }, 10s))
                    << c.what << ": " << gui::from_wx(window->contentTextCtrl->GetValue());
                EXPECT_TRUE(titles.empty()) << c.what;
            }
            ASSERT_NE(service.flow().current_ocr_engine, nullptr) << c.what;
            // Checked in every case, including the one without languages: the engine is picked
            // even when the scan cannot go on.
            EXPECT_EQ(service.flow().current_ocr_engine->name(), "scanwell") << c.what;
        }
        // The environment belongs to the whole process; clearing both variables keeps them from
        // later tests.
        set_or_unset("LEXIVORE_TEST_SCANWELL_LANGUAGES", std::nullopt);
        set_or_unset("LEXIVORE_TEST_SCANWELL_FAIL", std::nullopt);
    }
    window->Destroy();
    pump_events();
    config::set_conf(nullptr);
}

TEST(ScanwellWindow, ShutdownDismissesTheRunningNotice) {
    use_fresh_settings_and_database("ocr-shutdown");
    auto* window = window_with_pdf();
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    // Engine and flags are declared outside the block so that they outlive the service; the
    // recognition still uses them after it is gone.
    FakeOcrEngine engine;
    engine.languages = {i18n::LocaleInfo("en")};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    engine.on_recognize = [&](const OcrRequest&) {
        // Bounded, so that a notice left up ends the test instead of holding it.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!release.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        finished = true;
        return std::string("late text");
    };
    window->contentTextCtrl->SetValue("untouched");
    {
        OCRService service(window, window->reader());
        service.post_init();
        // An engine and kept options are put in place by hand, so the scan can begin without the
        // options dialog, for which the answers below have no OK.
        service.flow().current_ocr_engine = &engine;
        OcrOptions options;
        options.languages = engine.languages;
        options.store_options = true;
        service.flow().stored_options = options;
        int notices = 0;
        AnswerDialogs answers([&](wxDialog* dialog) {
            if (dynamic_cast<gui::SnakDialog*>(dialog) != nullptr) {
                ++notices;
                // Deferred, so that shutdown() runs from the event loop once the notice is up and
                // not from inside the hook that reports it.
                gui::call_after([&] { service.shutdown(); });
            }
            return static_cast<int>(wxID_NONE);
        });
        // Returns once the notice is gone.
        service.flow().scan_current_page();
        EXPECT_EQ(notices, 1);
        // The release flag is still false here, so finished could be true only if the scan had
        // been held for the full 20 seconds.
        EXPECT_FALSE(finished.load()) << "the notice stayed until the recognition ended";
        EXPECT_FALSE(service.flow().is_running());
        service.shutdown();  // a second call finds nothing to do
        pump_events();
        for (wxWindow* child : window->GetChildren())
            EXPECT_EQ(dynamic_cast<gui::SnakDialog*>(child), nullptr);
        // A modal dialog disables its parent, so dismissing the notice has to enable the window
        // again.
        EXPECT_TRUE(window->IsEnabled());
    }
    // The result comes after the service is gone and is dropped.
    release = true;
    // Also needed for the captured locals: the recognition refers to flags on this stack frame, so
    // the test must not return while it runs.
    ASSERT_TRUE(pump_until([&] { return finished.load(); }, 10s));
    // Gives a result posted to the main thread time to arrive; without the wait the check below
    // could pass too early.
    pump_events(200ms);
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "untouched");
    window->Destroy();
    pump_events();
    config::set_conf(nullptr);
}

}  // namespace
}  // namespace lexivore::testing
