// Text at the GUI boundary: our UTF-8 strings become wxString here, with the code points a GTK
// control cannot hold replaced one for one.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

namespace lexivore::gui {

wxString to_wx(std::string_view utf8);
wxString to_wx(std::u32string_view text);
std::string from_wx(const wxString& text);

}  // namespace lexivore::gui
