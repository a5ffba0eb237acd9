// The web view module: the message window's browser, built here so that only this module
// links wx's web view (and WebKit with it).
#include <gtk/gtk.h>
#include <wx/webview.h>

#include <dlfcn.h>

#include "lexivore/gui/message_web_view.h"

namespace {

constexpr const char* kBlank = "about:blank";

// Script off before anything is loaded; the page's policy then keeps out every load. WebKit is
// loaded with wx's web view, so its settings call is looked up there rather than linked.
bool disable_scripts(wxWebView* view) {
    using GetSettings = GObject* (*)(void*);
    static const auto get_settings =
        reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    void* native = view->GetNativeBackend();
    GObject* settings =
        get_settings != nullptr && native != nullptr ? get_settings(native) : nullptr;
    if (settings == nullptr) return false;
    g_object_set(settings, "enable-javascript", FALSE, "enable-developer-extras", FALSE, nullptr);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) wxWindow* lexivore_create_message_web_view(
    wxWindow* parent, const wxString* page, const wxString* base_url, bool* scripts_off) {
    wxWebView* view = wxWebView::New(parent, wxID_ANY);
    *scripts_off = disable_scripts(view);
    // Only the page itself (and anchors in it); links and forms lead nowhere.
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& event) {
        if (!event.GetURL().StartsWith(kBlank)) event.Veto();
    });
    view->SetPage(*page, *base_url);
    return view;
}
