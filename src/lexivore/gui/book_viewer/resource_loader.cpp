#include "lexivore/gui/book_viewer/resource_loader.h"

#include <optional>
#include <string>

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include "lexivore/database/recents.h"
#include "lexivore/document/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader_errors.h"
#include "lexivore/reader/reader_uri_resolver.h"

namespace lexivore::gui::book_viewer {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.book_viewer.loader");
    return *logger;
}

struct FailureBox {
    std::string log_line;
    std::string title;
    std::string message;
    View::MessageIcon icon = View::MessageIcon::Error;
};

void show_later(BookViewerWindow& view, FailureBox box) {
    wxWeakRef<BookViewerWindow> window(&view);
    call_after([window, box] {
        if (window) window->notify_user(box.title, box.message, box.icon);
    });
}

void offer_removal_from_lists(BookViewerWindow& view, const document::DocumentUri& uri) {
    const int answer = wxMessageBox(
        wxString::FromUTF8(_("Failed to open document.\nWould you like to remove its entry from the 'recent "
                             "documents' and 'pinned documents' lists?")),
        wxString::FromUTF8(_("Remove from lists?")), wxYES_NO | wxICON_WARNING, &view);
    if (answer != wxYES) return;
    try {
        database::remove_from_recents(uri);
        database::remove_from_pinned(uri);
    } catch (const std::exception& error) {
        log_exception(log(), "Could not remove the document from the lists", error);
    }
}

void choose_member(BookViewerWindow& view, const document::DocumentUri& uri,
                   const std::vector<std::string>& members) {
    wxArrayString choices;
    for (const auto& name : members) choices.Add(wxString::FromUTF8(name));
    wxSingleChoiceDialog dialog(&view, wxString::FromUTF8(_("Documents")),
                                wxString::FromUTF8(_("Multiple documents found")), choices);
    if (dialog.ShowModal() != wxID_OK) return;
    document::ViewArgs args;
    args.member = dialog.GetStringSelection().utf8_string();
    view.open_uri(uri.create_copy({}, {}, {}, args));
}

void finish(BookViewerWindow& view, UriResolver::Result result, const std::function<void()>& callback) {
    if (!result.first) return;
    view.load_document(std::move(result.first), std::move(result.second));
    if (callback) callback();
}
}  // namespace

void ResourceLoader::handle_failure(BookViewerWindow& view, const document::DocumentUri& uri,
                                    std::exception_ptr error) {
    FailureBox box;
    try {
        std::rethrow_exception(error);
    } catch (const DecryptionRequired&) {
        view.decrypt_document(uri);
        return;
    } catch (const document::ArchiveContainsMultipleDocuments& multiple) {
        log().info("Archive contains multiple documents");
        choose_member(view, uri, multiple.document_list());
        return;
    } catch (const ResourceDoesNotExist& e) {
        box = {"Failed to open file. File does not exist", _("Document not found"),
               _("Could not open Document.\nThe document does not exist.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::DocumentRestrictedError& e) {
        box = {"Failed to open document. The document is restricted by the author.", _("Document Restricted"),
               _("Could not open Document.\nThe document is restricted by the publisher.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::EncryptedArchiveNotSupportedError& e) {
        box = {"Failed to open document. The archive is encrypted.", _("Encrypted Archive"),
               _("Could not open the archive.\nEncrypted RAR archives are not supported. Extract the document "
                 "from the archive and open it directly.")};
        log_exception(log(), box.log_line, e);
    } catch (const UnsupportedDocumentError& e) {
        box = {"Unsupported file format", _("Unsupported Document Format"),
               _("The format of the given document is not supported by Lexivore."), View::MessageIcon::Warning};
        log_exception(log(), box.log_line, e);
    } catch (const document::ArchiveContainsNoDocumentsError& e) {
        box = {"Archive contains no documents", _("Archive contains no documents"),
               _("Lexivore cannot open this archive file.\nThe archive contains no documents.")};
        log_exception(log(), box.log_line, e);
    } catch (const ReaderError& e) {
        box = {"Unsupported file format", _("Error Opening Document"),
               _("Could not open file\n.Either the file  has been damaged during download, or it has been "
                 "corrupted in some other way.")};
        log_exception(log(), box.log_line, e);
    } catch (const std::exception& e) {
        box = {"Unknown error occurred", _("Error Openning Document"),
               _("Could not open document.\nAn unknown error occurred while loading the file.")};
        log_exception(log(), box.log_line, e);
    } catch (...) {
        box = {"Unknown error occurred", _("Error Openning Document"),
               _("Could not open document.\nAn unknown error occurred while loading the file.")};
        log().error(box.log_line);
    }
    show_later(view, box);
    wxWeakRef<BookViewerWindow> window(&view);
    call_after([window] {
        if (window) window->unloadCurrentEbook();
    });
    if (uri.view_args.is_from_list()) offer_removal_from_lists(view, uri);
    if (app.debug) std::rethrow_exception(error);
}

ResourceLoader::ResourceLoader(BookViewerWindow& view, const document::DocumentUri& uri,
                               std::function<void()> callback) {
    std::optional<UriResolver> resolver;
    try {
        resolver.emplace(uri);
    } catch (const ReaderError& error) {
        log_exception(log(), "Failed to resolve document uri: " + uri.to_uri_string(), error);
        show_later(view, {"", _("Failed to open document"),
                          _("The document you are trying to open could not be opened in Lexivore.")});
        return;
    }
    if (!resolver->should_read_async()) {
        UriResolver::Result result;
        try {
            result = resolver->read_document();
        } catch (...) {
            handle_failure(view, uri, std::current_exception());
            return;
        }
        finish(view, std::move(result), callback);
        return;
    }
    // Shared with the worker: set when the user dismisses the notice, which gives up this open.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    wxWeakRef<BookViewerWindow> window(&view);
    AsyncSnakDialog<UriResolver::Result>(
        [resolver = *resolver] { return resolver.read_document(); },
        [window, uri, cancelled, callback](const Future<UriResolver::Result>& done) {
            if (!window || cancelled->load()) return;
            UriResolver::Result result;
            try {
                result = done.get();
            } catch (...) {
                handle_failure(*window, uri, std::current_exception());
                return;
            }
            finish(*window, std::move(result), callback);
        },
        wxString::FromUTF8(_("Opening document, please wait...")), &view,
        [cancelled] {
            cancelled->store(true);
            return true;
        });
}

}  // namespace lexivore::gui::book_viewer
