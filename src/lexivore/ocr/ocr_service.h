// The two OCR services: the settings section, and the "OCR" menu that recognises the current
// page (F4) and each page the user turns to (Ctrl-F4).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lexivore/ocr_engines/ocr_page_flow.h"
#include "lexivore/service/service.h"

class wxMenu;
class wxCommandEvent;

namespace lexivore::ocr {

// The commands that need an open document that can render pages.
enum OCRMenuIds : int {
    scanCurrentPage = 10001,
    autoScanPages = 10002,
    scanToTextFile = 10003,
    changeOCROptions = 10004,
};

const std::map<int, std::string>& OCR_KEYBOARD_SHORTCUTS();

class OCRSettingsService : public service::LexivoreService {
  public:
    static constexpr std::string_view service_name = "ocr_settings";
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override;
    std::vector<service::SettingsPageEntry> get_settings_panels() override;
};

class OCRService : public service::LexivoreService {
  public:
    static constexpr std::string_view service_name = "ocr";
    static bool check() { return !ocr_engines::AVAILABLE_OCR_ENGINES().empty(); }

    OCRService(service::View* view, EBookReader* reader);
    ~OCRService() override;

    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::set<int>> stateful_menu_ids() const override;
    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::vector<service::ToolbarItem> get_toolbar_items() override;
    std::map<int, std::string> get_keyboard_shortcuts() override;
    // Dismisses the wait notice of a recognition still running; its result is dropped.
    void shutdown() override;

    ocr_engines::OcrPageFlow& flow() { return *flow_; }

    // Asks where the text file goes ("Save as"); nothing when cancelled. Replaceable, since a
    // native file chooser cannot be answered without showing it.
    std::function<std::optional<std::string>(const std::string& file_name)> choose_text_file;
    // Asks for the image file of Image To Text ("Choose image file"); nothing when cancelled.
    std::function<std::optional<std::string>()> choose_image_file;

    // The command id of "Image To Text...".
    int image_to_text_id() const { return image_to_text_id_; }

  private:
    void on_command(wxCommandEvent& event);
    // Scan To Text File...: every page into one text file, in a worker child.
    void scan_to_text_file();
    // Image To Text...: an image file recognised into a result document.
    void image_to_text();
    void set_automatic_check(bool checked);

    std::unique_ptr<ocr_engines::OcrPageFlow> flow_;
    wxMenu* menu_ = nullptr;
    int image_to_text_id_;
};

}  // namespace lexivore::ocr
