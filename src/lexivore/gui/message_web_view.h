// The message window's web view, in a module loaded on first use: wx's web view brings WebKit
// and some hundred and eighty shared libraries that a process showing no message window should
// neither map nor relocate.
#pragma once

class wxWindow;
class wxString;

namespace lexivore::gui::message_web_view {

extern "C" {
// A web view in `parent` showing `page` at `base_url`, script off and navigation kept to the
// page itself; `scripts_off` says whether WebKit's settings took the change.
using CreateFunction = wxWindow* (*)(wxWindow* parent, const wxString* page,
                                     const wxString* base_url, bool* scripts_off);
}
inline constexpr const char* kModuleName = "lexivore_web_view";
inline constexpr const char* kCreateSymbol = "lexivore_create_message_web_view";

}  // namespace lexivore::gui::message_web_view
