// The main window and, at once, the reader's view: it shows the page in the content view, the
// table of contents in the tree and the place in the status line and the progress slider.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/frame.h>

#include "lexivore/signals.h"
#include "lexivore/reader/view.h"

class wxDataViewTreeCtrl;
class wxMenuBar;
class wxSlider;
class wxToolBar;
class wxTextCtrl;
class wxDataViewEvent;
class wxFocusEvent;
class wxCommandEvent;
class wxKeyEvent;

namespace lexivore {
class EBookReader;
}
namespace lexivore::service {
class ServiceHandler;
}
namespace lexivore::gui {
class TocTreeManager;
}

namespace lexivore::gui::book_viewer {

class ContentViewCtrl;
class CaretMoveEvent;
class NavigationProvider;
class StateProvider;
class MenubarProvider;
class FileMenu;
class DocumentMenu;
class SearchMenu;
class HelpMenu;

class BookViewerWindow : public wxFrame, public View {
public:
    BookViewerWindow(wxWindow* parent, const wxString& title);
    ~BookViewerWindow() override;

    // After every service is registered: gathers the services' menus, then sends
    // "reader/unloaded" so that everything starts in its no-document state.
    void finalize_gui_creation(service::ServiceHandler& services);

    // The base64 URI of the open document for a restart to reopen (its position saved when it
    // can be), or none.
    std::optional<std::string> document_for_restart();

    EBookReader* reader() const { return reader_.get(); }
    signals::Sender as_sender() const override { return static_cast<const wxFrame*>(this); }

    // View
    void open_uri(const document::DocumentUri& uri, std::function<void()> callback = {}) override;
    void load_document(std::shared_ptr<document::BaseDocument> document,
                       std::optional<document::DocumentUri> original_uri = std::nullopt) override;
    void open_document(std::shared_ptr<document::BaseDocument> document) override;
    void add_load_handler(LoadHandler handler) override;
    void unloadCurrentEbook() override;
    void decrypt_document(const document::DocumentUri& uri) override;
    void set_content(const std::u32string& text) override;
    void set_title(const std::string& title) override;
    void set_status(const std::string& text, bool statusbar_only = false) override;
    std::string get_statusbar_text() override;
    void set_text_direction(bool rtl = false) override;
    void add_toc_tree(const std::shared_ptr<document::Section>& root) override;
    void set_state_on_page_change(document::BasePage& page) override;
    void set_state_on_section_change(const std::shared_ptr<document::Section>& section) override;
    void update_reading_progress() override;
    void focus_content_view() override;
    std::size_t get_insertion_point() override;
    void set_insertion_point(std::size_t position, bool set_focus_to_text_ctrl = true) override;
    structured_text::TextRange get_selection_range() override;
    void select_text(std::size_t fpos, std::size_t tpos) override;
    void unselect_text() override;
    std::u32string get_text_by_range(std::size_t start, std::optional<std::size_t> end) override;
    std::pair<std::size_t, std::size_t> get_containing_line(std::size_t pos) override;
    std::size_t get_line_number(std::optional<std::size_t> pos = std::nullopt) override;
    std::size_t get_start_of_line(std::size_t line_number) override;
    std::size_t get_last_position() override;
    bool is_empty() override;
    void highlight_range(std::size_t start, std::size_t end) override;
    void underline_range(std::size_t start, std::size_t end, bool enable = true) override;
    void clear_highlight(std::size_t start = 0, std::optional<std::size_t> end = std::nullopt) override;
    void clear_spoken_highlight(std::size_t start, std::size_t end) override;
    void apply_text_styles(const structured_text::StyleInfo& styles) override;
    void go_to_position(std::size_t start_pos, std::optional<std::size_t> end_pos = std::nullopt) override;
    void go_to_webpage(const std::string& url) override;
    void navigate_to_structural_element(structured_text::SemanticElementType element_type, bool forward) override;
    std::optional<std::string> get_text_from_user(const std::string& title, const std::string& label,
                                                  const std::string& value = "") override;
    std::optional<std::string> get_password_from_user() override;
    MessageAnswer notify_user(const std::string& title, const std::string& message,
                              MessageIcon icon = MessageIcon::Information) override;
    bool get_confirmation_from_user(const std::string& title, const std::string& message,
                                    MessageIcon icon = MessageIcon::Question) override;
    std::optional<std::size_t> get_choice_from_user(const std::string& title, const std::string& label,
                                                    const std::vector<std::string>& choices) override;
    // The older form with a toolkit icon style (wxICON_*), kept for the launcher.
    void notify_user(const std::string& title, const std::string& message, long icon);
    void notify_invalid_action() override;
    void show_html_dialog(const std::string& markup, const std::string& title) override;

    // direction -1 smaller, 1 larger, 0 back to the configured size.
    void onTextCtrlZoom(int direction, bool announce = true);
    void set_content_view_font();
    void set_text_view_margins();

    // The text of the status line.
    std::string status_text() const;
    // "Page {page} of {total}" of the current page (with its label when the settings ask for
    // it); empty without a page.
    std::string page_number_text();

    ContentViewCtrl* contentTextCtrl = nullptr;
    wxDataViewTreeCtrl* tocTreeCtrl = nullptr;
    wxSlider* readingProgressSlider = nullptr;
    wxTextCtrl* statusBar = nullptr;

    // Menus, toolbar and what is enabled (menubar.h, state.h).
    wxToolBar* toolbar = nullptr;
    wxMenuBar* menuBar = nullptr;
    FileMenu* fileMenu = nullptr;
    DocumentMenu* documentMenu = nullptr;
    SearchMenu* searchMenu = nullptr;
    HelpMenu* helpMenu = nullptr;
    void synchronise_menu(const std::vector<int>& ids, bool enable);
    MenubarProvider& menubar_provider() const { return *menubar_; }
    StateProvider& state_provider() const { return *state_; }
    // The services of finalize_gui_creation; none before it.
    service::ServiceHandler* services() const { return services_; }

private:
    // Unloads the open document for another one, whose load the user hears instead of the
    // close announcement.
    void unload_for_another_document();
    bool replacing_document_ = false;
    void on_caret(CaretMoveEvent& event);
    void on_slider(wxCommandEvent& event);
    void on_tree_activated(wxDataViewEvent& event);
    void on_tree_focus(wxFocusEvent& event);
    // A single-page document keeps its section at the caret without the section rule; the
    // tree's current entry (what a screen reader says on entering it) still follows the caret.
    void select_section_at_caret();
    void on_char_hook(wxKeyEvent& event);
    wxFont content_font(std::optional<int> point_size) const;
    long last_control_position() const;

    std::unique_ptr<EBookReader> reader_;
    std::unique_ptr<TocTreeManager> toc_;
    // Lives as long as the window: work posted from other threads checks it first.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<NavigationProvider> navigation_;
    std::vector<LoadHandler> load_handlers_;
    std::chrono::steady_clock::time_point last_page_turn_{};
    bool has_text_zoom_ = false;
    std::string no_document_status_;
    // Media keys: toolkit key code to action name; the services they drive, once registered.
    std::map<int, std::string> media_key_map_;
    std::unique_ptr<StateProvider> state_;
    std::unique_ptr<MenubarProvider> menubar_;
    service::ServiceHandler* services_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer
