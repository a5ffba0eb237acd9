/*
 * Turns the filename of a `launcher` or `benchmark` command line into an open document. The
 * handlers open nothing themselves: each connects a receiver to app_window_shown and answers
 * nullopt, so that start-up goes on to the GUI. When the signal comes, open_launcher_document has
 * `resolve` turn the text into a document URI and hands it to the main window, or logs and shows
 * the failure. The registration has to come before the command line is parsed, because the parser
 * is built from the registered handlers.
 */
#include "lexivore/app/bootstrap_subcommands.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include <wx/defs.h>

#include "lexivore/app/app.h"
#include "lexivore/command_line_args.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/signals.h"

namespace lexivore {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("bootstrap");
    return *logger;
}

void add_filename_argument(SubcommandParser& parser) {
    parser.add_positional("filename", "File to open");
}

// Connected strongly: it must outlive the command-line handling.
void open_on_window_shown(const DefaultCommandlineArgumentNamespace& args) {
    const std::string filename = args.get("filename").value_or("");
    signals::app_window_shown.connect_strong([filename] { open_launcher_document(filename); });
}

class LauncherSubcommand final : public BaseSubcommandHandler {
public:
    std::string_view subcommand_name() const override { return "launcher"; }
    std::string_view class_name() const override { return "LauncherSubcommand"; }
    void add_arguments(SubcommandParser& parser) const override {
        add_filename_argument(parser);
        parser.add_flag("--restarted", "The program was restarted");
    }
    std::optional<int> handle_commandline_args(
        const DefaultCommandlineArgumentNamespace& args) const override {
        open_on_window_shown(args);
        return std::nullopt;
    }
};

class BenchmarkSubcommand final : public BaseSubcommandHandler {
public:
    std::string_view subcommand_name() const override { return "benchmark"; }
    std::string_view class_name() const override { return "BenchmarkSubcommand"; }
    void add_arguments(SubcommandParser& parser) const override { add_filename_argument(parser); }
    std::optional<int> handle_commandline_args(
        const DefaultCommandlineArgumentNamespace& args) const override {
        signals::reader_page_changed.connect_strong([] {
            log().info("Benchmark finished: the first page is shown.");
            // _exit runs no exit handlers and flushes no C streams, so what they still hold is
            // written out first.
            std::fflush(nullptr);
            ::_exit(0);
        });
        open_on_window_shown(args);
        return std::nullopt;
    }
};

// Tries the forms in a fixed order: an existing regular file, a URI, then base64. A file on disk
// therefore wins over any other reading of the same text. A text that fails as URI or base64 is
// logged and gives nullopt.
std::optional<document::DocumentUri> resolve(const std::string& filename) {
    std::error_code ec;
    // /dev/null exists too, but only a regular file is a document.
    if (std::filesystem::is_regular_file(filename, ec)) {
        log().info("The application was invoked with a file: {}", filename);
        // Outside the try below, so whatever this throws passes through to the handlers of
        // open_launcher_document, which tell the user more than "not found".
        return document::DocumentUri::from_filename(filename);
    }
    try {
        if (document::DocumentUri::is_lexivore_uri(filename)) {
            auto uri = document::DocumentUri::from_uri_string(filename);
            log().info("The application was invoked with a uri: {}", uri.to_uri_string());
            return uri;
        }
        return document::DocumentUri::from_base64_encoded_string(filename);
    } catch (const std::exception& error) {
        log_exception(log(), "Invalid or unknown document uri: " + filename, error);
        return std::nullopt;
    }
}
}  // namespace

void register_gui_start_subcommands() {
    register_subcommand<LauncherSubcommand>();
    register_subcommand<BenchmarkSubcommand>();
}

void open_launcher_document(const std::string& filename) {
    auto* application = lexivore_app();
    // Without an application or a main window the outcome is logged but nothing is opened or
    // shown, hence the check of `frame` before each use.
    auto* frame = application ? application->mainFrame : nullptr;
    try {
        auto uri = resolve(filename);
        if (!uri) {
            // A name that is neither a file nor a URI: the user asked for a document that is
            // not there (a folder is no document either).
            if (frame && !filename.empty() && filename != "/dev/null") {
                frame->notify_user(_("Document not found"), _("Could not open Document.\nThe document does not exist."),
                                   wxICON_ERROR);
            }
            return;
        }
        if (frame) frame->open_uri(*uri);
    } catch (const document::UnsupportedDocumentFormatError& error) {
        // C++ takes the first handler that matches, so this specific one has to stand before the
        // one for std::exception, or the user would get the general message.
        log_exception(log(), "Unsupported file format", error);
        if (frame) {
            frame->notify_user(_("Unsupported Document Format"),
                               _("The format of the given document is not supported by Lexivore."),
                               wxICON_WARNING);
        }
    } catch (const std::exception& error) {
        log_exception(log(), "Unknown error occurred", error);
        if (frame) {
            frame->notify_user(_("Error Openning Document"),
                               _("Could not open document.\nAn unknown error occurred while loading the file."),
                               wxICON_ERROR);
        }
    }
}

}  // namespace lexivore
