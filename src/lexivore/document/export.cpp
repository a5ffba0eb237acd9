/*
 * Gathers the text of a whole document in memory page by page, handing control back with a
 * progress count, and writes the target in one go at the end.
 */
#include "lexivore/document/export.h"


#include <cerrno>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/errors.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

std::string plain_text_export_header(const std::string& title) {
    if (title.empty()) return {};
    return title + "\n" + std::string(30, '-') + "\n";
}


namespace {

Generator<std::size_t> export_pages(DocumentCloser document, std::filesystem::path target) {
    BaseDocument& doc = document.get();
    std::string text = plain_text_export_header(doc.metadata().title);
    const std::size_t count = doc.page_count();
    for (std::size_t index = 0; index < count; ++index) {
        text += utils::utf32_to_utf8(doc.get_page_content(index));
        text += kPageTerminator;
        // The last count is held back until the file is written: with 3 pages, 1 and 2 come from
        // here and 3 follows the write.
        if (index + 1 < count) co_yield index + 1;
    }
    utils::write_file_atomically(target, text);
    if (count > 0) co_yield count;
}

}  // namespace

Generator<std::size_t> export_to_plain_text(std::shared_ptr<BaseDocument> document, std::filesystem::path target,
                                            bool close_document) {
    // The closer moves into the coroutine's frame and lives as long as that frame does.
    return export_pages(DocumentCloser(std::move(document), close_document), std::move(target));
}

}  // namespace lexivore::document
