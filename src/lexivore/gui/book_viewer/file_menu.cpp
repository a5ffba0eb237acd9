/*
 * Builds the File menu and carries out its commands: opening, importing, pinning, exporting,
 * clearing the cache and leaving. The pinned and recent submenus are rebuilt from the database
 * after loads, unloads and changes, and two maps from menu id to document address let one handler
 * open whichever entry was clicked. Opening after a file dialog is deferred through call_after,
 * with a weak reference in case the window has closed. Long exports and cache clearing run off the
 * interface thread, so their jobs hold shared or copied state instead of the menu itself.
 */
#include "lexivore/gui/book_viewer/file_menu.h"

#include <cctype>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "lexivore/announce.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/document_identity.h"
#include "lexivore/database/recents.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/menubar.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/gui/progress.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/reader/qread.h"
#include "lexivore/reader/reader.h"
#include "lexivore/runtime.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::gui::book_viewer {

namespace fs = std::filesystem;

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.file_menu");
    return *logger;
}

// The database lookups of the open document share one content hash.
template <class F>
auto with_identity(EBookReader& reader, F&& use) {
    // The hash is passed as a function, and that function keeps its own pointer to the document,
    // so it does not depend on the reader still holding it.
    const auto document = reader.document();
    database::ContentHash hash([document] { return document->get_content_hash(); });
    const database::DocumentIdentity identity{document->uri(), reader.current_book().title, hash};
    return use(identity);
}

void show_unsupported_format() {
    wxMessageBox(to_wx(_("The format of the given document is not supported by Lexivore.")),
                 to_wx(_("Unsupported Document Format")), wxOK | wxICON_WARNING);
}
}  // namespace

FileMenu::FileMenu(BookViewerWindow& view) : BaseMenu(view) { create(); }

void FileMenu::create() {
    using Ids = BookRelatedMenuIds;
    Append(wxID_OPEN, to_wx(_("Open...\tCtrl-O")));
    Append(wxID_NEW, to_wx(_("New Window...\tCtrl-N")));
    AppendSeparator();
    auto* import_menu = new wxMenu;
    import_menu->Append(ImportMenuIds::qread, to_wx(_("&Import QRD file")));
    AppendSubMenu(import_menu, to_wx(_("i&mport")), to_wx(_("Import a book from an external resource")));
    AppendSeparator();
    pin_item_ = AppendCheckItem(Ids::pin_document, to_wx(_("&Pin\tCtrl-P")));
    Append(Ids::export_, to_wx(_("&Save As Plain Text...")));
    AppendSeparator();
    Append(Ids::closeCurrentFile, to_wx(_("&Close Current Document\tCtrl-W")),
           to_wx(_("Close the currently open document")));
    AppendSeparator();
    Append(ViewerMenuIds::clear_documents_cache, to_wx(_("C&lear Documents Cache...")),
           to_wx(_("Clear the document cache. Helps in fixing some issues with openning documents.")));
    AppendSeparator();
    pinned_menu_ = new wxMenu;
    // This entry gets a generated id because wxID_CLEAR belongs to the recent list. In both
    // submenus the clear entry must stay first, since clear_entries spares only position 0.
    pinned_clear_id_ = pinned_menu_->Append(wxID_ANY, to_wx(_("Clear list")), to_wx(_("Clear the pinned documents list")))
                           ->GetId();
    AppendSubMenu(pinned_menu_, to_wx(_("Pi&nned Documents")), to_wx(_("Opens a list of documents you pinned.")));
    recent_menu_ = new wxMenu;
    recent_menu_->Append(wxID_CLEAR, to_wx(_("Clear list")), to_wx(_("Clear the recent books list.")));
    AppendSubMenu(recent_menu_, to_wx(_("&Recently Opened")), to_wx(_("Opens a list of recently opened books.")));
    AppendSeparator();
    Append(wxID_PREFERENCES, to_wx(_("&Preferences...\tCtrl-Shift-P")), to_wx(_("Configure application")));
    AppendSeparator();
    Append(wxID_EXIT, to_wx(_("Exit")));

    auto& window = view();
    window.Bind(wxEVT_MENU, &FileMenu::onOpen, this, wxID_OPEN);
    window.Bind(wxEVT_MENU, &FileMenu::onNewWindow, this, wxID_NEW);
    window.Bind(wxEVT_MENU, &FileMenu::onImportQrd, this, ImportMenuIds::qread);
    window.Bind(wxEVT_MENU, &FileMenu::onPin, this, Ids::pin_document);
    window.Bind(wxEVT_MENU, &FileMenu::onExport, this, Ids::export_);
    window.Bind(wxEVT_MENU, &FileMenu::onCloseCurrentFile, this, Ids::closeCurrentFile);
    window.Bind(wxEVT_MENU, &FileMenu::onClearDocumentsCache, this, ViewerMenuIds::clear_documents_cache);
    window.Bind(wxEVT_MENU, &FileMenu::onClearPinned, this, pinned_clear_id_);
    window.Bind(wxEVT_MENU, &FileMenu::onClearRecent, this, wxID_CLEAR);
    window.Bind(wxEVT_MENU, &FileMenu::onPreferences, this, wxID_PREFERENCES);
    window.Bind(wxEVT_MENU, &FileMenu::onExit, this, wxID_EXIT);
    // The list entries' ids change with every rebuild: one handler looks them up.
    window.Bind(wxEVT_MENU, &FileMenu::onListEntry, this);

    window.add_load_handler([this](EBookReader& reader) { on_load(reader); });
    // Which entry is greyed out depends on the open document, so both lists are built again when
    // it is unloaded. The connection is limited to this window's reader.
    unloaded_ = signals::reader_book_unloaded.connect(
        [this] {
            rebuild_pinned_list();
            rebuild_recent_list();
        },
        window.reader());
}

void FileMenu::on_load(EBookReader& reader) {
    if (!reader.ready()) return;
    // A long new book's hash comes later; the lists follow it rather than wait for it.
    reader.when_identity_known([this, &reader] { update_lists(reader); });
}

void FileMenu::update_lists(EBookReader& reader) {
    // Checked again because the identity may become known only after the document has been closed.
    if (!reader.ready()) return;
    const auto& args = reader.document()->uri().view_args;
    try {
        if (args.pinning_allowed()) {
            // The tick comes from the database, so a document pinned in an earlier session shows
            // as pinned as soon as its identity is known.
            pin_item_->Check(with_identity(reader, [](const auto& id) { return database::is_pinned(id); }));
            rebuild_pinned_list();
        } else {
            pin_item_->Enable(false);
        }
        if (args.should_add_to_recents()) {
            // The document is recorded before the list is rebuilt, so that the rebuilt list can
            // include it.
            with_identity(reader, [](const auto& id) { return database::add_to_recents(id); });
            rebuild_recent_list();
        }
    } catch (const std::exception& error) {
        // A database failure costs only the menu updates; the document stays open.
        log_exception(log(), "Failed to update the recent and pinned lists", error);
    }
}

bool FileMenu::is_open_document(const document::DocumentUri& uri) const {
    EBookReader& r = reader();
    // Opening arguments are left out of the comparison, so a document opened at a certain position
    // or in another reading mode still counts as the same one.
    return r.ready() && r.document()->uri().is_equal_without_openner_args(uri);
}

// Removes everything but the clear entry. Later items move up after each removal, so position 1 is
// destroyed until one item is left: five items take four rounds. The map is emptied along with
// them, so that no id outlives its menu item.
void FileMenu::clear_entries(wxMenu* menu, std::map<int, document::DocumentUri>& entries) {
    while (menu->GetMenuItemCount() > 1) menu->Destroy(menu->FindItemByPosition(1));
    entries.clear();
}

void FileMenu::rebuild_pinned_list() {
    clear_entries(pinned_menu_, pinned_);
    std::vector<database::ListedDocument<database::PinnedDocument>> pinned;
    try {
        pinned = database::get_pinned();
    } catch (const std::exception& error) {
        // After a failed read the vector is still empty, so the submenu shows no documents and its
        // clear entry is disabled.
        log_exception(log(), "Failed to read the pinned documents", error);
    }
    pinned_menu_->Enable(pinned_clear_id_, !pinned.empty());
    std::size_t number = 0;
    for (const auto& entry : pinned) {
        auto* item = pinned_menu_->Append(wxID_ANY, to_wx(fmt::format("{}. {}", ++number, entry.record.title)));
        // wxID_ANY makes wxWidgets generate an id, known only once the item exists. It is the key
        // by which onListEntry finds the address.
        pinned_.emplace(item->GetId(), entry.uri);
        // The document already showing stays in the list, greyed out, so the numbering has no gap.
        if (is_open_document(entry.uri)) item->Enable(false);
    }
}

void FileMenu::rebuild_recent_list() {
    clear_entries(recent_menu_, recent_);
    std::vector<database::ListedDocument<database::RecentDocument>> recents;
    try {
        recents = database::get_recents();
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to read the recent documents", error);
    }
    recent_menu_->Enable(wxID_CLEAR, !recents.empty());
    if (recents.empty()) {
        // The placeholder has no entry in recent_, so it can never open anything. It sits after
        // the clear entry, and the next rebuild removes it like the others.
        recent_menu_->Append(wxID_ANY, to_wx(_("(No recent books)")), to_wx(_("No recent books")))->Enable(false);
        return;
    }
    std::size_t number = 0;
    for (const auto& entry : recents) {
        auto* item = recent_menu_->Append(wxID_ANY, to_wx(fmt::format("{}. {}", ++number, entry.record.title)));
        recent_.emplace(item->GetId(), entry.uri);
        if (is_open_document(entry.uri)) item->Enable(false);
    }
}

void FileMenu::onListEntry(wxCommandEvent& event) {
    // Remembers which map the iterator belongs to, because an iterator may only be compared with
    // the end of its own map.
    const auto* map = &pinned_;
    auto found = pinned_.find(event.GetId());
    if (found == pinned_.end()) {
        map = &recent_;
        found = recent_.find(event.GetId());
    }
    // Bound without an id, this handler receives other menu commands too, and wxWidgets tries it
    // before the handlers bound earlier. Without Skip, commands such as Open and Exit would stop
    // here.
    if (found == map->end()) return event.Skip();
    if (is_open_document(found->second)) return;
    document::ViewArgs args;
    // Marks the request as coming from one of the lists; the mark travels in the copied address.
    args.from_list = true;
    // The rebuild that the unload starts destroys this item: keep a copy.
    const document::DocumentUri uri = found->second.create_copy({}, {}, {}, args);
    view().open_uri(uri);
}

void FileMenu::onOpen(wxCommandEvent&) {
    const auto provider = config::conf();
    std::string last_folder;
    if (provider) last_folder = provider->get<std::string>("history", "last_folder");
    std::error_code ec;
    // Falls back to the home folder when nothing was remembered or the folder has since been
    // removed. The error_code overload makes a failed lookup count as "not a folder" instead of
    // throwing.
    if (last_folder.empty() || !fs::is_directory(last_folder, ec)) last_folder = wxGetHomeDir().utf8_string();
    wxFileDialog dialog(&view(), to_wx(_("Select a document")), to_wx(last_folder), wxString(),
                        to_wx(MenubarProvider::_get_ebooks_wildcards()), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    // GTK must be done with the file chooser before the content view is rewritten: a text
    // change right after it goes can crash the text layout.
    wxWeakRef<BookViewerWindow> window(&view());
    call_after([window, path = dialog.GetPath().utf8_string()] {
        // By the time this runs the window may have been destroyed, which empties the weak
        // reference, or may have no File menu.
        if (window && window->fileMenu != nullptr) window->fileMenu->open_path(path);
    });
}

void FileMenu::open_path(const std::string& chosen) {
    const std::string path = wxString::FromUTF8(chosen).Strip(wxString::both).utf8_string();
    // A path that is empty after trimming means no document: the open one is closed and nothing
    // replaces it.
    if (path.empty()) return view().unloadCurrentEbook();
    if (const auto provider = config::conf()) {
        // Saved before the format is checked, so the next Open dialog starts in this folder even
        // if the file turns out to be unsupported.
        provider->set("history", "last_folder", fs::path(path).parent_path().string());
        config::save();
    }
    document::DocumentUri uri;
    try {
        uri = document::DocumentUri::from_filename(path);
    } catch (const document::UnsupportedDocumentFormatError&) {
        log().info("No format claims the file {}", path);
        // An unsupported file also closes the document that was open, before the message appears.
        view().unloadCurrentEbook();
        return show_unsupported_format();
    }
    // Unloads the open document itself, without announcing its close after the new one.
    view().open_uri(uri);
}

void FileMenu::onNewWindow(wxCommandEvent&) {
    std::vector<std::string> args;
    // The new process is separate and knows nothing of this one's settings, so debug mode is
    // handed on as an argument.
    if (app.debug) args.emplace_back("--debug");
    run_subcommand_in_a_new_process(args);
}

void FileMenu::onImportQrd(wxCommandEvent&) {
    wxFileDialog dialog(&view(), to_wx(_("Import QRD file")), wxString(), wxString(), "*.qrd",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const auto info = get_book_info(fs::path(dialog.GetPath().utf8_string()));
    if (!info) {
        wxMessageBox(to_wx(_("The QRD file could not be imported")), to_wx(_("Failed to import QRD file")),
                     wxOK | wxICON_ERROR, &view());
        return;
    }
    document::DocumentUri uri;
    try {
        uri = document::DocumentUri::from_filename(info->original_path);
    } catch (const document::UnsupportedDocumentFormatError&) {
        // Unlike open_path, a failed import leaves the open document as it is.
        return show_unsupported_format();
    }
    // The reading position from the QRD file travels as an opening argument, so the document can
    // be opened at that place.
    uri.openner_args.set("position", static_cast<long long>(info->current_position));
    wxWeakRef<BookViewerWindow> window(&view());
    // The address is captured by value, because the local one is gone when the deferred call runs.
    call_after([window, uri] {
        if (window) window->open_uri(uri);
    });
}

void FileMenu::onPin(wxCommandEvent& event) {
    if (!reader().ready()) return;
    // wxWidgets has already flipped the tick when the event arrives, so this is the state the user
    // wants, not the previous one.
    const bool pinned = event.IsChecked();
    try {
        with_identity(reader(), [pinned](const auto& id) { return pinned ? database::pin(id) : database::unpin(id); });
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to pin the document", error);
        // Puts the tick back to what the database still holds. The sound and the announcement come
        // after this point, so they are given only for a change that was stored.
        pin_item_->Check(!pinned);
        return;
    }
    play_sound("pinning");
    announce(pinned ? _("Pinned") : _("Unpinned"));
    rebuild_pinned_list();
}

void FileMenu::onClearPinned(wxCommandEvent&) {
    database::clear_pinned();
    rebuild_pinned_list();
    // The open document may have been among those cleared, so its tick goes too.
    pin_item_->Check(false);
}

void FileMenu::onClearRecent(wxCommandEvent&) {
    database::clear_recents();
    rebuild_recent_list();
}

// Makes a plain lowercase name out of a title, turning each run of other characters into one
// hyphen. "War & Peace, Vol. 2" becomes "war-peace-vol-2.txt". A hyphen is written only when a
// letter or digit follows and the name has begun, so there is none at either end. A title without
// ASCII letters or digits gives "document.txt".
std::string FileMenu::export_file_name(const std::string& title) {
    std::string name;
    bool pending_hyphen = false;
    for (const unsigned char c : title) {
        // The bytes of a UTF-8 character outside ASCII are 0x80 or above and count as separators.
        // Reading them as unsigned char matters, since isalnum is undefined for negative values
        // other than EOF.
        if (c < 0x80 && std::isalnum(c)) {
            if (pending_hyphen && !name.empty()) name += '-';
            pending_hyphen = false;
            name += utils::ascii_lower(static_cast<char>(c));
        } else {
            pending_hyphen = true;
        }
    }
    return (name.empty() ? std::string("document") : name) + ".txt";
}

void FileMenu::onExport(wxCommandEvent&) {
    if (!reader().ready()) return;
    wxFileDialog dialog(&view(), to_wx(_("Save As")), wxGetHomeDir(),
                        to_wx(export_file_name(reader().current_book().title)),
                        to_wx(_("Plain Text") + std::string(" (*.txt)|*.txt")), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = dialog.GetPath().utf8_string();
    if (path.empty()) return;
    export_to_text_file(path);
}

void FileMenu::export_to_text_file(const fs::path& target) {
    const auto document = reader().document();
    if (!document) return;
    // A single-page document is written in one go on the calling thread. Others are exported step
    // by step in the background with a progress dialog.
    if (auto* single = dynamic_cast<document::SinglePageDocument*>(document.get())) {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << utils::utf32_to_utf8(single->get_content());
        // Closing flushes the buffer, so the test after it also catches errors that appear only at
        // the last write, such as a full disk.
        out.close();
        if (!out) {
            log().error("Failed to write {}", target.string());
            view().notify_user(_("Error"), _("Failed to save the file."), View::MessageIcon::Error);
        }
        return;
    }
    run_text_export(document->export_to_text(target), document->page_count(), target);
}

void FileMenu::run_text_export(Generator<std::size_t> progress, std::size_t page_count, const fs::path& target) {
    // Shared between the dialog, which sets it on abort, and the worker, which reads it. It is
    // atomic because they run on different threads, and on the heap because both outlive this
    // call.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    RobustProgressDialog::Options options;
    options.maxvalue = static_cast<int>(page_count);
    options.can_abort = true;
    options.abort_callback = [cancelled] { *cancelled = true; };
    auto dialog = std::make_shared<RobustProgressDialog>(&view(), to_wx(_("Exporting Document")),
                                                         to_wx(_("Converting document to plain text.")), options);
    // The worker goes on after this function returns, so the generator is moved out of the
    // parameter into storage that the job keeps alive.
    auto items = std::make_shared<Generator<std::size_t>>(std::move(progress));
    *exporting_ = true;
    // The job captures exporting_ itself and not the menu, so it can reset the flag at the end
    // without reaching through this.
    threaded_worker().submit([items, dialog, cancelled, page_count, target, exporting = exporting_] {
        bool failed = false;
        try {
            // An abort is noticed between two steps: the one in progress is finished first.
            while (!*cancelled) {
                const auto done = items->next();
                if (!done) break;
                // The generator counts from 0 and the text from 1: with 12 pages, a value of 0
                // shows "Exporting Page 1 of 12". The format string is translated at run time,
                // hence fmt::runtime.
                dialog->Update(static_cast<int>(*done),
                               to_wx(fmt::format(fmt::runtime(_("Exporting Page {current} of {total}...")),
                                                 fmt::arg("current", *done + 1), fmt::arg("total", page_count))));
            }
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to export the document", error);
            failed = true;
        }
        // Closing stops the child process when the export was cut short.
        items->close();
        // The target is deleted after an abort or an error, so no partial text is left behind.
        // This comes after close(), when the generator has finished with the file. An abort that
        // arrives just after the last page has the same effect.
        if (*cancelled || failed) {
            std::error_code ec;
            fs::remove(target, ec);
        }
        dialog->Dismiss();
        *exporting = false;
    });
}

void FileMenu::onCloseCurrentFile(wxCommandEvent&) { view().unloadCurrentEbook(); }

// Empties the folder but keeps the folder itself, and returns how many files could not be deleted.
// If a subfolder holds two files that cannot be removed, the recursive call returns 2; the
// subfolder then stays as well but adds nothing, so the total is 2.
std::size_t FileMenu::clear_folder(const fs::path& folder, const Remove& remove) {
    std::size_t failed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that does not exist has nothing to clear and counts as success; one that exists but
    // cannot be listed counts as one failure.
    if (ec) return fs::exists(folder, ec) ? 1 : 0;
    for (const auto& entry : it) {
        std::error_code status_ec;
        // is_directory follows symbolic links. Leaving links out means the link itself is removed,
        // and the contents of the folder it points to are not touched.
        const bool is_dir = entry.is_directory(status_ec) && !entry.is_symlink(status_ec);
        if (is_dir) {
            // A folder that keeps something it could not delete stays; its files are counted.
            failed += clear_folder(entry.path(), remove);
            remove(entry.path());
        } else if (!remove(entry.path())) {
            ++failed;
        }
    }
    return failed;
}

std::size_t FileMenu::clear_documents_cache() {
    return clear_folder(home_data_path(), [](const fs::path& path) {
        std::error_code ec;
        fs::remove(path, ec);
        // Judged by the error code and not by the result of remove, which is also false for a file
        // that was already gone; that case counts as cleared.
        return !ec;
    });
}

void FileMenu::onClearDocumentsCache(wxCommandEvent&) {
    const int answer = wxMessageBox(to_wx(_("Are you sure you want to clear the documents cache?")),
                                    to_wx(_("Clear Documents Cache?")), wxYES_NO | wxICON_WARNING, &view());
    if (answer != wxYES) return;
    // The window may be closed while the cache is being cleared. The reference then gives null,
    // and the closing message appears without a parent.
    wxWeakRef<wxWindow> window(&view());
    AsyncSnakDialog<std::size_t>(
        [] { return clear_documents_cache(); },
        [window](const Future<std::size_t>& done) {
            std::size_t failed = 0;
            try {
                failed = done.get();
            } catch (const std::exception& error) {
                log_exception(log(), "Failed to clear the documents cache", error);
                // An exception from the background work is thrown again by get(). Counting it as
                // one failure makes the error message appear instead of the success message.
                failed = 1;
            }
            if (failed == 0) {
                wxMessageBox(to_wx(_("Documents cache has been cleared.")), to_wx(_("Success")),
                             wxOK | wxICON_INFORMATION, window.get());
            } else {
                log().warn("{} cached files could not be deleted", failed);
                wxMessageBox(to_wx(fmt::format(fmt::runtime(_("{count} cached files could not be deleted.\nClose "
                                                              "other copies of Lexivore and try again.")),
                                               fmt::arg("count", failed))),
                             to_wx(_("Error")), wxOK | wxICON_ERROR, window.get());
            }
        },
        to_wx(_("Clearing documents cache...")), &view());
}

void FileMenu::onPreferences(wxCommandEvent&) {
    const std::string title =
        fmt::format(fmt::runtime(_("{app_name} Preferences")), fmt::arg("app_name", AppIdentity::display_name));
    PreferencesDialog* dialog = nullptr;
    try {
        // If building the dialog throws, dialog is still null and there is nothing to destroy, so
        // the method logs the error and returns.
        dialog = new PreferencesDialog(&view(), to_wx(title));
    } catch (const std::exception& error) {
        log_exception(log(), "CRITICAL: Failed to instantiate PreferencesDialog.", error);
        return;
    }
    dialog->ShowModal();
    dialog->Destroy();
}

// Close sends the window a close event, so leaving by the menu takes the same path as closing the
// window by its frame.
void FileMenu::onExit(wxCommandEvent&) { view().Close(); }

}  // namespace lexivore::gui::book_viewer
