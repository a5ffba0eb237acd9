/*
 * Takes a document URI through resolving, reading and loading, and answers what goes wrong on the
 * way. The read runs on the spot or through the background hook, and both routes meet in finish on
 * success and in handle_failure on an exception. A password or an archive member chosen by the
 * user starts a new round through view.open_uri with changed view arguments; other failures end in
 * a message and an unload. The ladder holds no state of an attempt, only the view reference and
 * the hooks, so copies of it can travel in callbacks.
 */
#include "lexivore/reader/open_ladder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/database/recents.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader_errors.h"

namespace lexivore {

using document::DocumentUri;

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("gui.book_viewer.loader");
    return *logger;
}

// log_line goes to the log untranslated, while title and message are translated for the user. The
// icon has a default, so a failure names one only when it is not an error.
struct FailureBox {
    std::string log_line;
    std::string title;
    std::string message;
    View::MessageIcon icon = View::MessageIcon::Error;
};

}  // namespace

OpenLadder::OpenLadder(View& view, Hooks hooks) : view_(view), hooks_(std::move(hooks)) {}

// Without the hook the step has finished when this returns, so steps then simply run in the order
// they are passed.
void OpenLadder::run_later(std::function<void()> step) const {
    if (hooks_.later) {
        hooks_.later(std::move(step));
    } else {
        step();
    }
}

void OpenLadder::open(const DocumentUri& uri, std::function<void()> callback) const {
    // An optional lets the resolver be built inside the try and still be used after it.
    std::optional<UriResolver> resolver;
    try {
        resolver.emplace(uri);
    } catch (const ReaderError& error) {
        log_exception(log(), "Failed to resolve document uri: " + uri.to_uri_string(), error);
        // The step takes the view, not this ladder, because it may run after the ladder is gone.
        // The view itself must still exist then.
        View& view = view_;
        run_later([&view] {
            view.notify_user(
                _("Failed to open document"),
                _("The document you are trying to open could not be opened in Lexivore."),
                View::MessageIcon::Error);
        });
        return;
    }
    // A format that wants a background read is still read here when no hook was given.
    if (!resolver->should_read_async() || !hooks_.read_in_background) {
        UriResolver::Result result;
        try {
            result = resolver->read_document();
        } catch (...) {
            handle_failure(uri, std::current_exception());
            return;
        }
        finish(uri, std::move(result), callback);
        return;
    }
    // open returns before this read ends, so the callbacks own copies of the resolver, the ladder,
    // the URI and the callback. Capturing this or a reference to the arguments would leave them
    // dangling.
    hooks_.read_in_background(
        [resolver = *resolver] { return resolver.read_document(); },
        [ladder = *this, uri, callback](UriResolver::Result result, std::exception_ptr error) {
            // The error is looked at first; when there is one, the result is not used.
            if (error) {
                ladder.handle_failure(uri, error);
                return;
            }
            ladder.finish(uri, std::move(result), callback);
        },
        // Nobody is told any more, but the log still is.
        [uri](std::exception_ptr error) {
            if (!error) return;
            const std::string line =
                "Failed to open document after the wait was given up: " + uri.to_uri_string();
            // An exception_ptr can be examined only by throwing it again, hence the try around a
            // plain log call.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log_reader_error(log(), line, e);
            } catch (...) {
                log().error(line);
            }
        });
}

void OpenLadder::finish(const DocumentUri& uri, UriResolver::Result result,
                        const std::function<void()>& callback) const {
    // A read that gave no document ends here quietly: no message, no load and no callback.
    if (!result.first) return;
    // Only the load is guarded. The callback runs after the try, so an exception of its own passes
    // to the caller and is not reported as a failed opening.
    try {
        view_.load_document(std::move(result.first), std::move(result.second));
    } catch (...) {
        handle_failure(uri, std::current_exception());
        return;
    }
    if (callback) callback();
}

void OpenLadder::handle_failure(const DocumentUri& uri, std::exception_ptr error) const {
    FailureBox box;
    // The error is thrown again to sort it by type. The first catch that fits wins, so the broad
    // ones, ReaderError, std::exception and the catch-all, must stay at the end; a new specific
    // kind goes above them.
    try {
        std::rethrow_exception(error);
    } catch (const DecryptionRequired&) {
        // This case and the next return before the box is used: the attempt goes on with the
        // user's answer, so no message is shown and nothing is unloaded.
        decrypt_document(view_, uri);
        return;
    } catch (const document::ArchiveContainsMultipleDocuments& multiple) {
        log().info("Archive contains multiple documents");
        choose_member(uri, multiple.document_list());
        return;
    } catch (const ResourceDoesNotExist& e) {
        box = {"Failed to open file. File does not exist", _("Document not found"),
               _("Could not open Document.\nThe document does not exist.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::DocumentRestrictedError& e) {
        box = {"Failed to open document. The document is restricted by the author.",
               _("Document Restricted"),
               _("Could not open Document.\nThe document is restricted by the publisher.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::EncryptedArchiveNotSupportedError& e) {
        box = {"Failed to open document. The archive is encrypted.", _("Encrypted Archive"),
               _("Could not open the archive.\nEncrypted RAR archives are not supported. Extract "
                 "the document from the archive and open it directly.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::DocumentConversionError& e) {
        // The converter's error is in the log line.
        box = {"Failed to convert the document", _("Conversion Failed"),
               _("Could not open Document.\nThe document could not be converted into a form "
                 "Lexivore can read.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::DocumentTooLargeError& e) {
        box = {"Failed to open document. The document is too large.", _("Document Too Large"),
               _("Could not open Document.\nThe document, or a part of it, is larger than Lexivore can "
                 "read.")};
        log_exception(log(), box.log_line, e);
    } catch (const document::ZipLimitError& e) {
        box = {"Failed to open document. The document is too large.", _("Document Too Large"),
               _("Could not open Document.\nThe document, or a part of it, is larger than Lexivore can "
                 "read.")};
        log_exception(log(), box.log_line, e);
    } catch (const UnsupportedDocumentError& e) {
        box = {"Unsupported file format", _("Unsupported Document Format"),
               _("The format of the given document is not supported by Lexivore."),
               View::MessageIcon::Warning};
        log_exception(log(), box.log_line, e);
    } catch (const document::ArchiveContainsNoDocumentsError& e) {
        box = {"Archive contains no documents", _("Archive contains no documents"),
               _("Lexivore cannot open this archive file.\nThe archive contains no documents.")};
        log_exception(log(), box.log_line, e);
    } catch (const ReaderError& e) {
        box = {"Unsupported file format", _("Error Opening Document"),
               _("Could not open file\n.Either the file  has been damaged during download, or it "
                 "has been corrupted in some other way.")};
        log_exception(log(), box.log_line, e);
    } catch (const std::exception& e) {
        box = {"Unknown error occurred", _("Error Openning Document"),
               _("Could not open document.\nAn unknown error occurred while loading the file.")};
        log_exception(log(), box.log_line, e);
    } catch (...) {
        box = {"Unknown error occurred", _("Error Openning Document"),
               _("Could not open document.\nAn unknown error occurred while loading the file.")};
        // There is no exception object to describe here, so the line is logged alone.
        log().error(box.log_line);
    }
    // The message and the unload wait for the events queued; the question about the lists
    // comes at once.
    View& view = view_;
    // The box is copied into the step, which may run after this function has returned. The message
    // is queued before the unload, so the user is told first.
    run_later([&view, box] { view.notify_user(box.title, box.message, box.icon); });
    run_later([&view] { view.unloadCurrentEbook(); });
    // Every failure that filled a box gets here, not a missing file alone.
    if (uri.view_args.is_from_list()) offer_removal_from_lists(uri);
    // Not raised again, even in debug mode: the failure was answered and logged with its
    // trace, and a caller's own box would tell it twice.
}

void OpenLadder::decrypt_document(View& view, const DocumentUri& uri) {
    // The first round has no attempt mark, so the prompt comes without a complaint. A round
    // started below carries the mark, and coming back here with it means the password did not
    // work.
    if (uri.view_args.n_attempts) {
        view.notify_user(_("Incorrect Password"),
                         _("The password you provided is incorrect.\nPlease try again with the "
                           "correct password."),
                         View::MessageIcon::Error);
    }
    const auto password = view.get_password_from_user();
    if (!password) return;
    document::ViewArgs args;
    args.decryption_key = *password;
    // A mark, not a count: it stays "1" however many passwords are tried.
    args.n_attempts = "1";
    view.open_uri(uri.create_copy({}, {}, {}, args));
}

void OpenLadder::choose_member(const DocumentUri& uri,
                               const std::vector<std::string>& members) const {
    const auto chosen =
        view_.get_choice_from_user(_("Multiple documents found"), _("Documents"), members);
    // A cancelled choice opens nothing, and an index outside the list is refused: with three
    // members only 0 to 2 pass.
    if (!chosen || *chosen >= members.size()) return;
    document::ViewArgs args;
    args.member = members[*chosen];
    view_.open_uri(uri.create_copy({}, {}, {}, args));
}

void OpenLadder::offer_removal_from_lists(const DocumentUri& uri) const {
    const bool remove = view_.get_confirmation_from_user(
        _("Remove from lists?"),
        _("Failed to open document.\nWould you like to remove its entry from the 'recent "
          "documents' and 'pinned documents' lists?"),
        View::MessageIcon::Warning);
    if (!remove) return;
    // Both removals share one try, so when the first throws, the second is skipped.
    try {
        database::remove_from_recents(uri);
        database::remove_from_pinned(uri);
    } catch (const std::exception& error) {
        log_exception(log(), "Could not remove the document from the lists", error);
    }
    // Also after a partial failure: the menus show what the database holds.
    if (hooks_.lists_changed) hooks_.lists_changed();
}

}  // namespace lexivore
