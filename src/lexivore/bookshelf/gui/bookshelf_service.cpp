/*
 * Connects the reader to the bookshelf through a submenu of the File menu, a settings page and a
 * reaction to each loaded book. Once a book is loaded, a worker thread counts the shelf's entries
 * for its URI and the GUI thread then enables or disables the add command. Adding, by command or
 * by the automatic option, also goes through the worker, so the viewer does not wait for it.
 * Results come back through weak references to the view, because the window may close while a job
 * runs.
 */
#include "lexivore/bookshelf/gui/bookshelf_service.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/bookshelf/bookshelf_server_route.h"
#include "lexivore/bookshelf/gui/bookshelf_dialogs.h"
#include "lexivore/bookshelf/gui/bookshelf_settings_panel.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/base_document.h"
#include "lexivore/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/file_menu.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::bookshelf::gui {

using ::lexivore::gui::to_wx;

namespace {

spdlog::logger& log() { return *get_logger("bookshelf"); }

// Takes its arguments by value and moves them into the job, since the caller's dialog answer or
// document may be gone by the time the worker runs. The exception is caught inside the job, so the
// caller gets no result either way.
void queue_add_request(document::DocumentUri uri, std::optional<std::string> category = std::nullopt,
                       std::vector<std::string> tags = {}, bool should_add_to_fts = true) {
    threaded_worker().submit([uri = std::move(uri), category = std::move(category), tags = std::move(tags),
                              should_add_to_fts] {
        try {
            issue_add_document_request(uri, category, tags, should_add_to_fts);
        } catch (const std::exception& error) {
            // Not the user's concern: the item stays disabled until the next load.
            log().error("Failed to add the document to the bookshelf: {}", error.what());
        }
    });
}

// On the GUI thread; nothing once the window is gone.
void set_add_item_enabled(const wxWeakRef<service::View>& view, bool enable) {
    // Both checks matter because this runs from queued calls: the weak reference turns null when
    // the view is destroyed, and the File menu may not have been set.
    if (!view || view->fileMenu == nullptr) return;
    if (auto* item = view->fileMenu->FindItem(StatefulBookshelfMenuIds::add_current_book_to_shelf)) {
        item->Enable(enable);
    }
}

}  // namespace

BookshelfMenu::BookshelfMenu(BookshelfService& service, service::View* view) : service_(service), view_(view) {
    Append(StatelessBookshelfMenuIds::open_bookshelf, to_wx(_("&Open Bookshelf")), to_wx(_("Open your bookshelf")));
    Append(StatefulBookshelfMenuIds::add_current_book_to_shelf, to_wx(_("&Add to local bookshelf...")),
           to_wx(_("Add the current book to the local bookshelf")));
    // The handlers are bound on the view, not on this menu, with the menu as the receiver, and
    // each is restricted to its own id.
    view_->Bind(wxEVT_MENU, &BookshelfMenu::onOpenBookshelf, this, StatelessBookshelfMenuIds::open_bookshelf);
    view_->Bind(wxEVT_MENU, &BookshelfMenu::onAddDocumentToShelf, this,
                StatefulBookshelfMenuIds::add_current_book_to_shelf);
}

void BookshelfMenu::onOpenBookshelf(wxCommandEvent&) {
    try {
        run_subcommand_in_a_new_process({"bookshelf"});
    } catch (const std::exception& error) {
        log().error("Failed to start the bookshelf: {}", error.what());
    }
}

// Asks for a classification and queues the add. Nothing happens without a ready reader, and
// cancelling the dialog leaves both the shelf and the menu item as they were.
void BookshelfMenu::onAddDocumentToShelf(wxCommandEvent&) {
    EBookReader* reader = service_.reader;
    if (reader == nullptr || !reader->ready()) return;
    // The path is not used; the call serves as a test, because an exception from it is what marks
    // a document without a local file.
    const auto& doc = reader->document();
    try {
        (void)doc->get_file_system_path();
    } catch (const std::exception&) {
        view_->notify_user(_("Can not add document"),
                           _("You can not add this document to Bookshelf.\nThe document should exist locally in "
                             "your computer."),
                           lexivore::View::MessageIcon::Warning);
        return;
    }
    EditDocumentClassificationDialog dialog(view_, to_wx(_("Reading list and collections")));
    auto answer = dialog.ShowModal_result();
    if (!answer) return;
    queue_add_request(doc->uri(), answer->category, answer->tags, answer->should_add_to_fts);
    // Disabled as soon as the add is queued, without waiting for it to finish, so that the same
    // book is not queued twice from the menu.
    utils::call_on_gui_thread([view = wxWeakRef<service::View>(view_)] { set_add_item_enabled(view, false); });
}

// The default here has to agree with the fallback given to get_or in on_reader_loaded; both are
// false, so opened books are added only once the user opts in.
std::optional<std::string> BookshelfService::config_spec() const {
    return std::string(R"([bookshelf]
auto_add_opened_documents_to_bookshelf = boolean(default=False)
)");
}

std::optional<std::set<int>> BookshelfService::stateful_menu_ids() const {
    return std::set<int>{StatefulBookshelfMenuIds::add_current_book_to_shelf};
}

void BookshelfService::post_init() {
    // The last argument ties the handler to this service's own reader.
    connect(
        signals::reader_book_loaded, [this] { on_reader_loaded(); }, reader);
}

// The URI is read here on the calling thread and copied into the job, so the worker does not touch
// the reader or its document, which may change meanwhile.
void BookshelfService::on_reader_loaded() {
    if (reader == nullptr || !reader->ready()) return;
    const auto uri = reader->document()->uri();
    // The menu state: enabled while the document is not on the shelf.
    threaded_worker().submit([uri, view = wxWeakRef<service::View>(view)] {
        // Stays 0 if the lookup fails, so the item is then enabled as for an unshelved book: a
        // count of 0 enables it, a count of 1 or more disables it.
        std::int64_t count = 0;
        try {
            count = count_documents_with_uri(uri);
        } catch (const std::exception& error) {
            log().error("Failed to look the document up on the bookshelf: {}", error.what());
        }
        utils::call_on_gui_thread([view, count] { set_add_item_enabled(view, count == 0); });
    });
    if (!config::get_or<bool>("bookshelf", "auto_add_opened_documents_to_bookshelf", false)) return;
    log().debug("Book loaded, trying to add it to the shelf...");
    queue_add_request(uri);
}

std::optional<service::MenubarEntry> BookshelfService::process_menubar(wxMenuBar*) {
    menu_ = new BookshelfMenu(*this, view);
    auto* file_menu = view->fileMenu;
    // Caps the position at the menu's length, as an insert beyond the end is invalid: with 10
    // items the submenu goes in at 6, with 3 items at 3, which is the end.
    const std::size_t position = std::min<std::size_t>(6, file_menu->GetMenuItemCount());
    // The File menu owns the submenu from here on; menu_ is a borrowed pointer. Since the submenu
    // is already in place, no menubar entry is returned.
    file_menu->Insert(position, wxID_ANY, to_wx(_("Boo&kshelf")), menu_);
    return std::nullopt;
}

std::vector<service::SettingsPageEntry> BookshelfService::get_settings_panels() {
    return {{100, "bookshelf",
             [](wxWindow* parent) -> ::lexivore::gui::SettingsPanel* { return new BookshelfSettingsPanel(parent); },
             _("Bookshelf")}};
}

}  // namespace lexivore::bookshelf::gui
