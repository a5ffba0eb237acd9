// The built-in service that brings bookmarks, comments and highlights to the reader: the
// Annotation menu, context-menu rows, toolbar buttons and shortcuts, the F2, F8 and F9 jumps,
// the caret cues, the marks on the page and the settings page. The rules themselves live in
// AnnotationController; this class binds them to the window.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/annotation/annotation_controller.h"
#include "lexivore/annotation/content_annotations.h"
#include "lexivore/service/service.h"

class wxKeyEvent;
class wxCommandEvent;

namespace lexivore::gui::book_viewer {
class CaretMoveEvent;
}

namespace lexivore::annotation::gui {

// Enabled only while a (non-virtual) document is open.
struct AnnotationsMenuIds {
    static constexpr int addBookmark = 241;
    static constexpr int addNamedBookmark = 242;
    static constexpr int addNote = 243;
    static constexpr int quoteSelection = 244;
    static constexpr int viewBookmarks = 245;
};

struct StatelessAnnotationsMenuIds {
    static constexpr int viewNotes = 246;
    static constexpr int viewQuotes = 247;
};

extern const std::map<int, std::string> ANNOTATIONS_KEYBOARD_SHORTCUTS;

class AnnotationService : public service::LexivoreService {
  public:
    static constexpr std::string_view service_name = "annotation";

    AnnotationService(service::View* view, EBookReader* reader);
    ~AnnotationService() override;

    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override;
    std::optional<std::set<int>> stateful_menu_ids() const override;

    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::vector<service::ContextMenuItem> get_contextmenu_items() override;
    std::vector<service::ToolbarItem> get_toolbar_items() override;
    std::vector<service::SettingsPageEntry> get_settings_panels() override;
    std::map<int, std::string> get_keyboard_shortcuts() override;

    AnnotationController& controller() { return *controller_; }

    // A manager's chosen item in the open book: its page, then the caret at a comment's position
    // (its range selected) or a highlight's range selected.
    void go_to_item(const ContentItem& item, bool comment);
    // Opens the item's book (not added to the recent list) and goes to the item after that open
    // only; a failed open, or another document loaded first, drops the jump.
    void open_book_at(const ContentItem& item, bool comment);

    // Deferred to the GUI thread; nothing while "use_visuals" is off.
    static void style_bookmark(View& view, std::size_t position, bool enable = true);
    static void style_highlight(View& view, std::size_t start, std::size_t end, bool enable = true);
    static void style_comment(View& view, std::size_t position, bool enable = true);

  private:
    void on_key_up(wxKeyEvent& event);
    void on_caret(::lexivore::gui::book_viewer::CaretMoveEvent& event);
    void on_command(wxCommandEvent& event);
    void on_page_shown();
    bool is_virtual_document() const;
    void show_bookmarks();
    void show_manager(bool comments);

    std::unique_ptr<AnnotationController> controller_;
};

}  // namespace lexivore::annotation::gui
