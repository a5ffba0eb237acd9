#include "lexivore/gui/book_viewer/book_viewer_window.h"

#include <algorithm>
#include <vector>

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "lexivore/document/document_uri.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::gui::book_viewer {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.book_viewer");
    return *logger;
}

// The accessible name of a multi-line text lives on its inner text view (wx's SetName never
// reaches the screen reader on GTK).
void name_text_view(wxTextCtrl* control, const char* name) {
    GtkWidget* widget = control->GetConnectWidget();
    if (widget == nullptr) return;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
        atk_object_set_name(accessible, name);
    }
}
}  // namespace

BookViewerWindow::BookViewerWindow(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "main_window") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    contentTextCtrl = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(200, 160),
                                     wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2, wxDefaultValidator,
                                     "content_view");
    name_text_view(contentTextCtrl, _("Content").c_str());
    sizer->Add(contentTextCtrl, 1, wxEXPAND | wxALL, 3);
    SetSizer(sizer);
    SetSize(1300, 750);
    Centre();
    contentTextCtrl->SetFocus();
}

void BookViewerWindow::finalize_gui_creation(service::ServiceHandler& services) {
    std::vector<service::MenubarEntry> menus;
    services.process_menubar(nullptr, [&](const std::optional<service::MenubarEntry>& entry) {
        if (entry && entry->menu != nullptr) menus.push_back(*entry);
    });
    std::stable_sort(menus.begin(), menus.end());
    if (!menus.empty()) {
        auto* bar = new wxMenuBar;
        for (const auto& m : menus) bar->Append(m.menu, wxString::FromUTF8(m.label));
        SetMenuBar(bar);
    }
    signals::reader_book_unloaded.send(reader_);
}

void BookViewerWindow::open_uri(const document::DocumentUri& uri) {
    log().info("Opening document: {}", uri.to_uri_string());
}

void BookViewerWindow::notify_user(const std::string& title, const std::string& message, long icon) {
    wxWeakRef<wxWindow> self(this);
    utils::call_on_gui_thread([self, title, message, icon] {
        if (!self) return;
        wxMessageBox(wxString::FromUTF8(message), wxString::FromUTF8(title), wxOK | icon, self.get());
    });
}

std::optional<std::string> BookViewerWindow::document_for_restart() { return std::nullopt; }

}  // namespace lexivore::gui::book_viewer
