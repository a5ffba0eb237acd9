#include "lexivore/gui/browseable_message.h"

#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/html.h"

namespace lexivore::gui {

namespace {

constexpr std::string_view kTemplateName = "message.html";
constexpr std::string_view kBlank = "about:blank";

std::string read_template() {
    const auto path = resources_path(kTemplateName);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OSError("Cannot read the message template " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Script off before anything is loaded; the page's policy then keeps out every load. WebKit is
// loaded with wx's web view, so its settings call is looked up there rather than linked.
void disable_scripts(wxWebView* view) {
    using GetSettings = GObject* (*)(void*);
    static const auto get_settings =
        reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    void* native = view->GetNativeBackend();
    GObject* settings = get_settings != nullptr && native != nullptr ? get_settings(native) : nullptr;
    if (settings == nullptr) {
        // The page's policy still refuses every script.
        get_logger("gui")->warn("Cannot turn off scripts in the message window");
        return;
    }
    g_object_set(settings, "enable-javascript", FALSE, "enable-developer-extras", FALSE, nullptr);
}

}  // namespace

std::string render_message_page(std::string_view page_template, std::string_view title,
                                 std::string_view body_html) {
    constexpr std::string_view kTitle = "{title}";
    constexpr std::string_view kMessage = "{message}";
    const std::string escaped_title = utils::escape_html(title);
    std::string out;
    out.reserve(page_template.size() + body_html.size() + 2 * escaped_title.size());
    std::size_t pos = 0;
    while (pos < page_template.size()) {
        const std::size_t brace = page_template.find('{', pos);
        if (brace == std::string_view::npos) break;
        out.append(page_template, pos, brace - pos);
        const std::string_view rest = page_template.substr(brace);
        if (rest.starts_with(kTitle)) {
            out += escaped_title;
            pos = brace + kTitle.size();
        } else if (rest.starts_with(kMessage)) {
            out.append(body_html);
            pos = brace + kMessage.size();
        } else {
            out += '{';
            pos = brace + 1;
        }
    }
    if (pos < page_template.size()) out.append(page_template, pos);
    return out;
}

wxFrame* browseable_message(const std::string& message, const std::optional<std::string>& title,
                            bool is_html) {
    const std::string window_title = title ? *title : _("Message");
    const std::string body = is_html ? message : "<pre>" + utils::escape_html(message) + "</pre>";
    const std::string page = render_message_page(read_template(), window_title, body);

    wxWindow* owner = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    auto* frame = new wxFrame(owner, wxID_ANY, to_wx(window_title), wxDefaultPosition,
                              wxSize(800, 600));
    wxWebView* view = wxWebView::New(frame, wxID_ANY);
    disable_scripts(view);
    // Only the page itself (and anchors in it); links and forms lead nowhere.
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& event) {
        if (!from_wx(event.GetURL()).starts_with(kBlank)) event.Veto();
    });
    frame->Bind(wxEVT_CHAR_HOOK, [frame](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
            frame->Close();
            return;
        }
        event.Skip();
    });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    set_accessible_name(frame, to_wx(window_title));
    view->SetPage(to_wx(page), wxString::FromUTF8(kBlank.data(), kBlank.size()));
    frame->Centre();
    frame->Show();
    view->SetFocus();
    return frame;
}

}  // namespace lexivore::gui
