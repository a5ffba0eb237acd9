/*
 * Connects the annotation rules in the controller to the reader window. post_init() hooks up keys,
 * caret moves, menu commands and the reader's signals, and the handlers pass each event on to the
 * controller. The controller reaches back through three things given to it at construction: a
 * deferred call, a sound player and the comment prompt. Page marks are drawn by static functions
 * that read the settings at once but touch the view later. Jumps from a manager either move within
 * the open book or open another book and finish in a callback.
 */
#include "lexivore/annotation/gui/annotation_service.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "lexivore/annotation/gui/annotation_settings_panel.h"
#include "lexivore/annotation/gui/annotation_with_content_dialog.h"
#include "lexivore/annotation/gui/bookmarks_viewer.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/sounds.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::to_wx;
using ::lexivore::gui::book_viewer::CaretMoveEvent;
using ::lexivore::gui::book_viewer::EVT_CARET;

// The menu and context-menu labels repeat these keys after their tab character, so a changed
// shortcut has to be changed in those places too.
const std::map<int, std::string> ANNOTATIONS_KEYBOARD_SHORTCUTS = {
    {AnnotationsMenuIds::addBookmark, "Ctrl-B"},
    {AnnotationsMenuIds::addNamedBookmark, "Ctrl-Shift-B"},
    {AnnotationsMenuIds::addNote, "Ctrl-M"},
    {AnnotationsMenuIds::quoteSelection, "Ctrl-H"},
};

namespace {

auto log() { return get_logger("annotation"); }

// Shared by stateful_menu_ids() and the load handler in post_init(). The ids for saved comments
// and highlights are left out, because show_manager() also works with no book open.
const std::vector<int> kStatefulIds = {
    AnnotationsMenuIds::addBookmark, AnnotationsMenuIds::addNamedBookmark,
    AnnotationsMenuIds::addNote, AnnotationsMenuIds::quoteSelection,
    AnnotationsMenuIds::viewBookmarks};

void defer(std::function<void()> fn) { ::lexivore::gui::call_after(std::move(fn)); }

// The window's side of the rules: comments are asked for in a multi-line entry.
class WindowController : public AnnotationController {
  public:
    WindowController(EBookReader& reader, wxWindow* parent)
        : AnnotationController(reader, &defer, [](std::string_view name) { play_sound(name); }),
          parent_(parent) {}

  protected:
    // Cancel gives nullopt, while OK on a blank entry gives an empty string, so the caller can
    // tell the two apart. Surrounding whitespace is removed.
    std::optional<std::string> ask_comment_text() override {
        wxTextEntryDialog dialog(parent_, to_wx(_("Comment:")), to_wx(_("New Comment")),
                                 wxEmptyString, wxOK | wxCANCEL | wxCENTRE | wxTE_MULTILINE);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return dialog.GetValue().Strip(wxString::both).utf8_string();
    }

  private:
    wxWindow* parent_;
};

}  // namespace

// The reader is dereferenced here for the controller, so it must not be null.
AnnotationService::AnnotationService(service::View* view, EBookReader* reader)
    : LexivoreService(view, reader),
      controller_(std::make_unique<WindowController>(*reader, view)) {}

AnnotationService::~AnnotationService() = default;

// The section and key names, spelling included, must match those the settings panel uses for its
// check boxes; each option defaults to on.
std::optional<std::string> AnnotationService::config_spec() const {
    return std::string(R"([annotation]
use_visuals = boolean(default=True)
select_bookmarked_line_on_jumping = boolean(default=True)
speak_bookmarks_on_jumping = boolean(default=True)
audable_indication_of_annotations_when_navigating_text = boolean(default=True)
spoken_indication_of_annotations_when_navigating_text = boolean(default=True)
)");
}

std::optional<std::set<int>> AnnotationService::stateful_menu_ids() const {
    return std::set<int>(kStatefulIds.begin(), kStatefulIds.end());
}

// ready() is tested first, so document() is not touched while nothing is open; in that case the
// answer is false.
bool AnnotationService::is_virtual_document() const {
    return reader->ready() && reader->document()->uri().view_args.is_virtual_document();
}

void AnnotationService::post_init() {
    view->contentTextCtrl->Bind(wxEVT_KEY_UP, &AnnotationService::on_key_up, this);
    view->Bind(EVT_CARET, &AnnotationService::on_caret, this, view->contentTextCtrl->GetId());
    // Spans both id structs, 241 to 247, and relies on the numbers being contiguous. An id added
    // outside this range would get no handler here.
    for (int id = AnnotationsMenuIds::addBookmark; id <= StatelessAnnotationsMenuIds::viewQuotes;
         ++id) {
        view->Bind(wxEVT_MENU, &AnnotationService::on_command, this, id);
    }
    // Being open is not enough for these items: a virtual document turns them off again after each
    // load.
    view->add_load_handler(
        [this](EBookReader&) { view->synchronise_menu(kStatefulIds, !is_virtual_document()); });
    connect(
        signals::reader_book_loaded, [this] { on_page_shown(); }, reader);
    connect(
        signals::reader_page_changed, [this] { on_page_shown(); }, reader);
    // Clears the controller's annotators with the book they served, so they are not carried over
    // to the next one.
    connect(
        signals::reader_book_unloaded, [this] { controller_->clear_annotators(); }, reader);
}

// Runs after a book load as well as after a page change. The page is styled whether or not the
// sound is wanted, and the setting is read afresh, so a change takes effect on the next page
// shown.
void AnnotationService::on_page_shown() {
    if (!reader->ready()) return;
    const bool has_comments = controller_->style_current_page();
    if (has_comments &&
        AnnotationSettings::load().audable_indication_of_annotations_when_navigating_text) {
        // A short pause, so the page's own sound is not cut.
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [timer](wxTimerEvent&) {
            play_sound("has_note");
            // The timer owns this running handler, so deleting it here directly would destroy the
            // handler in mid-call. The deletion waits until the event has been dealt with.
            defer([timer] { delete timer; });
        });
        timer->StartOnce(150);
    }
}

void AnnotationService::on_key_up(wxKeyEvent& event) {
    // Skipped before any early return, so the text control still gets its own handling of the key.
    event.Skip();
    if (!reader->ready()) return;
    std::optional<AnnotationKind> kind;
    switch (event.GetKeyCode()) {
        case WXK_F2:
            kind = AnnotationKind::Bookmark;
            break;
        case WXK_F8:
            kind = AnnotationKind::Comment;
            break;
        case WXK_F9:
            kind = AnnotationKind::Highlight;
            break;
        default:
            return;
    }
    // An exception that leaves an event handler ends the main loop by default, so a failed jump is
    // logged instead.
    try {
        // The test is for Shift alone: Shift+F2 passes true, while plain F2 and Ctrl+Shift+F2 both
        // pass false.
        controller_->jump(*kind, event.GetModifiers() == wxMOD_SHIFT);
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to jump to an annotation", error);
    }
}

void AnnotationService::on_caret(CaretMoveEvent& event) {
    event.Skip();
    // Caret moves are frequent, so a failure here is only logged and does not interrupt reading.
    try {
        controller_->on_caret(event.GetPosition());
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to check the annotations at the caret", error);
    }
}

void AnnotationService::on_command(wxCommandEvent& event) {
    // A menu command event carries no modifier keys, so Shift is read from the keyboard while the
    // command is being handled.
    const bool shift = wxGetKeyState(WXK_SHIFT);
    switch (event.GetId()) {
        case AnnotationsMenuIds::addBookmark:
            controller_->add_bookmark();
            break;
        case AnnotationsMenuIds::addNamedBookmark:
            controller_->add_named_bookmark();
            break;
        case AnnotationsMenuIds::addNote:
            controller_->add_note(shift);
            break;
        case AnnotationsMenuIds::quoteSelection:
            controller_->quote_selection(shift);
            break;
        default:
            event.Skip();
            break;
    }
}

void AnnotationService::show_bookmarks() {
    if (!reader->ready()) return;
    BookmarksViewer dialog(
        view, *reader,
        to_wx(i18n::fill_placeholders(_("Bookmarks | {book}"),
                                      fmt::arg("book", reader->current_book().title))),
        this);
    dialog.ShowModal();
}

// With no book open the generic dialog is used, and its items lead to other books. With one open,
// comments and highlights have their own dialogs, whose items are in that book. Comments are
// editable in either case, highlights in neither.
void AnnotationService::show_manager(bool comments) {
    auto annotations = comments ? ContentAnnotations::for_comments(*reader)
                                : ContentAnnotations::for_highlights(*reader);
    const wxString title = to_wx(comments ? _("Comments") : _("Highlights"));
    std::unique_ptr<AnnotationWithContentDialog> dialog;
    if (!reader->ready()) {
        dialog = std::make_unique<GenericAnnotationWithContentDialog>(
            view, title, *reader, std::move(annotations), comments);
    } else if (comments) {
        dialog =
            std::make_unique<CommentsDialog>(view, title, *reader, std::move(annotations), true);
    } else {
        dialog =
            std::make_unique<QuotesDialog>(view, title, *reader, std::move(annotations), false);
    }
    dialog->ShowModal();
    // The jump waits until the modal loop has ended, so the page moves or the other book opens
    // with the manager out of the way. The dialog object still exists here and holds the activated
    // item; closing without activating one does nothing.
    dialog->go_to_activated();
}

void AnnotationService::go_to_item(const ContentItem& item, bool comment) {
    if (!reader->ready()) return;
    // The page has to be shown first, since the caret and selection calls below act on the text
    // the view holds at that moment.
    reader->go_to_page(item.page_number, 0);
    // A range needs both ends. Without one, a comment still places the caret, but a highlight goes
    // no further than its page.
    const bool ranged = item.start_pos && item.end_pos;
    if (comment) {
        view->set_insertion_point(static_cast<std::size_t>(item.position));
        if (ranged) {
            view->select_text(static_cast<std::size_t>(*item.start_pos),
                              static_cast<std::size_t>(*item.end_pos));
        }
    } else if (ranged) {
        view->select_text(static_cast<std::size_t>(*item.start_pos),
                          static_cast<std::size_t>(*item.end_pos));
    }
}

void AnnotationService::open_book_at(const ContentItem& item, bool comment) {
    // A failed read is logged and leaves this empty, so it ends the same way as a book that is not
    // in the database.
    std::optional<Book> book;
    try {
        book = database::read_query("Cannot read a book", [&](SQLite::Database& db) {
            return database::get_record<Book>(db, item.book_id);
        });
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to read the annotation's book", error);
    }
    if (!book) return;
    auto uri = document::DocumentUri::from_uri_string(book->uri);
    uri.view_args.add_to_recents = false;
    const std::string wanted = book->uri;
    // The item is captured by copy because the open may finish after the manager that owns the
    // original has been destroyed.
    view->open_uri(uri, [this, item, comment, wanted] {
        // Only this open's own document: a later load elsewhere must not jump.
        if (!reader->ready() || reader->document()->uri().to_uri_string() != wanted) return;
        go_to_item(item, comment);
        view->contentTextCtrl->SetFocusFromKbd();
    });
}

// The ids given here are the ones post_init() binds. The text after the tab in a label is both
// shown as the shortcut and registered by wxWidgets as the accelerator. The new menu is handed to
// the caller in the returned entry.
std::optional<service::MenubarEntry> AnnotationService::process_menubar(wxMenuBar*) {
    auto* menu = new wxMenu;
    const auto add = [menu](int id, const std::string& label, const std::string& help) {
        menu->Append(id, to_wx(label), to_wx(help));
    };
    add(AnnotationsMenuIds::addBookmark, _("Add &Bookmark\tCtrl-B"),
        _("Add a bookmark at the current position"));
    add(AnnotationsMenuIds::addNamedBookmark, _("Add &Named Bookmark...\tCtrl-Shift-B"),
        _("Add a named bookmark at the current position"));
    add(AnnotationsMenuIds::addNote, _("Add Co&mment...\tCtrl-M"),
        _("Add a comment at the current position"));
    add(AnnotationsMenuIds::quoteSelection, _("&Highlight Selection\tCtrl-H"),
        _("Highlight selected text and save it."));
    add(AnnotationsMenuIds::viewBookmarks, _("Saved &Bookmarks..."), _("View added bookmarks"));
    add(StatelessAnnotationsMenuIds::viewNotes, _("Saved Co&mments..."),
        _("View, edit, and remove comments."));
    add(StatelessAnnotationsMenuIds::viewQuotes, _("Saved &Highlights..."),
        _("View saved highlights."));
    return service::MenubarEntry{30, menu, _("&Annotation")};
}

std::vector<service::ContextMenuItem> AnnotationService::get_contextmenu_items() {
    // Nothing is offered where the commands are disabled, which matches the state of the menu bar
    // items.
    if (!reader->ready() || is_virtual_document()) return {};
    std::vector<service::ContextMenuItem> rows;
    const auto selection = view->get_selection_range();
    // Equal ends mean that no text is selected, so there is nothing to highlight.
    if (selection.start != selection.stop) {
        rows.push_back({0, _("Highlight Selection") + "\tCtrl-H",
                        _("Highlight and save selected text."),
                        AnnotationsMenuIds::quoteSelection});
    }
    rows.push_back({3, _("&Bookmark...\tCtrl-B"), _("Bookmark the current location"),
                    AnnotationsMenuIds::addBookmark});
    rows.push_back({4, _("&Named Bookmark...\tCtrl-Shift-B"), _("Bookmark the current location"),
                    AnnotationsMenuIds::addNamedBookmark});
    rows.push_back({5, _("Co&mment...\tCtrl-m"), _("Add a comment at the current location"),
                    AnnotationsMenuIds::addNote});
    rows.push_back({6, "", "", std::nullopt});
    return rows;
}

std::vector<service::ToolbarItem> AnnotationService::get_toolbar_items() {
    return {{32, "bookmark", _("Bookmark"), AnnotationsMenuIds::addBookmark},
            {33, "comment", _("Comment"), AnnotationsMenuIds::addNote},
            {34, "", "", std::nullopt}};
}

std::vector<service::SettingsPageEntry> AnnotationService::get_settings_panels() {
    // The page is created only when this function is called with a parent, and its dialog and
    // config arguments keep their null defaults.
    return {{30, "annotation",
             [](wxWindow* parent) -> ::lexivore::gui::SettingsPanel* {
                 return new AnnotationSettingsPanel(parent);
             },
             _("Annotation")}};
}

std::map<int, std::string> AnnotationService::get_keyboard_shortcuts() {
    return ANNOTATIONS_KEYBOARD_SHORTCUTS;
}

// The setting is checked at the time of the call, but the position is checked inside the deferred
// part, because the text may have changed by then. The view is captured by reference and must
// outlive the pending call. With a last position of 100, position 100 is still underlined and 101
// is dropped.
void AnnotationService::style_bookmark(View& view, std::size_t position, bool enable) {
    if (!AnnotationSettings::load().use_visuals) return;
    defer([&view, position, enable] {
        if (position > view.get_last_position()) return;
        const auto line = view.get_containing_line(position);
        view.underline_range(line.first, line.second, enable);
    });
}

void AnnotationService::style_highlight(View& view, std::size_t start, std::size_t end,
                                        bool enable) {
    if (!AnnotationSettings::load().use_visuals) return;
    defer([&view, start, end, enable] {
        const std::size_t last = view.get_last_position();
        // Drops empty or reversed ranges and those that start at or past the end of the text. A
        // range that only runs over is cut: with last at 100, 90 to 120 becomes 90 to 100, and one
        // starting at 100 is ignored.
        if (start >= last || start >= end) return;
        const std::size_t stop = std::min(end, last);
        if (enable) {
            view.highlight_range(start, stop);
        } else {
            view.clear_highlight(start, stop);
        }
    });
}

// Comments leave no mark on the page, so this does nothing, with or without visuals.
void AnnotationService::style_comment(View&, std::size_t, bool) {}

}  // namespace lexivore::annotation::gui
