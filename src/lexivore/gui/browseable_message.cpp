/*
 * Builds an HTML page from a template file and shows it in a new top-level frame. The template is
 * read and filled first, then the web view's factory is fetched from a separately loaded module,
 * and only then is the frame created, so an exception from those earlier steps leaves no empty
 * window. The frame is shown modelessly, and the caller gets its pointer back at once.
 */
#include "lexivore/gui/browseable_message.h"

#include <fstream>
#include <sstream>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/message_web_view.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/loadable_module.h"
#include "lexivore/utils/html.h"

namespace lexivore::gui {

namespace {

constexpr std::string_view kTemplateName = "message.html";
constexpr std::string_view kBlank = "about:blank";

std::string read_template() {
    const auto path = resources_path(kTemplateName);
    std::ifstream in(path, std::ios::binary);
    // The exception passes through browseable_message to its caller; no built-in page takes the
    // template's place.
    if (!in) throw OSError("Cannot read the message template " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string render_message_page(std::string_view page_template, std::string_view title,
                                 std::string_view body_html) {
    constexpr std::string_view kTitle = "{title}";
    constexpr std::string_view kMessage = "{message}";
    const std::string escaped_title = utils::escape_html(title);
    std::string out;
    // Leaves room for the title to appear twice; a template that uses it more often only makes the
    // string grow.
    out.reserve(page_template.size() + body_html.size() + 2 * escaped_title.size());
    std::size_t pos = 0;
    // Each turn copies the text up to the next brace, then handles that brace. Inserted text goes
    // to out and is not scanned again, so a message containing "{title}" shows those characters as
    // they are.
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
            // A brace that starts neither placeholder, such as one in a style rule, is copied as
            // it stands and scanning goes on one character later.
            out += '{';
            pos = brace + 1;
        }
    }
    // Copies what follows the last brace, or the whole template when it has none. Nothing is left
    // when the template ends in a placeholder.
    if (pos < page_template.size()) out.append(page_template, pos);
    return out;
}

wxFrame* browseable_message(const std::string& message, const std::optional<std::string>& title,
                            bool is_html) {
    const std::string window_title = title ? *title : _("Message");
    // Plain text is escaped so that "a < b" is not read as markup, and the pre element keeps its
    // line breaks and spacing. HTML goes in unchanged, so the caller must supply a well-formed
    // fragment.
    const std::string body = is_html ? message : "<pre>" + utils::escape_html(message) + "</pre>";
    const std::string page = render_message_page(read_template(), window_title, body);

    // Found before the window is made, so that a missing module leaves no window behind.
    static const auto create = reinterpret_cast<message_web_view::CreateFunction>(
        utils::module_symbol(message_web_view::kModuleName, message_web_view::kCreateSymbol));
    wxWindow* owner = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    auto* frame = new wxFrame(owner, wxID_ANY, to_wx(window_title), wxDefaultPosition,
                              wxSize(800, 600));
    const wxString page_text = to_wx(page);
    const wxString base_url = wxString::FromUTF8(kBlank.data(), kBlank.size());
    bool scripts_off = false;
    // The strings are passed by address and must live through the call; scripts_off starts false,
    // so it reads as a failure unless the module sets it.
    wxWindow* view = create(frame, &page_text, &base_url, &scripts_off);
    // The page's policy still refuses every script.
    if (!scripts_off) get_logger("gui")->warn("Cannot turn off scripts in the message window");
    frame->Bind(wxEVT_CHAR_HOOK, [frame](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
            frame->Close();
            return;
        }
        // Passes on every other key, including Escape with a modifier, so that browsing within the
        // page keeps working.
        event.Skip();
    });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    set_accessible_name(frame, to_wx(window_title));
    frame->Centre();
    frame->Show();
    view->SetFocus();
    return frame;
}

}  // namespace lexivore::gui
