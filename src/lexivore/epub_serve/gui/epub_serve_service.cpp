/*
 * Offers the open EPUB book in the browser through an item of the Document menu. process_menubar
 * creates the item and its id, and each later load switches it on or off by the type of the loaded
 * document. Choosing it hands the book's path to retreive_web_viewer_url behind a waiting dialog,
 * whose finishing callback sends the view to the address or reports the failure.
 */
#include "lexivore/epub_serve/gui/epub_serve_service.h"

#include <wx/menu.h>
#include <wx/window.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/epub_serve/web_viewer_client.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/document_menu.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"

namespace lexivore::epub_serve::gui {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("epub_serve");
    return *logger;
}

lexivore::gui::book_viewer::BookViewerWindow* window_of(View* view) {
    return dynamic_cast<lexivore::gui::book_viewer::BookViewerWindow*>(view);
}
}  // namespace

// The handler holds a bare this, so the service must live as long as the view can still report a
// load.
void EpubServeService::post_init() {
    view->add_load_handler([this](EBookReader& loaded) { _on_reader_loaded(loaded); });
}

// The item goes straight into the window's own Document menu, so the answer is nullopt even on
// success.
std::optional<service::MenubarEntry> EpubServeService::process_menubar(wxMenuBar*) {
    auto* window = window_of(view);
    if (window == nullptr || window->documentMenu == nullptr) return std::nullopt;
    menu_id_ = wxWindow::NewControlId();
    window->documentMenu->Append(
        menu_id_, wxString::FromUTF8(_("Open in &web Viewer")),
        wxString::FromUTF8(_("Open the current EPUB book in the browser")));
    stateful_menu_ids_.insert(menu_id_);
    window->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { onOpenInWebViewer(); }, menu_id_);
    return std::nullopt;
}

void EpubServeService::_on_reader_loaded(EBookReader& loaded) {
    auto* window = window_of(view);
    // menu_id_ stays 0 until process_menubar has added the item; a load before that has nothing to
    // switch.
    if (window == nullptr || menu_id_ == 0) return;
    const bool is_epub =
        dynamic_cast<document::formats::EpubDocument*>(loaded.document().get()) != nullptr;
    // The bar is asked first whether it holds the item, because wxMenuBar::Enable asserts on an
    // unknown id; otherwise the menu is switched directly.
    if (wxMenuBar* bar = window->GetMenuBar();
        bar != nullptr && bar->FindItem(menu_id_) != nullptr) {
        bar->Enable(menu_id_, is_epub);
    } else if (window->documentMenu != nullptr) {
        window->documentMenu->Enable(menu_id_, is_epub);
    }
}

void EpubServeService::onOpenInWebViewer() {
    const auto& document = reader->document();
    if (!document) return;
    // The work lambda owns this copy of the path, so it touches neither the reader nor the
    // document during the blocking call.
    const std::string filename = document->get_file_system_path().string();
    View* target = view;
    lexivore::gui::AsyncSnakDialog<std::string>(
        [filename] { return retreive_web_viewer_url(filename); },
        [target](const Future<std::string>& finished) {
            // The try spans both reading the result and go_to_webpage, so a std::exception from
            // either is logged and shown to the user.
            try {
                target->go_to_webpage(finished.get());
            } catch (const std::exception& error) {
                log_exception(log(), "Error opening the web viewer", error);
                target->notify_user(
                    _("Failed to launch web viewer"),
                    _("An error occurred while opening the web viewer. Please try again."),
                    View::MessageIcon::Error);
            }
        },
        wxString::FromUTF8(_("Openning in web viewer...")), window_of(view));
}

}  // namespace lexivore::epub_serve::gui
