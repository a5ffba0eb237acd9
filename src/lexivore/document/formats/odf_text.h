// OpenDocument text (ODT): converted once to an HTML file and opened as that file.
#pragma once

#include "lexivore/document/base_document.h"

namespace lexivore::document::formats {

class OdfTextDocument : public DummyDocument {
public:
    static const FormatInfo& class_info();
    using DummyDocument::DummyDocument;
    const FormatInfo& info() const override { return class_info(); }

    // Always ends in ChangeDocument to the converted file (format "html").
    void read() override;
};

}  // namespace lexivore::document::formats
