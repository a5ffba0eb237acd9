/*
 * Keeps one process-wide list of formats behind a reader-writer lock and answers lookups by key
 * and by extension. Entries are immutable and shared, so a lookup hands out pointers that stay
 * valid after the table is changed or emptied. Registration goes through add_to(), which drops
 * formats that have no key or fail their check and keeps the lower-cased keys unique. Built-ins
 * are assembled in a list of their own and then put ahead of whatever was registered before them.
 */
#include "lexivore/document/format_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lexivore/document/formats/archive.h"
#include "lexivore/document/formats/doc.h"
#include "lexivore/document/formats/docx.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/formats/fitz_document.h"
#include "lexivore/document/formats/fitz_pdf_document.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/html_web.h"
#include "lexivore/document/formats/markdown.h"
#include "lexivore/document/formats/mobi_document.h"
#include "lexivore/document/formats/odf_presentation.h"
#include "lexivore/document/formats/odf_text.h"
#include "lexivore/document/formats/pandoc_document.h"
#include "lexivore/document/formats/plain_text.h"
#include "lexivore/document/formats/pptx.h"
#include "lexivore/utils/text.h"


namespace lexivore::document {

namespace {

using Formats = std::vector<std::shared_ptr<const FormatInfo>>;

struct Registry {
    std::shared_mutex mutex;
    Formats formats;
    bool has_builtins = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The built-in formats in the order the open dialog lists them; an extension claimed twice
// resolves to the earlier one.
std::vector<FormatInfo> builtin_formats() {
    // In this order in the open-file filter.
    return {
        formats::ArchivedDocument::class_info(),
        formats::EpubDocument::class_info(),
        FitzXpsDocument::class_info(),
        FitzCBZDocument::class_info(),
        formats::FileSystemHtmlDocument::class_info(),
        formats::WebHtmlDocument::class_info(),
        formats::RtfDocument::class_info(),
        formats::DocbookDocument::class_info(),
        formats::JupyterNotebookDocument::class_info(),
        formats::LaTeXDocument::class_info(),
        formats::Text2TagsDocument::class_info(),
        formats::ManPageDocument::class_info(),
        FitzFB2Document::class_info(),
        formats::FB2Document::class_info(),
        formats::MarkdownDocument::class_info(),
        formats::MobiDocument::class_info(),
        formats::OdfTextDocument::class_info(),
        formats::OdfPresentation::class_info(),
        FitzPdfDocument::class_info(),
        formats::PlainTextDocument::class_info(),
        formats::PowerpointPresentation::class_info(),
        formats::WordDocument::class_info(),
        formats::Word97Document::class_info(),
    };
}

// The key must already be lower-cased, since only the stored side is folded here.
Formats::iterator find_key(Formats& formats, const std::string& key) {
    return std::find_if(formats.begin(), formats.end(),
                        [&](const auto& existing) { return utils::ascii_lower(existing->format) == key; });
}

void add_to(Formats& formats, FormatInfo info) {
    if (info.format.empty()) return;
    // Runs while the caller holds the registry's exclusive lock, so a check must not call back
    // into the registry: the mutex is not recursive.
    if (info.check && !info.check()) return;
    const std::string key = utils::ascii_lower(info.format);
    auto entry = std::make_shared<const FormatInfo>(std::move(info));
    const auto it = find_key(formats, key);
    // Only the pointer is swapped: the entry keeps its place in the order, and a list copied out
    // earlier still holds the old one.
    if (it != formats.end()) *it = std::move(entry);
    else formats.push_back(std::move(entry));
}

}  // namespace

void register_document_formats() {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    if (reg.has_builtins) return;
    reg.has_builtins = true;
    Formats builtins;
    for (auto& info : builtin_formats()) add_to(builtins, std::move(info));
    // A format registered earlier under a built-in key stays: it was meant to replace it.
    std::erase_if(builtins, [&](const auto& info) {
        return find_key(reg.formats, utils::ascii_lower(info->format)) != reg.formats.end();
    });
    // With x and epub registered earlier and the built-ins a, epub and b, the built-in epub has
    // been erased above and the table becomes a, b, x, epub.
    reg.formats.insert(reg.formats.begin(), builtins.begin(), builtins.end());
}

void register_document_format(FormatInfo info) {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    add_to(reg.formats, std::move(info));
}

std::vector<std::shared_ptr<const FormatInfo>> document_classes() {
    auto& reg = registry();
    std::shared_lock lock(reg.mutex);
    // Copied under the lock, so callers can loop over the list without holding it while others
    // register.
    return reg.formats;
}

// The match ignores ASCII case; null means that no such format is registered.
std::shared_ptr<const FormatInfo> get_document_class_given_format(std::string_view format) {
    const std::string key = utils::ascii_lower(format);
    auto& reg = registry();
    std::shared_lock lock(reg.mutex);
    for (const auto& info : reg.formats) {
        if (utils::ascii_lower(info->format) == key) return info;
    }
    return nullptr;
}

std::set<std::string> get_supported_file_extensions() {
    std::set<std::string> result;
    for (const auto& info : document_classes()) {
        for (const auto& pattern : info->extensions) {
            // The pattern *.epub is stored as .epub, while one without a leading star goes in
            // whole; the set merges extensions that several formats claim.
            result.insert(!pattern.empty() && pattern.front() == '*' ? pattern.substr(1) : pattern);
        }
    }
    return result;
}

#ifdef LEXIVORE_TESTING
void clear_document_formats_for_testing() {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    reg.formats.clear();
    // Without this reset the next register_document_formats() would return at once and leave the
    // table without its built-ins.
    reg.has_builtins = false;
}
#endif

}  // namespace lexivore::document
