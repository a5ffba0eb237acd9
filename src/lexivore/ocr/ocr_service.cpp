/*
 * Connects the OCR engines to the application through a settings section and a menu. The
 * OCRService constructor gives OcrPageFlow hooks for dialogs, the current page, page images and
 * the wait notice; post_init then feeds it book and page signals, and on_command passes menu
 * choices to it. Image To Text borrows the flow for a single request. Scan To Text File takes only
 * its options and engine from the flow, then reads results from a child process on a worker thread
 * and reports them on the GUI thread.
 */
#include "lexivore/ocr/ocr_service.h"

#include <atomic>
#include <filesystem>

#include <cmath>

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <opencv2/imgproc.hpp>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/progress.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr/ocr_options_dialog.h"
#include "lexivore/ocr/ocr_panel.h"
#include "lexivore/ocr_engines/image_ocr_results_document.h"
#include "lexivore/ocr_engines/ocr_scan_task.h"
#include "lexivore/reader/reader.h"
#include "lexivore/signals.h"

namespace lexivore::ocr {

using gui::to_wx;
using namespace lexivore::ocr_engines;

namespace {
// 64 megapixels: a 12-megapixel photo at zoom 2 (48) passes; gigabytes of pixels do not.
constexpr double kMaxEnlargedPixels = 64.0 * 1024 * 1024;
}  // namespace

// The same keys also stand after the tab in the labels of process_menubar, so a change has to be
// made in both places. The static map is built on the first call and the reference stays valid
// afterwards.
const std::map<int, std::string>& OCR_KEYBOARD_SHORTCUTS() {
    static const std::map<int, std::string> shortcuts{{scanCurrentPage, "F4"},
                                                      {autoScanPages, "Ctrl-F4"}};
    return shortcuts;
}

// OcrPanel uses these key names for its controls, its engine setting and its secrets, so a key
// renamed here must be renamed there too.
std::optional<std::string> OCRSettingsService::config_spec() const {
    // The two secrets keep their place so that every file validates; their values belong in the
    // credential store.
    return std::string(R"([ocr]
engine = string(default="")
enhance_images = boolean(default=True)
baidu_api_key = string(default="")
baidu_secret_key = string(default="")
vivo_nvdacn_user = string(default="")
vivo_nvdacn_pass = string(default="")
)");
}

std::vector<service::SettingsPageEntry> OCRSettingsService::get_settings_panels() {
    return {service::SettingsPageEntry{
        30, "ocr", [](wxWindow* parent) -> gui::SettingsPanel* { return new OcrPanel(parent); },
        _("OCR")}};
}

// The hooks capture this and look up reader when they are called, so they follow its state at that
// moment. image_to_text_id_ is drawn at run time, apart from the fixed ids of the commands that
// depend on a document.
OCRService::OCRService(service::View* view_, EBookReader* reader_)
    : LexivoreService(view_, reader_), image_to_text_id_(wxWindow::NewControlId()) {
    OcrPageFlowHooks hooks;
    hooks.ask_options = [this](OcrEngineClass engine,
                               const std::vector<i18n::LocaleInfo>& languages,
                               const std::optional<OcrOptions>& last, bool force_save) {
        OCROptionsDialog dialog(view, to_wx(_("OCR Options")), engine, last, languages, force_save,
                                engine->supports_more_than_one_recognition_language());
        return dialog.ShowModalForOptions();
    };
    // A negative page number means there is no page. It is tested before the cast, which would
    // turn -1 into an enormous page index.
    hooks.current_page = [this]() -> std::optional<std::size_t> {
        if (reader == nullptr || !reader->ready() || reader->current_page() < 0)
            return std::nullopt;
        return static_cast<std::size_t>(reader->current_page());
    };
    // Uses the reader and its document without a check, so the page must come from current_page
    // while the same document is still open.
    hooks.page_image = [this](std::size_t page, double zoom) {
        return reader->document()->get_page_image(page, zoom);
    };
    // The notice text has to stay identical to the one in shutdown, which finds the notice to
    // close by comparing its message.
    hooks.run_with_notice = [this](std::function<OcrResult()> work, std::function<bool()> on_escape,
                                   std::function<void(const Future<OcrResult>&)> done) {
        gui::AsyncSnakDialog<OcrResult>(std::move(work), std::move(done),
                                        to_wx(_("Running OCR, please wait...")), view,
                                        std::move(on_escape));
    };
    // The hooks are moved into the flow here, so each one must be set before this line.
    flow_ = std::make_unique<OcrPageFlow>(*view, std::move(hooks));
    choose_image_file = [this]() -> std::optional<std::string> {
        // A wx filter string alternates descriptions and patterns, separated by bars, and a
        // semicolon joins several patterns in one entry. The first entry ends with a bar and the
        // loop adds bars only between entries, as in "JPEG images (*.jpg)|*.jpg|Bitmap images
        // (*.bmp)|*.bmp", because a trailing bar would break the pairing.
        const std::string patterns = "*.png;*.jpg;*.bmp;*.tif";
        std::string filters = _("All supported image formats") + "|" + patterns + "|";
        // wxTRANSLATE only marks these texts for the message catalogue; the lookup happens in the
        // loop, through i18n::translate.
        const std::pair<const char*, const char*> kinds[] = {
            {"*.png", wxTRANSLATE("Portable Network Graphics")},
            {"*.jpg", wxTRANSLATE("JPEG images")},
            {"*.bmp", wxTRANSLATE("Bitmap images")},
            {"*.tif", wxTRANSLATE("Tiff graphics")}};
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            filters +=
                i18n::translate(kinds[i].second) + " (" + kinds[i].first + ")|" + kinds[i].first;
            if (i + 1 < std::size(kinds)) filters += "|";
        }
        wxFileDialog open(view, to_wx(_("Choose image file")), wxGetHomeDir(), wxEmptyString,
                          to_wx(filters), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (open.ShowModal() != wxID_OK) return std::nullopt;
        return gui::from_wx(open.GetPath());
    };
    choose_text_file = [this](const std::string& file_name) -> std::optional<std::string> {
        // The chooser itself asks before an existing file is replaced, so scan_to_text_file does
        // not ask again. A function put in place of this one has to settle that question itself.
        wxFileDialog save(view, to_wx(_("Save as")), wxGetHomeDir(), to_wx(file_name),
                          to_wx(_("Plain Text") + "(*.txt)|.txt"),
                          wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (save.ShowModal() != wxID_OK) return std::nullopt;
        return gui::from_wx(save.GetPath());
    };
}

OCRService::~OCRService() = default;

// Image To Text is absent because it reads a file of its own and works with no book open.
std::optional<std::set<int>> OCRService::stateful_menu_ids() const {
    return std::set<int>{scanCurrentPage, autoScanPages, scanToTextFile, changeOCROptions};
}

void OCRService::post_init() {
    flow_->init_saved_options();
    // The flow drops its state for the book first, then the menu tick is cleared to match, so the
    // next book does not open with a tick left over.
    connect(signals::reader_book_unloaded, [this] {
        flow_->on_unloaded();
        set_automatic_check(false);
    });
    connect(signals::reader_page_changed, [this] { flow_->on_page_changed(); });
    // Unlike the two connections above, this one hands a value back to whoever raised the signal,
    // and it is limited to signals sent by this view.
    connect(
        signals::should_auto_navigate_to_next_page,
        [this] { return flow_->should_auto_navigate_to_next_page(); }, view->as_sender());
    // Runs for each loaded book. One whose pages cannot be rendered, or a reader without a
    // document, leaves the four page commands greyed out.
    view->add_load_handler([this](EBookReader& loaded) {
        const bool renders = loaded.document() && loaded.document()->can_render_pages();
        if (auto* bar = view->GetMenuBar()) {
            for (int id : {scanCurrentPage, autoScanPages, scanToTextFile, changeOCROptions}) {
                // wxMenuBar::Enable asserts on an id it does not contain, hence the lookup first.
                if (bar->FindItem(id) != nullptr) bar->Enable(id, renders);
            }
        }
    });
}

// menu_ stays a plain pointer because a wxMenuBar owns the menus attached to it. It is null until
// this method has run, which set_automatic_check allows for.
std::optional<service::MenubarEntry> OCRService::process_menubar(wxMenuBar*) {
    menu_ = new wxMenu;
    menu_->Append(scanCurrentPage, to_wx(_("&Scan Current Page...\tF4")),
                  to_wx(_("Run OCR on the current page")));
    menu_->AppendCheckItem(autoScanPages, to_wx(_("&Automatic OCR\tCtrl-F4")),
                           to_wx(_("Auto run  OCR when turning pages.")));
    menu_->Append(changeOCROptions, to_wx(_("&Change OCR Options...")),
                  to_wx(_("Change OCR options")));
    menu_->Append(scanToTextFile, to_wx(_("Scan To &Text File...")),
                  to_wx(_("Scan pages and save the text to a .txt file.")));
    menu_->Append(image_to_text_id_, to_wx(_("Image To Text...")),
                  to_wx(_("Run OCR on an image.")));
    // The element type is spelled out because the list mixes enum values with a plain int, from
    // which the compiler could not deduce a single type.
    for (int id : std::initializer_list<int>{scanCurrentPage, autoScanPages, changeOCROptions,
                                             scanToTextFile, image_to_text_id_}) {
        view->Bind(wxEVT_MENU, &OCRService::on_command, this, id);
    }
    return service::MenubarEntry{35, menu_, _("OCR")};
}

std::vector<service::ToolbarItem> OCRService::get_toolbar_items() {
    return {service::ToolbarItem{42, "ocr", _("OCR"), std::nullopt}};
}

std::map<int, std::string> OCRService::get_keyboard_shortcuts() { return OCR_KEYBOARD_SHORTCUTS(); }

// Does nothing when no recognition is running. The run is forgotten before its notice is closed,
// so the result is already unwanted when the modal loop returns.
void OCRService::shutdown() {
    if (!flow_->is_running()) return;
    flow_->forget_running();
    const wxString message = to_wx(_("Running OCR, please wait..."));
    // Other children may be notices of the same class, so the message text picks out the OCR one.
    // IsModal is tested because EndModal is valid only during a modal run.
    for (wxWindow* child : view->GetChildren()) {
        auto* notice = dynamic_cast<gui::SnakDialog*>(child);
        // Ending its modal run is enough: whoever showed it hides and destroys it.
        if (notice != nullptr && notice->IsModal() &&
            notice->message_control()->GetValue() == message)
            notice->EndModal(wxID_CANCEL);
    }
}

// Changing the tick from code sends no menu event, so this cannot lead back into on_command.
void OCRService::set_automatic_check(bool checked) {
    if (menu_ != nullptr && menu_->FindItem(autoScanPages) != nullptr)
        menu_->Check(autoScanPages, checked);
}

void OCRService::on_command(wxCommandEvent& event) {
    switch (event.GetId()) {
        case scanCurrentPage:
            flow_->scan_current_page();
            break;
        case autoScanPages:
            // wx has already toggled the tick when the event arrives. Setting it again from the
            // flow's return value makes the menu show the flow's answer and not merely the click.
            set_automatic_check(flow_->set_automatic_ocr(event.IsChecked()));
            break;
        case changeOCROptions:
            flow_->change_options();
            break;
        case scanToTextFile:
            scan_to_text_file();
            break;
        default:
            // This id is known only at run time and so cannot be a case label. Any other id is
            // skipped, to let further handlers see it.
            if (event.GetId() == image_to_text_id_) {
                image_to_text();
            } else {
                event.Skip();
            }
    }
}

// Loads the picture before asking for options, so a damaged file is reported without a needless
// dialog. A cancelled chooser, a blank name or a path that is not a regular file ends quietly;
// only a picture that cannot be loaded gives a message.
void OCRService::image_to_text() {
    const auto chosen = choose_image_file();
    if (!chosen) return;
    const std::string filename = gui::from_wx(to_wx(*chosen).Strip(wxString::both));
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as not a file instead of
    // throwing.
    if (filename.empty() || !std::filesystem::is_regular_file(filename, ec)) return;
    auto image = document::ImageIO::from_filename(filename);
    if (!image || image->width <= 0 || image->height <= 0) {
        view->notify_user(_("Could not load image file"),
                          i18n::fill_placeholders(
                              _("Could not load image from\n{filename}.\nPlease make sure the "
                                "file exists and the data contained in is not corrupted."),
                              fmt::arg("filename", filename)),
                          View::MessageIcon::Error);
        return;
    }
    const auto options = flow_->_get_ocr_options_from_dlg(std::nullopt, true);
    if (!options) return;
    // A large photo at a high zoom would need gigabytes: the enlargement stops at a cap.
    const double pixels = static_cast<double>(image->width) * image->height;
    // Area grows with the square of the zoom, hence the square root. The cap is 67,108,864 pixels:
    // a 6000 x 4000 picture has 24,000,000, and zoom 2 would make 96,000,000, so the zoom drops to
    // about 1.67 and the result is 10033 x 6688. The lower bound of 1.0 keeps a picture that
    // already exceeds the cap at its own size.
    double zoom = options->zoom_factor;
    if (pixels * zoom * zoom > kMaxEnlargedPixels)
        zoom = std::max(1.0, std::sqrt(kMaxEnlargedPixels / pixels));
    document::ImageIO enlarged = *image;
    if (zoom > 1.0) {
        cv::Mat resized;
        // The target size is given outright, so the two scale factors are zero and OpenCV derives
        // them. The casts cut off fractions, which keeps the result within the cap.
        cv::resize(
            image->to_mat(), resized,
            cv::Size(static_cast<int>(image->width * zoom), static_cast<int>(image->height * zoom)),
            0, 0, cv::INTER_LANCZOS4);
        enlarged = document::ImageIO::from_mat(resized);
    }
    OcrRequest request(options->languages, std::move(enlarged), options->image_processing_pipelines,
                       std::nullopt, options->engine_options);
    // The file name is captured by value because the callback may run after this method has
    // returned.
    flow_->_run_ocr(std::move(request), [this, filename](const OcrResult& result) {
        view->load_document(make_image_ocr_results_document(filename, result));
    });
}

// Collects options, engine and target before it starts anything, so backing out at any step leaves
// nothing to undo. After that a child process recognises the pages, a pool thread reads its queue,
// and the GUI thread shows the outcome.
void OCRService::scan_to_text_file() {
    if (reader == nullptr || !reader->ready()) return;
    // The options stay with the open document afterwards.
    const auto options = flow_->_get_ocr_options(false, true);
    if (!options) return;
    OcrEngineClass engine = flow_->current_ocr_engine;
    if (engine == nullptr) return;
    const auto chosen = choose_text_file(reader->get_view_title() + ".txt");
    if (!chosen) return;
    const std::string target = gui::from_wx(gui::to_wx(*chosen).Strip(wxString::both));
    if (target.empty()) return;

    const std::size_t total = reader->document()->page_count();
    // Live objects cannot cross into another process, so the engine goes by name and the document
    // as a transfer record. The shared pointer keeps the process object alive for both the abort
    // callback and the reading thread.
    auto process = std::make_shared<QueueProcess<ScannedPage>>(
        kScanToTextTask(std::string(engine->name()), reader->document()->transfer_record(), target,
                        *options),
        kScanToTextProcessName);
    // Shared by the abort callback and the final report, which both outlive this method; atomic
    // because they may run on different threads.
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    gui::RobustProgressDialog::Options progress_options;
    // A document without pages still gets a range of 1, so the gauge never has an empty range.
    progress_options.maxvalue = static_cast<int>(std::max<std::size_t>(total, 1));
    progress_options.can_hide = true;
    progress_options.can_abort = true;
    progress_options.abort_callback = [process, aborted] {
        // The flag is set before the cancel, so that when the queue ends because of it, the final
        // report already knows the user asked for this.
        aborted->store(true);
        process->cancel();
    };
    auto progress = std::make_shared<gui::RobustProgressDialog>(
        view, to_wx(_("Scanning Pages")), to_wx(_("Preparing book")), std::move(progress_options));
    // Waiting for pages on a pool thread keeps the window responsive. Copying view into the
    // closure avoids capturing this.
    threaded_worker().submit([process, progress, aborted, total, target, view = view] {
        std::size_t recognized = 0;
        std::size_t failed = 0;
        std::optional<std::string> error;
        try {
            for (const ScannedPage& page : process->iter_queue()) {
                (page.recognized ? recognized : failed) += 1;
                // page.index counts from zero: index 0 of 12 pages reads "Scanning page 1 of 12"
                // and sets the gauge to 1.
                progress->Update(
                    static_cast<int>(page.index + 1),
                    wxString::Format("Scanning page %zu of %zu", page.index + 1, total));
            }
        } catch (const std::exception& e) {
            log_exception(*get_logger("ocr"), "Failed to scan the document to a text file", e);
            // The text is copied because the exception object does not outlive this handler.
            error = e.what();
        }
        // Captures everything by value, since the worker's locals are gone by the time the GUI
        // thread runs this.
        gui::call_after([=] {
            progress->Dismiss();
            // An aborted scan closes without a message. Otherwise an error comes first, whatever
            // the counts. With 10 pages, 0 recognised gives "OCR Failed", 10 give the plain
            // success text, and 7 with 3 failed give the mixed one. A document with no pages
            // passes the total test and ends in the success text.
            if (!aborted->load()) {
                if (error) {
                    view->notify_user(
                        _("Error"),
                        i18n::fill_placeholders(_("Could not scan the document: {error}"),
                                                fmt::arg("error", *error)),
                        View::MessageIcon::Error);
                } else if (recognized == 0 && total > 0) {
                    view->notify_user(_("OCR Failed"),
                                      _("None of the pages could be recognized. Please check the "
                                        "logs for details."),
                                      View::MessageIcon::Error);
                } else if (failed == 0) {
                    view->notify_user(_("OCR Completed"),
                                      i18n::fill_placeholders(
                                          _("Successfully processed {total} pages.\nExtracted text "
                                            "was written to: {file}"),
                                          fmt::arg("total", total), fmt::arg("file", target)));
                } else {
                    view->notify_user(
                        _("OCR Completed"),
                        i18n::fill_placeholders(
                            _("Recognized {done} of {total} pages; {failed} could not be "
                              "recognized.\nExtracted text was written to: {file}"),
                            fmt::arg("done", recognized), fmt::arg("total", total),
                            fmt::arg("failed", failed), fmt::arg("file", target)));
                }
            }
            // Also reached after an abort or an error, so the keyboard focus returns to the book
            // in every case.
            view->focus_content_view();
        });
    });
}

}  // namespace lexivore::ocr
