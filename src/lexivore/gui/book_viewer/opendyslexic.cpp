#include "lexivore/gui/book_viewer/opendyslexic.h"

#include <system_error>

#include <wx/font.h>
#include <wx/fontenum.h>

#include "lexivore/logger.h"
#include "lexivore/paths.h"

namespace lexivore::gui::book_viewer {

std::filesystem::path bundled_opendyslexic_font() {
    return fonts_path() / "opendyslexic" / "OpenDyslexic-Regular.otf";
}

bool ensure_opendyslexic_font(const std::filesystem::path& bundled) {
    // A second registration of the installed family would only shadow it.
    if (wxFontEnumerator::IsValidFacename(OPENDYSLEXIC_FACE)) return true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bundled, ec)) {
        get_logger("gui.book_viewer")->debug("No OpenDyslexic font on this system");
        return false;
    }
    if (!wxFont::AddPrivateFont(wxString::FromUTF8(bundled.string()))) {
        get_logger("gui.book_viewer")->warn("Failed to register the font {}", bundled.string());
        return false;
    }
    // The enumerator caches the faces it saw; ask it afresh.
    wxFontEnumerator::InvalidateCache();
    return true;
}

}  // namespace lexivore::gui::book_viewer
