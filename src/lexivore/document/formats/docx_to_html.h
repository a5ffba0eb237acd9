// Word (DOCX) to HTML: paragraph styles become headings, numbering becomes lists, tables keep
// their spans, links follow the relationships, bookmarks become anchors, and footnotes and
// endnotes are gathered at the end. Images and styling are left out: only the text matters.
#pragma once

#include <string>

#include "lexivore/document/zip_archive.h"

namespace lexivore::document::formats {

// The package holds no main document part.
LEXIVORE_DEFINE_ERROR(DocxFormatError, DocumentError);

// A whole HTML document (UTF-8). DocxFormatError when there is no main document; DocumentError
// when a part the text needs is damaged.
std::string convert_docx_to_html(ZipArchive& archive);

}  // namespace lexivore::document::formats
