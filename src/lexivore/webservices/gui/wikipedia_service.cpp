/*
 * Takes a Wikipedia lookup from a menu, shortcut or context menu command to a result on screen.
 * on_quick_search asks for a term and language, prefilled from the selection and the open
 * document, and init_wikipedia_search starts the lookup behind a notice. The finished future comes
 * to view_wikipedia_definition, which reports a failure, offers a list of matches or shows the
 * summary; picking a match starts a new lookup, so the last two methods can alternate several
 * times. A flag shared by the notice and the result handler tells whether the result is still
 * wanted.
 */
#include "lexivore/webservices/gui/wikipedia_service.h"

#include <wx/choicdlg.h>
#include <wx/menu.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"
#include "lexivore/webservices/gui/url_open_service.h"
#include "lexivore/webservices/gui/webservices_base_service.h"
#include "lexivore/webservices/gui/wikipedia_dialogs.h"

namespace lexivore::webservices::gui {
namespace {
using lexivore::gui::to_wx;
auto log() { return get_logger("webservices.wikipedia"); }

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}
}  // namespace

void WikipediaService::post_init() { quick_search_id_ = wxWindow::NewControlId(); }

std::optional<service::MenubarEntry> WikipediaService::process_menubar(wxMenuBar*) {
    if (wxMenu* menu = web_services_menu(view)) {
        menu->Append(quick_search_id_, to_wx(_("&Wikipedia quick search")),
                     to_wx(_("Get a quick definition from Wikipedia")));
    }
    // Bound even when the menu is absent, because the context menu item and the shortcut use the
    // same id.
    view->Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_quick_search(); }, quick_search_id_);
    return std::nullopt;
}

std::map<int, std::string> WikipediaService::get_keyboard_shortcuts() { return {{quick_search_id_, "Ctrl+Shift+W"}}; }

std::vector<service::ContextMenuItem> WikipediaService::get_contextmenu_items() {
    if (selected_term().empty()) return {};
    return {{2, _("Define using Wikipedia"), _("Define the selected text using Wikipedia"), quick_search_id_}};
}

std::string WikipediaService::selected_term() const {
    if (view == nullptr) return "";
    const auto range = view->get_selection_range();
    // Equal ends mean that nothing is selected, which also keeps the item out of the context menu.
    if (range.stop <= range.start) return "";
    return trimmed(utils::utf32_to_utf8(view->get_text_by_range(range.start, range.stop)));
}

// The open document's language wins; without a ready document, or if reading its language throws,
// the program's current language is used. It only preselects an entry, and the user may choose
// another.
std::string WikipediaService::lookup_language() const {
    if (reader != nullptr && reader->ready()) {
        try {
            return reader->document()->language();
        } catch (const std::exception&) {
        }
    }
    return i18n::current_language().identifier();
}

void WikipediaService::on_quick_search() {
    SearchWikipediaDialog dialog(view, selected_term(), lookup_language());
    const bool ok = dialog.ShowModal() == wxID_OK;
    const auto value = ok ? dialog.GetValue() : std::nullopt;
    if (value) init_wikipedia_search(value->first, value->second);
}

void WikipediaService::init_wikipedia_search(const std::string& term, const std::string& language) {
    // Each lookup has its own mark: dismissing one never hides a later one.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // One copy travels with the options into the lookup, another stays in the notice's callback to
    // request cancellation.
    CancellationToken token;
    MediaWikiOptions options;
    options.endpoint_pattern = wikipedia_endpoint_pattern();
    options.cancellation = token;
    // The lookup's captures are by value because it runs on a worker and must not depend on this
    // call's arguments: after a choice among matches, term refers to a string inside the caller's
    // local answer.
    lexivore::gui::AsyncSnakDialog<WikipediaResult>(
        [term, language, options] { return define_term_using_wikipedia(term, language, options); },
        [this, language, cancelled](const Future<WikipediaResult>& result) {
            view_wikipedia_definition(result, language, cancelled);
        },
        to_wx(_("Retrieving information, please wait...")), view, [cancelled, token] {
            // The flag is set first, so a lookup that ends because of the token already finds its
            // result unwanted.
            cancelled->store(true);
            token.request_cancellation();
            return true;
        });
}

void WikipediaService::view_wikipedia_definition(const Future<WikipediaResult>& result, const std::string& language,
                                                 const std::shared_ptr<std::atomic<bool>>& cancelled) {
    // Tested before result.get(), so an error caused by dismissing the notice shows no message.
    if (cancelled->load()) return;
    WikipediaResult answer;
    try {
        // An exception from the lookup surfaces here. ConnectionError is caught ahead of
        // std::exception, which would otherwise take it and lose the advice about the connection.
        answer = result.get();
    } catch (const ConnectionError& error) {
        log()->debug("Failed to connect to wikipedia: {}", error.what());
        view->notify_user(_("Connection Error"),
                          std::string(_("Could not connect to Wikipedia at the moment.")) + "\n" +
                              _("Please make sure that you're connected to the internet or try again later."),
                          View::MessageIcon::Warning);
        return;
    } catch (const std::exception& error) {
        if (cancelled->load()) return;
        log_exception(*log(), "Failed to get definition from Wikipedia", error);
        view->notify_user(_("Error"), _("Failed to get term definition from Wikipedia."), View::MessageIcon::Warning);
        return;
    }
    if (const auto* none = std::get_if<NoMatches>(&answer)) {
        log()->info("Failed to find a page for the given term in Wikipedia: {}", none->message());
        view->notify_user(_("Page not found"), _("Could not find a Wikipedia page for the given term.."),
                          View::MessageIcon::Error);
        return;
    }
    if (const auto* matches = std::get_if<MultipleMatches>(&answer)) {
        wxArrayString choices;
        for (const auto& option : matches->options) choices.Add(to_wx(option));
        wxSingleChoiceDialog dialog(view, to_wx(_("Matches")), to_wx(_("Multiple Matches Found")), choices);
        if (dialog.ShowModal() == wxID_OK && dialog.GetSelection() != wxNOT_FOUND) {
            // The chosen title becomes the term of a fresh lookup in the same language, with its
            // own flag and token. It may turn out ambiguous again and lead back here.
            init_wikipedia_search(matches->options.at(static_cast<std::size_t>(dialog.GetSelection())), language);
        }
        return;
    }
    const auto& definition = std::get<WikipediaDefinition>(answer);
    play_sound("navigation");
    ViewWikipediaDefinition dialog(view, definition.title, definition.summary, definition.url,
                                   [this](const std::string& url) {
                                       // The service is looked up when the button is pressed;
                                       // without it the dialog just closes.
                                       auto* services = view->services();
                                       auto* opener = services != nullptr
                                                          ? services->get_service_as<UrlOpenService>("url_open")
                                                          : nullptr;
                                       if (opener != nullptr) opener->open_url_in_lexivore(url);
                                   });
    dialog.ShowModal();
}

}  // namespace lexivore::webservices::gui
