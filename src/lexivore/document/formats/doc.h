// Word 97-2003 documents (DOC): converted once to DocBook with antiword and opened as that file
// through the Pandoc DocBook reader.
#pragma once

#include <filesystem>
#include <string>

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

class Word97Document : public DummyDocument {
public:
    static const FormatInfo& class_info();
    using DummyDocument::DummyDocument;
    const FormatInfo& info() const override { return class_info(); }

    // Converts on the reading thread, then ChangeDocument to the DocBook file (format "docbook").
    void read() override;

    // The DocBook file in ".doc_to_docbook" named by the MD5 digest of the DOC's content;
    // converted and written (temporary name, then rename) when it is not there.
    static std::filesystem::path get_converted_filename(const std::filesystem::path& doc_file);
    // antiword's DocBook output for a copy of the file named "document.doc" in a new temporary
    // folder (so antiword never sees the user's file name). DocumentError "Failed to process
    // document." when antiword fails; OSError when it cannot be started.
    static std::string convert_to_docbook(const std::filesystem::path& doc_file);

    // The antiword program: Debian's, found on PATH.
    static std::string antiword_program();
#ifdef LEXIVORE_TESTING
    static void set_antiword_program_for_testing(std::string program);
#endif
};

}  // namespace lexivore::document::formats
