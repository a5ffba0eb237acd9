// The Tesseract language manager under Xvfb: a model downloaded from a loopback host and read by
// Tesseract, a failed download's box, removal with its question, a package's model refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>

#include "gui/gui_support.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/ocr/tesseract_language_manager.h"
#include "lexivore/ocr_engines/tesseract_download.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "support/test_env.h"
#include "unit/ocr/fake_cloud.h"

namespace lexivore::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ocr::TesseractLanguageManager;
using ocr::TesseractLanguagePanel;

const fs::path kInstalledEnglish = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";

// Selects the row whose language has the given Tesseract code.
bool select_code(TesseractLanguagePanel* page, const std::string& code) {
    auto* list = page->list();
    for (int row = 0; row < static_cast<int>(list->GetItemCount()); ++row) {
        list->set_focused_item(row);
        if (list->get_selected() && list->get_selected()->language.given_locale_name() == code)
            return true;
    }
    return false;
}

bool lists_code(TesseractLanguagePanel* page, const std::string& code) {
    auto* list = page->list();
    const int keep = list->get_focused_index();
    const bool found = select_code(page, code);
    if (keep >= 0) list->set_focused_item(keep);
    return found;
}

TEST(TesseractLanguageManager, DownloadsReadsAndRemovesModels) {
    if (!fs::exists(kInstalledEnglish) || !ocr_engines::TesseractOcrEngine::instance().check())
        GTEST_SKIP() << "tesseract and its English model are not installed";
    FakeCloud cloud;
    // Any real model does for the trial: Tesseract loads it under the name it is given.
    cloud.answer("/tesseract-ocr/tessdata_fast/main/fra.traineddata", read_file(kInstalledEnglish),
                 200, "application/octet-stream");
    cloud.answer("/tesseract-ocr/tessdata_best/main/fra.traineddata", "", 503, "text/plain");

    std::vector<std::string> boxes;
    int answer_confirm = wxID_YES;
    AnswerDialogs answers([&](wxDialog* dialog) {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box) return static_cast<int>(wxID_NONE);
        boxes.push_back(gui::from_wx(box->GetTitle()));
        return gui::from_wx(box->GetTitle()) == "Confirm" ? answer_confirm
                                                          : static_cast<int>(wxID_OK);
    });

    auto* manager = new TesseractLanguageManager(nullptr, "Manage Tesseract OCR Engine Languages");
    manager->Show();
    auto* installed = manager->installed_page();
    auto* downloadable = manager->downloadable_page();
    EXPECT_TRUE(lists_code(installed, "eng"));
    downloadable->populate_list(false);
    ASSERT_TRUE(lists_code(downloadable, "fra"));
    EXPECT_FALSE(lists_code(downloadable, "eng")) << "installed languages are not offered";
    for (auto* button : downloadable->buttons()) EXPECT_TRUE(button->IsEnabled());

    bool handled = false;
    downloadable->on_download_handled = [&] { handled = true; };
    // The best model's host fails: the error box, and no model.
    ASSERT_TRUE(select_code(downloadable, "fra"));
    downloadable->download(true);
    ASSERT_TRUE(pump_until([&] { return handled; }, 60s));
    EXPECT_EQ(boxes, std::vector<std::string>{"Connection Error"});
    EXPECT_FALSE(fs::exists(ocr_engines::get_language_path("fra")));

    handled = false;
    boxes.clear();
    ASSERT_TRUE(select_code(downloadable, "fra"));
    downloadable->download(false);
    ASSERT_TRUE(pump_until([&] { return handled; }, 60s));
    EXPECT_EQ(boxes, std::vector<std::string>{"Language Added"});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ocr_engines::get_language_path("fra"))));
    EXPECT_FALSE(lists_code(downloadable, "fra"));
    // Tesseract now offers it.
    bool offered = false;
    for (const auto& l : ocr_engines::TesseractOcrEngine::instance().get_recognition_languages())
        offered = offered || l.given_locale_name() == "fra";
    EXPECT_TRUE(offered);

    installed->populate_list(false);
    boxes.clear();
    // English is Debian's: removal names the package and leaves the link.
    ASSERT_TRUE(select_code(installed, "eng"));
    installed->remove_selected();
    EXPECT_EQ(boxes, std::vector<std::string>{"Package-provided language"});
    EXPECT_TRUE(fs::exists(ocr_engines::get_language_path("eng")));

    // Removal asks first; No keeps the model, Yes removes it.
    boxes.clear();
    answer_confirm = wxID_NO;
    ASSERT_TRUE(select_code(installed, "fra"));
    installed->remove_selected();
    EXPECT_TRUE(fs::exists(ocr_engines::get_language_path("fra")));
    answer_confirm = wxID_YES;
    ASSERT_TRUE(select_code(installed, "fra"));
    installed->remove_selected();
    EXPECT_EQ(boxes, (std::vector<std::string>{"Confirm", "Confirm"}));
    EXPECT_FALSE(fs::exists(ocr_engines::get_language_path("fra")));
    EXPECT_FALSE(lists_code(installed, "fra"));
    manager->Destroy();
    pump_events();
}

}  // namespace
}  // namespace lexivore::testing
