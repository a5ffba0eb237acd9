/*
 * Adds two commands to the shared Web Services menu, one that asks for an address and one that
 * takes it from the clipboard. Both end in open_url_in_lexivore, which hands the text to the
 * function of the same name in the enclosing namespace for the current window. The ids must exist
 * before they are used, so post_init has to run before process_menubar and get_keyboard_shortcuts.
 */
#include "lexivore/webservices/gui/url_open_service.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/menu.h>

#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/errors.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/webservices/gui/webservices_base_service.h"
#include "lexivore/webservices/url_normalizer.h"

namespace lexivore::webservices::gui {
namespace {
auto log() { return get_logger("webservices.url_open"); }
}  // namespace

void UrlOpenService::post_init() {
    open_id_ = wxWindow::NewControlId();
    clipboard_id_ = wxWindow::NewControlId();
}

std::optional<service::MenubarEntry> UrlOpenService::process_menubar(wxMenuBar*) {
    wxMenu* menu = web_services_menu(view);
    if (menu == nullptr) return std::nullopt;
    // The fixed positions put these two ahead of whatever is already in the menu; position 1 is
    // valid only once the first item is in.
    menu->Insert(0, open_id_, lexivore::gui::to_wx(_("&Open URL\tCtrl+U")));
    menu->Insert(1, clipboard_id_, lexivore::gui::to_wx(_("&Open URL From Clipboard\tCtrl+Shift+U")));
    view->Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_open_url(); }, open_id_);
    view->Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_open_url_from_clipboard(); }, clipboard_id_);
    return std::nullopt;
}

std::map<int, std::string> UrlOpenService::get_keyboard_shortcuts() { return {{clipboard_id_, "Ctrl-Shift-U"}}; }

void UrlOpenService::open_url_in_lexivore(const std::string& url) {
    if (view != nullptr) webservices::open_url_in_lexivore(*view, url);
}

void UrlOpenService::on_open_url() {
    const auto url = view->get_text_from_user(_("Enter URL"), _("URL"));
    // Without an answer the command ends with no message.
    if (url) open_url_in_lexivore(*url);
}

void UrlOpenService::on_open_url_from_clipboard() {
    std::string text;
    try {
        wxClipboard* clipboard = wxTheClipboard;
        // The CLIPBOARD selection, not the X primary one.
        clipboard->UsePrimarySelection(false);
        if (!clipboard->Open()) throw RuntimeError("The clipboard cannot be opened");
        wxTextDataObject data;
        const bool has_text = clipboard->IsSupported(wxDF_UNICODETEXT) && clipboard->GetData(data);
        // Closed before the check below can throw, so a clipboard without text is not left open.
        clipboard->Close();
        if (!has_text) throw RuntimeError("The clipboard holds no text");
        text = data.GetText().utf8_string();
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to get url from clipboard.", error);
        return;
    }
    open_url_in_lexivore(text);
}

}  // namespace lexivore::webservices::gui
