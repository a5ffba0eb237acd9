/*
 * Turns a file into HTML by running Pandoc on it and returns that HTML through the `get_html`
 * override. The key given to the macro for each class is stored in its `FormatInfo`, and
 * `get_html` reads it back through `info().format` to tell Pandoc which input format to expect. A
 * changed key therefore changes the conversion as well as the registration.
 */
#include "lexivore/document/formats/pandoc_document.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lexivore/i18n/translate.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

template <class Document>
FormatInfo pandoc_format(std::string format, std::string name, std::vector<std::string> extensions) {
    FormatInfo info = make_format_info<Document>(std::move(format), std::move(name),
                                                 std::move(extensions), HTML_CAPABILITIES);
    // Stored as a callable, so Pandoc is looked for when the check is run, not when this info is
    // built.
    info.check = [] { return pandoc::is_pandoc_installed(); };
    return info;
}

}  // namespace

std::string BasePandocDocument::get_html() {
    const auto path = get_file_system_path();
    std::error_code ec;
    // With the `error_code` overload a failed lookup yields false instead of a filesystem
    // exception, so a folder or an unreachable path also ends in `DocumentIOError`.
    if (!std::filesystem::is_regular_file(path, ec)) throw DocumentIOError("The file does not exist: " + path.string());
    std::string html;
    try {
        html = pandoc::convert(info().format, "html", {.input_file = path});
    } catch (const std::exception& e) {
        // A failed run, a time-out, or no Pandoc to run: the file is there, its conversion is not.
        throw DocumentConversionError(std::string("Pandoc could not convert the document: ") + e.what());
    }
    // Tested outside the `try`, so this error keeps its own message and is not wrapped in the one
    // above.
    if (!utils::is_valid_utf8(html)) throw DocumentConversionError("Pandoc's output is not UTF-8");
    return html;
}

// The trailing arguments become the list of file patterns, which lets one format claim several, as
// the manual pages do.
#define LEXIVORE_PANDOC_CLASS_INFO(Class, key, display_name, ...)                              \
    const FormatInfo& Class::class_info() {                                                    \
        static const FormatInfo info = pandoc_format<Class>(key, display_name, {__VA_ARGS__}); \
        return info;                                                                           \
    }

LEXIVORE_PANDOC_CLASS_INFO(RtfDocument, "rtf", wxTRANSLATE("Rich Text Document"), "*.rtf")
LEXIVORE_PANDOC_CLASS_INFO(DocbookDocument, "docbook", wxTRANSLATE("Docbook Document"), "*.docbook")
LEXIVORE_PANDOC_CLASS_INFO(JupyterNotebookDocument, "ipynb", wxTRANSLATE("Jupyter notebook"), "*.ipynb")
LEXIVORE_PANDOC_CLASS_INFO(LaTeXDocument, "latex", wxTRANSLATE("LaTeX Document"), "*.tex")
LEXIVORE_PANDOC_CLASS_INFO(Text2TagsDocument, "t2t", wxTRANSLATE("Text2Tags Document"), "*.t2t")
LEXIVORE_PANDOC_CLASS_INFO(ManPageDocument, "man", wxTRANSLATE("Unix manual page"), "*.1", "*.2", "*.3", "*.4",
                           "*.5", "*.6", "*.7", "*.8")
LEXIVORE_PANDOC_CLASS_INFO(FB2Document, "fb2", wxTRANSLATE("Fiction Book (FB2)"), "*.fb2")

#undef LEXIVORE_PANDOC_CLASS_INFO

}  // namespace lexivore::document::formats
