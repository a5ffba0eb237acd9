/*
 * Converts between the program's strings and wxString; both to_wx overloads end in the UTF-32 one,
 * where the text is sanitised.
 */
#include "lexivore/gui/wx_text.h"

#include "lexivore/utils/text.h"

namespace lexivore::gui {

wxString to_wx(std::u32string_view text) {
    const std::u32string clean = utils::sanitize_for_display(text);
    // A four-byte wchar_t, as on Linux, can take the code points directly.
    if constexpr (sizeof(wchar_t) == sizeof(char32_t)) {
        return wxString(reinterpret_cast<const wchar_t*>(clean.data()), clean.size());
    } else {
        return wxString::FromUTF8(utils::utf32_to_utf8(clean));
    }
}

wxString to_wx(std::string_view utf8) { return to_wx(utils::utf8_to_utf32(utf8)); }

std::string from_wx(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace lexivore::gui
