/*
 * Decodes a text file into `text_` and derives from it the cleaned `content_` that is shown.
 * `read` fills only the first; `get_content` makes the second when it is first asked for and keeps
 * it until the next `read` or `close`. The single table of contents entry spans the cleaned
 * content, not the decoded text.
 */
#include "lexivore/document/formats/plain_text.h"

#include <fmt/format.h>

#include "lexivore/document/errors.h"
#include "lexivore/structured_text/text_repair.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/text_cleanup.h"
#include "lexivore/utils/text_decoder.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::document::formats {

const FormatInfo& PlainTextDocument::class_info() {
    // Built in a lambda because the size limit has to be set before the object becomes const.
    static const FormatInfo info = [] {
        FormatInfo i = make_format_info<PlainTextDocument>(
            "txt", wxTRANSLATE("Plain Text File"), {"*.txt"},
            DocumentCapability::SINGLE_PAGE | DocumentCapability::LINKS | DocumentCapability::STRUCTURED_NAVIGATION);
        i.max_file_bytes = MAX_FILE_BYTES;
        return i;
    }();
    return info;
}

PlainTextDocument::PlainTextDocument(DocumentUri uri) : SinglePageDocument(std::move(uri)) {}

void PlainTextDocument::read() {
    filename_ = get_file_system_path();
    try {
        // Assigned only once decoding has succeeded, so a failure leaves the earlier text in
        // place.
        text_ = utils::utf8_to_utf32(utils::TextContentDecoder::from_filename(filename_).get_text());
    } catch (const std::exception& e) {
        // A folder, or a file we may not read.
        throw DocumentIOError(fmt::format("Cannot read {}: {}", filename_.string(), e.what()));
    }
    // The cached content belongs to the previous text and would otherwise still be returned after
    // a reload.
    content_.reset();
    SinglePageDocument::read();
}

void PlainTextDocument::close() {
    SinglePageDocument::close();
    text_.reset();
    content_.reset();
}

const std::u32string& PlainTextDocument::get_content() {
    if (content_) return *content_;
    // Covers a call before `read` or after `close`; an unreadable file then makes this getter
    // throw `DocumentIOError`.
    if (!text_) read();
    if (text_->size() > MAX_NUM_CHARS) {
        // The repair is too slow on such sizes; the text is shown as decoded.
        content_ = *text_;
    } else {
        structured_text::TextRepairOptions options;
        options.max_segment_length = MAX_NUM_CHARS;
        content_ = structured_text::repair_text(utils::remove_excess_blank_lines(*text_), options);
    }
    return *content_;
}

std::shared_ptr<Section> PlainTextDocument::toc_tree() {
    if (!toc_) {
        toc_ = Section::create("", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, get_content().size())});
    }
    return toc_;
}

BookMetadata PlainTextDocument::metadata() {
    if (!metadata_) {
        // The name without its ".txt"; a file named otherwise keeps its whole name.
        std::string title = std::filesystem::path(uri().path).filename().string();
        if (title.size() >= 4 && utils::ascii_lower(title.substr(title.size() - 4)) == ".txt") {
            title.resize(title.size() - 4);
        }
        metadata_ = BookMetadata{.title = std::move(title)};
    }
    return *metadata_;
}

}  // namespace lexivore::document::formats
