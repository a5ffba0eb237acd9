// Formats read by converting the file to standalone HTML with Pandoc: RTF, DocBook, Jupyter
// notebooks, LaTeX, txt2tags, manual pages and FictionBook. Each format key is also the name of
// Pandoc's reader for it. They exist only where Pandoc is installed.
#pragma once

#include <string>

#include "lexivore/document/formats/html.h"

namespace lexivore::document::formats {

class BasePandocDocument : public BaseHtmlDocument {
public:
    using BaseHtmlDocument::BaseHtmlDocument;

    // Pandoc's HTML for the file. A missing file fails it with DocumentIOError (the read then
    // fails with "Failed to get html"); a failed or timed-out run, no Pandoc, or output that is
    // not UTF-8 with DocumentConversionError, which the read passes on.
    std::string get_html() override;
};

#define LEXIVORE_PANDOC_FORMAT(Class)                                         \
    class Class : public BasePandocDocument {                                 \
    public:                                                                   \
        static const FormatInfo& class_info();                                \
        using BasePandocDocument::BasePandocDocument;                         \
        const FormatInfo& info() const override { return class_info(); }      \
    };

LEXIVORE_PANDOC_FORMAT(RtfDocument)
LEXIVORE_PANDOC_FORMAT(DocbookDocument)
LEXIVORE_PANDOC_FORMAT(JupyterNotebookDocument)
LEXIVORE_PANDOC_FORMAT(LaTeXDocument)
LEXIVORE_PANDOC_FORMAT(Text2TagsDocument)
LEXIVORE_PANDOC_FORMAT(ManPageDocument)
LEXIVORE_PANDOC_FORMAT(FB2Document)

#undef LEXIVORE_PANDOC_FORMAT

}  // namespace lexivore::document::formats
