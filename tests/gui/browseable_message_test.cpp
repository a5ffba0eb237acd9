/*
 * Checks the message window from its template up to the page WebKit has loaded. The first test
 * fills a template as plain text, without a window; the others open real frames, find the web view
 * inside and wait for the page before reading its source and title. Plain text must arrive
 * escaped, while HTML keeps its markup but runs no script.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib-object.h>

#include <wx/frame.h>
#include <wx/webview.h>

#include "gui_support.h"
#include "lexivore/gui/browseable_message.h"

namespace lexivore::gui {
namespace {

using namespace std::chrono_literals;
using ::lexivore::testing::pump_until;

TEST(BrowseableMessageTest, TemplateIsFilledInOnePass) {
    // The title is escaped and the message goes in as HTML. The unknown {other} and the lone brace
    // at the end must come through unchanged.
    const std::string page_template = "<title>{title}</title>{other}<main>{message}</main>{";
    // Placeholders inside the title or body stay as they are.
    EXPECT_EQ(render_message_page(page_template, "A;B <{message}>", "<p>{title}</p>"),
              "<title>A;B &lt;{message}&gt;</title>{other}<main><p>{title}</p></main>{");
}

// Looks at direct children only and returns null if none is a web view.
wxWebView* web_view_of(wxFrame* frame) {
    for (wxWindow* child : frame->GetChildren()) {
        if (auto* view = dynamic_cast<wxWebView*>(child)) return view;
    }
    return nullptr;
}

// WebKit's own switch, read back from the view's settings.
bool scripts_enabled(wxWebView* view) {
    using GetSettings = GObject* (*)(void*);
    // The function is looked up in the libraries already loaded, so the test needs no WebKit
    // headers or linking of its own.
    const auto get_settings =
        reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    if (get_settings == nullptr) {
        ADD_FAILURE() << "WebKit is not loaded";
        return true;
    }
    gboolean enabled = TRUE;
    g_object_get(get_settings(view->GetNativeBackend()), "enable-javascript", &enabled, nullptr);
    return enabled != FALSE;
}

// Not being busy isn't enough, as a view may be idle before its load begins. The closing tag shows
// that the message page itself has arrived.
bool loaded(wxWebView* view) {
    return !view->IsBusy() && view->GetPageSource().Contains("</main>");
}

TEST(BrowseableMessageTest, PlainTextShowsLiterallyInItsOwnWindow) {
    wxFrame* frame = browseable_message("1 < 2 & \"3\"\n  indented");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), "Message");
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(frame->HasFlag(wxRESIZE_BORDER));
    wxWebView* view = web_view_of(frame);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pump_until([&] { return loaded(view); }, 20s));
    const wxString source = view->GetPageSource();
    EXPECT_TRUE(source.Contains("<pre>1 &lt; 2 &amp; &quot;3&quot;\n  indented</pre>")) << source;
    EXPECT_TRUE(source.Contains(
        R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">)"));
    EXPECT_EQ(view->GetCurrentTitle(), "Message");
}

TEST(BrowseableMessageTest, HtmlRunsNoScriptAndWindowsStack) {
    // The script would change the document title to "scripted", so the title read at the end tells
    // whether it ran.
    wxFrame* first = browseable_message(
        "<table><tr><td>cell</td></tr></table><script>document.title = 'scripted';</script>",
        std::string("Table"), true);
    wxFrame* second = browseable_message("second", std::string("Other"));
    ASSERT_NE(first, second);
    EXPECT_EQ(first->GetTitle(), "Table");
    EXPECT_EQ(second->GetTitle(), "Other");
    EXPECT_TRUE(first->IsShown() && second->IsShown());
    wxWebView* view = web_view_of(first);
    ASSERT_TRUE(pump_until([&] { return loaded(view); }, 20s));
    EXPECT_TRUE(view->GetPageSource().Contains("<td>cell</td>"));
    ::lexivore::testing::pump_events(300ms);
    EXPECT_EQ(view->GetCurrentTitle(), "Table");  // the script never ran
    EXPECT_FALSE(scripts_enabled(view));           // nor could any other
}

}  // namespace
}  // namespace lexivore::gui
