// Plain-text export of a whole document.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "lexivore/concurrency/concurrency_generator.h"

namespace lexivore::document {

class BaseDocument;

// The whole export text: the title, a newline, 30 hyphens and a newline when the title is not
// empty; then each page's text followed by a newline, a form feed and a newline.
std::string plain_text_export_header(const std::string& title);
inline constexpr std::string_view kPageTerminator = "\n\f\n";

// Yields the number of pages done after each page (1, 2, ...). The target is written (UTF-8,
// through a temporary file renamed into place) once every page is done, before the last count
// is yielded; stopping earlier leaves any earlier file untouched. With close_document the
// document is closed when the generator ends in any way.
Generator<std::size_t> export_to_plain_text(std::shared_ptr<BaseDocument> document, std::filesystem::path target,
                                            bool close_document);


}  // namespace lexivore::document
