/*
 * Reading converts the file with OdfParser and then throws ChangeDocument with the old and new
 * uri, so read() does not return normally and the HTML document takes over from there.
 */
#include "lexivore/document/formats/odf_text.h"

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/odf_parser.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::document::formats {

const FormatInfo& OdfTextDocument::class_info() {
    // Built on the first call; later calls return the same object.
    static const FormatInfo info = make_format_info<OdfTextDocument>(
        "odt", wxTRANSLATE("Open Document Text"), {"*.odt"}, DocumentCapability::ASYNC_READ);
    return info;
}

void OdfTextDocument::read() {
    const auto path = get_file_system_path();
    OdfParser parser(path);
    const auto converted = parser.get_converted_filename();
    DummyDocument::read();
    throw ChangeDocument(uri(), DocumentUri("html", converted.string()), "ODF converted to html");
}

}  // namespace lexivore::document::formats
