/*
 * Runs the reading window: a contents tree, the page text, a progress slider and a read-only
 * status line around one EBookReader. The reader gets the window as its view and shows pages and
 * sections through it, while caret, slider, tree and key events go back to the reader. Positions
 * passed between the two are document offsets; ContentPositions turns them into positions in the
 * control, where a newline stands before and after the page. Work put off with call_after checks
 * first that the window still exists. finalize_gui_creation has to follow the constructor, since
 * it adds the toolbar and the service menus.
 */
#include "lexivore/gui/book_viewer/book_viewer_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <wx/prntbase.h>  // the zoom tools' ids
#include <wx/dataview.h>
#include <wx/choicdlg.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/wupdlock.h>

#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/menubar.h"
#include "lexivore/gui/book_viewer/state.h"
#include "lexivore/gui/book_viewer/navigation.h"
#include "lexivore/gui/book_viewer/opendyslexic.h"
#include "lexivore/gui/book_viewer/resource_loader.h"
#include "lexivore/gui/browseable_message.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/toc_tree.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/platforms/platform.h"
#include "lexivore/reader/open_ladder.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/media_controls.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::gui::book_viewer {

namespace {
// The static keeps the logger alive, so the lookup happens once, on the first call, and the
// returned reference stays valid.
spdlog::logger& log() {
    static const auto logger = get_logger("gui.book_viewer");
    return *logger;
}

// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so such text would show as
// nothing rather than fail.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// fontconfig's alias for the system's fixed-width face.
constexpr const char* MONOSPACE_FACE = "Monospace";

// Yields one element for each character of the wxString, so an index into the result counts
// characters and not UTF-8 bytes.
std::u32string to_u32(const wxString& text) {
    std::u32string out;
    out.reserve(text.length());
    for (auto ch : text) out.push_back(static_cast<char32_t>(static_cast<wxUniChar>(ch).GetValue()));
    return out;
}

wxString from_u32(const std::u32string& text) {
    wxString out;
    out.reserve(text.size());
    for (char32_t ch : text) out.append(wxUniChar(static_cast<wxUint32>(ch)));
    return out;
}

// Information leaves the switch and shares the last return, which also serves a value outside the
// enumeration.
long icon_style(View::MessageIcon icon) {
    switch (icon) {
        case View::MessageIcon::Warning: return wxICON_WARNING;
        case View::MessageIcon::Error: return wxICON_ERROR;
        case View::MessageIcon::Question: return wxICON_QUESTION;
        case View::MessageIcon::Information: break;
    }
    return wxICON_INFORMATION;
}

std::string format_percent(double fraction) {
    try {
        return i18n::current_language().format_percentage(fraction);
    } catch (const std::exception&) {
        return fmt::format("{}%", static_cast<long>(std::lround(fraction * 100)));
    }
}
}  // namespace

// The order matters: the reader and the text control must exist before the navigation provider
// takes them, and the status line before the first set_status. State and menus come last because
// they are handed the finished window.
BookViewerWindow::BookViewerWindow(wxWindow* parent, const wxString& title)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "main_window"),
      no_document_status_(_("Press (Ctrl + O) to open a document")),
      media_key_map_{{WXK_MEDIA_PLAY_PAUSE, "play_pause"}, {WXK_MEDIA_NEXT_TRACK, "next"},
                     {WXK_MEDIA_PREV_TRACK, "prev"}} {
    reader_ = std::make_unique<EBookReader>(*this);
    // A position that cannot be saved (a full disk) is logged each time, and told once.
    reader_->position_saver().set_failure_handler(
        [this, alive = std::weak_ptr<int>(alive_), told = std::make_shared<std::atomic<bool>>(false)](
            const std::exception& error) {
            // exchange returns the earlier value, so the first failure gets false and goes on, and
            // later ones get true and stop. The flag is atomic because the saver works on a worker
            // pool, and shared so that copies of the handler count as one.
            if (told->exchange(true)) return;
            // The message is copied here because the exception does not outlive the handler, while
            // the queued call runs later.
            std::string reason = error.what();
            call_after([this, alive, reason = std::move(reason)] {
                // Once the window's alive_ token is gone, `this` is dangling, so the queued call
                // must return before touching a member.
                if (alive.expired()) return;
                notify_user(_("Reading position not saved"),
                            i18n::fill_placeholders(
                                _("Lexivore cannot save the reading position ({reason}). Reading goes on, but "
                                  "positions will not be kept until this is solved, for example by freeing "
                                  "disk space."),
                                fmt::arg("reason", reason)),
                            MessageIcon::Warning);
            });
        });

    const wxRect area = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
    // The panel asks for eight tenths of the first display's width and three quarters of its
    // height: 1536 by 810 on a work area of 1920 by 1080. This only feeds the layout, since
    // SetSize sets the final size further down.
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition,
                              wxSize(area.width * 8 / 10, area.height * 3 / 4));
    auto* main_sizer = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* toc_label = new wxStaticText(panel, wxID_ANY, wx(_("Table of Contents")));
    tocTreeCtrl = new wxDataViewTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(280, 160),
                                         wxDV_SINGLE | wxDV_ROW_LINES | wxDV_NO_HEADER);
    tocTreeCtrl->SetName("toc_tree");
    // The accessible name is taken from the visible label, so both stay in the same language and
    // change together.
    set_accessible_name(tocTreeCtrl, label_to_name(toc_label->GetLabel()));
    left->Add(toc_label, 0, wxALL, 5);
    left->Add(tocTreeCtrl, 1, wxEXPAND | wxALL, 5);
    main_sizer->Add(left, 0, wxEXPAND | wxALL, 10);

    auto* right = new wxBoxSizer(wxVERTICAL);
    contentTextCtrl = new ContentViewCtrl(panel, wxID_ANY, wx(_("Content")), wxSize(200, 160), "content_view");
    set_text_view_margins();
    right->Add(contentTextCtrl->panel(), 1, wxEXPAND | wxALL, 3);
    auto* progress_row = new wxBoxSizer(wxHORIZONTAL);
    auto* progress_label = new wxStaticText(panel, wxID_ANY, wx(_("Reading progress percentage")));
    // The range 0 to 100 is what update_reading_progress writes and on_slider reads as a
    // percentage; a different range would have to change all three.
    readingProgressSlider = new wxSlider(panel, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize,
                                         wxSL_HORIZONTAL, wxDefaultValidator, "reading_progress");
    readingProgressSlider->SetTickFreq(5);
    set_accessible_name(readingProgressSlider, label_to_name(progress_label->GetLabel()));
    progress_row->Add(progress_label, 1, wxALL, 1);
    progress_row->Add(readingProgressSlider, 1, wxEXPAND | wxALL, 1);
    right->Add(progress_row, 0, wxEXPAND | wxALL, 4);
    // The right column has proportion 1 and the left one 0, so extra width goes to the text and
    // the tree keeps its own.
    main_sizer->Add(right, 1, wxEXPAND | wxALL, 10);
    panel->SetSizer(main_sizer);

    // GTK's status bar is not read by screen readers; a read-only line is.
    statusBar = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxTE_READONLY | wxBORDER_NONE, wxDefaultValidator, "status_bar");
    set_accessible_name(statusBar, wx(_("Status")));
    auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
    frame_sizer->Add(panel, 1, wxEXPAND);
    frame_sizer->Add(statusBar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 2);
    SetSizer(frame_sizer);
    toolbar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxBORDER_NONE | wxTB_TEXT);

    // Zoom requests from the navigation provider come back through this callback, so they meet the
    // same size limits as the zoom tools.
    navigation_ = std::make_unique<NavigationProvider>(contentTextCtrl, *this, *reader_,
                                                       [this](int direction) { onTextCtrlZoom(direction); });

    tocTreeCtrl->Bind(wxEVT_SET_FOCUS, &BookViewerWindow::on_tree_focus, this);
    tocTreeCtrl->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &BookViewerWindow::on_tree_activated, this);
    // Bound on the window but filtered by the control's id, so caret events of other controls do
    // not reach on_caret.
    Bind(EVT_CARET, &BookViewerWindow::on_caret, this, contentTextCtrl->GetId());
    readingProgressSlider->Bind(wxEVT_SLIDER, &BookViewerWindow::on_slider, this);
    // A char hook reaches the window before the focused control sees the key, so on_char_hook must
    // skip whatever it does not handle, or typing and caret keys would stop working.
    Bind(wxEVT_CHAR_HOOK, &BookViewerWindow::on_char_hook, this);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { onTextCtrlZoom(-1); }, wxID_PREVIEW_ZOOM_OUT);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { onTextCtrlZoom(1); }, wxID_PREVIEW_ZOOM_IN);

    toc_ = std::make_unique<TocTreeManager>(tocTreeCtrl);
    set_status(no_document_status_);

    // The state rule is the first load handler; the menus' handlers follow it.
    state_ = std::make_unique<StateProvider>(*this);
    menubar_ = std::make_unique<MenubarProvider>(*this);

    Fit();
    // The usual size where the screen has room for it; never wider or taller than the work area.
    const wxRect work_area = wxDisplay(this).GetClientArea();
    // On a work area 1920 wide the window is 1300 wide and starts 310 from its left edge; on one
    // 1280 wide it takes the full 1280 with offset 0. Adding work_area.x and work_area.y keeps it
    // on its own display.
    const int width = std::min(1300, work_area.width);
    const int height = std::min(750, work_area.height);
    SetSize(work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2, width,
            height);
    contentTextCtrl->SetFocus();
}

BookViewerWindow::~BookViewerWindow() {
    // The reader saves through the view while it closes, so it goes while the controls live.
    // The menus' receivers go first: the reader's unload would reach them.
    menubar_.reset();
    state_.reset();
    // The navigation provider was given a reference to the reader, so it must be gone before
    // reader_ is reset.
    navigation_.reset();
    reader_.reset();
}

// Second stage of construction, for what needs the services. The toolbar is built first, then the
// services register their menus, and only then are the menus added and the accelerators set, so
// that service menus are included. At the end an unload signal is sent although no book was open,
// which runs its receivers once at start.
void BookViewerWindow::finalize_gui_creation(service::ServiceHandler& services) {
    services_ = &services;
    // The bundled font is made available before set_content_view_font, which may select that face.
    ensure_opendyslexic_font(bundled_opendyslexic_font());
    set_content_view_font();
    menubar_->build_toolbar();
    services.process_menubar(menuBar, [&](const std::optional<service::MenubarEntry>& entry) {
        // Services can also hand over an empty entry or one without a menu; those are passed over.
        if (entry && entry->menu != nullptr) menubar_->registerMenu(entry->order, entry->menu, entry->label);
    });
    menubar_->doAddMenus();
    menubar_->_set_menu_accelerators();
    if (!config::get_or<bool>("appearance", "show_application_toolbar", true)) toolbar->Hide();
    if (config::get_or<bool>("appearance", "start_maximized", false)) Maximize();
    signals::reader_book_unloaded.send(reader_.get());
}

void BookViewerWindow::synchronise_menu(const std::vector<int>& ids, bool enable) {
    state_->synchronise_menu(ids, enable);
}

// Returns nothing when no document is ready. The address is taken before the save, so a failing
// save cannot lose it.
std::optional<std::string> BookViewerWindow::document_for_restart() {
    if (!reader_->ready()) return std::nullopt;
    auto uri = reader_->document()->uri().base64_encode();
    // The restart reopens the book even when its position could not be kept.
    try {
        reader_->save_current_position(true);
    } catch (const std::exception& error) {
        log_exception(log(), "Could not save the reading position before the restart", error);
    }
    return uri;
}

// Opening and closing

void BookViewerWindow::open_uri(const document::DocumentUri& uri, std::function<void()> callback) {
    log().info("Opening document: {}", uri.to_uri_string());
    // The current document is closed before the loader starts, so the two are never open side by
    // side in the window.
    unload_for_another_document();
    // The reader starts reading where the caret was put: the content view keeps the focus.
    if (!callback) callback = [this] { contentTextCtrl->SetFocusFromKbd(); };
    ResourceLoader::open(*this, uri, std::move(callback));
}

// Shows a document that has been opened already; the one before it is not unloaded here, as
// open_uri has done that. The handler is connected before set_document, otherwise the reader's
// loaded signal would be missed. The load handlers are then queued rather than run inside the
// signal.
void BookViewerWindow::load_document(std::shared_ptr<document::BaseDocument> document,
                                     std::optional<document::DocumentUri> original_uri) {
    wxWeakRef<BookViewerWindow> self(this);
    auto loaded = signals::reader_book_loaded.connect(
        [self] {
            call_after([self] {
                // The queued call may run after the window was destroyed; the weak reference is
                // then null and nothing is touched.
                if (!self) return;
                // The loop goes over a copy, so a handler that adds another one cannot invalidate
                // the iteration. The new handler takes part from the next load on.
                const auto handlers = self->load_handlers_;
                for (const auto& handler : handlers) handler(*self->reader_);
            });
        },
        reader_.get());
    reader_->set_document(std::move(document), std::move(original_uri));
    select_section_at_caret();
}

// Unlike load_document, this closes the current document itself and does not queue the load
// handlers.
void BookViewerWindow::open_document(std::shared_ptr<document::BaseDocument> document) {
    unload_for_another_document();
    reader_->set_document(std::move(document));
    select_section_at_caret();
}

void BookViewerWindow::add_load_handler(LoadHandler handler) { load_handlers_.push_back(std::move(handler)); }

// Raises replacing_document_ around the unload so that the close announcement is left out. The
// flag is lowered on the throwing path as well; if it stayed up, a later plain close would go
// unannounced.
void BookViewerWindow::unload_for_another_document() {
    replacing_document_ = true;
    try {
        unloadCurrentEbook();
    } catch (...) {
        replacing_document_ = false;
        throw;
    }
    replacing_document_ = false;
}

void BookViewerWindow::unloadCurrentEbook() {
    // Worked out before reader_->unload(), because the reader's document is what tells a real book
    // from none or a DummyDocument. Without a real book the window is still reset, but neither the
    // sound nor the announcement is given.
    const bool true_unload =
        reader_->document() != nullptr && dynamic_cast<document::DummyDocument*>(reader_->document().get()) == nullptr;
    readingProgressSlider->SetValue(0);
    reader_->unload();
    toc_->clear_tree();
    set_title(std::string(app.display_name));
    set_content(U"");
    // Going back to the configured size also clears has_text_zoom_, so the next document does not
    // inherit the zoom. It is done silently, as the user did not ask for it.
    if (has_text_zoom_) onTextCtrlZoom(0, false);
    clear_highlight();
    set_status(no_document_status_);
    if (true_unload) {
        play_sound("close_document");
        // When another document replaces it, its load is what the user hears: the close
        // announcement would come after it.
        if (!replacing_document_) announce(_("Document closed."));
    }
}

void BookViewerWindow::decrypt_document(const document::DocumentUri& uri) {
    OpenLadder::decrypt_document(*this, uri);
}

// What the window shows

void BookViewerWindow::set_content(const std::u32string& text) {
    // Filling the page moves the caret through the placeholder's end: none of it is reading.
    ContentViewCtrl::ProgramCaretMoves own_moves(contentTextCtrl);
    // Holds back repainting while the text is emptied, styled and filled, so the steps in between
    // are not drawn.
    wxWindowUpdateLocker freeze(contentTextCtrl);
    std::optional<int> size;
    // A zoomed size lives only in the styled text, so it has to be read before SetValue replaces
    // that text. With no zoom, size stays empty and content_font uses the configured one.
    if (has_text_zoom_) {
        wxTextAttr style;
        if (contentTextCtrl->GetStyle(0, style) && style.GetFont().IsOk()) size = style.GetFont().GetPointSize();
    }
    // The page is written between these two newlines. Document offset 0 therefore lies just after
    // the first newline, and the conversions in ContentPositions depend on that layout.
    contentTextCtrl->SetValue("\n\n");
    contentTextCtrl->SetInsertionPoint(ContentPositions::to_control(0));
    wxTextAttr style = contentTextCtrl->GetDefaultStyle();
    style.SetFont(content_font(size));
    // The newlines around the page take the page's style too: the zoom reads its size at 0.
    contentTextCtrl->SetStyle(0, 2, style);
    // WriteText uses the default style, so it must be set before the page is written.
    contentTextCtrl->SetDefaultStyle(style);
    contentTextCtrl->WriteText(from_u32(text));
    // The focus stays where the user is (the progress slider, a dialog); whoever shows a page
    // for reading puts the focus in the text.
    set_insertion_point(0, false);
}

void BookViewerWindow::set_title(const std::string& title) { SetTitle(wx(title)); }

// ChangeValue updates the line without sending a text event. Unless statusbar_only is set, the
// text also becomes the content control's label, so frequent progress updates pass true to leave
// that label alone.
void BookViewerWindow::set_status(const std::string& text, bool statusbar_only) {
    statusBar->ChangeValue(wx(text));
    if (!statusbar_only) contentTextCtrl->SetControlLabel(wx(text));
}

std::string BookViewerWindow::status_text() const { return statusBar->GetValue().utf8_string(); }

// Gives the book's title for a single-page document, the section title for chapter-by-chapter
// navigation, and otherwise both page and section, such as "Page 3 of 20 · Introduction". The
// result is empty when there is no document or page, which callers use to leave the part out.
std::string BookViewerWindow::get_statusbar_text() {
    const auto& document = reader_->document();
    // Also asked while the first page is being shown, before the reader counts as ready.
    if (!document || reader_->current_page() < 0) return "";
    if (document->is_single_page_document()) return reader_->current_book().title;
    const auto page = reader_->get_current_page_object();
    if (!page) return "";
    const auto& section = reader_->active_section();
    const std::string section_title = section ? section->title : "";
    if (document->uses_chapter_by_chapter_navigation_model()) return section_title;
    return page_number_text() + " \u00b7 " + section_title;
}

std::string BookViewerWindow::page_number_text() {
    const auto& document = reader_->document();
    const auto page = reader_->get_current_page_object();
    if (!document || !page) return "";
    // Pages are counted from 0 inside and from 1 for the user. With labels switched on, index 3
    // labelled "iv" in a document of 20 pages reads "Page 4 (iv) of 20".
    std::string number = std::to_string(reader_->current_page() + 1);
    if (config::get_or<bool>("general", "include_page_label", false)) {
        const std::string label = page->get_label();
        if (!label.empty()) number += " (" + label + ")";
    }
    return fmt::format(fmt::runtime(_("Page {page} of {total}")), fmt::arg("page", number),
                       fmt::arg("total", document->page_count()));
}

// Changes only the default style, from which set_content builds its own, so the alignment shows on
// text written afterwards and not on the page already there.
void BookViewerWindow::set_text_direction(bool rtl) {
    wxTextAttr style = contentTextCtrl->GetDefaultStyle();
    style.SetAlignment(rtl ? wxTEXT_ALIGNMENT_RIGHT : wxTEXT_ALIGNMENT_LEFT);
    contentTextCtrl->SetDefaultStyle(style);
}

void BookViewerWindow::add_toc_tree(const std::shared_ptr<document::Section>& root) { toc_->build_tree(root); }

// Puts a page on screen in a fixed order: text, styles, sound, status. The styles must come after
// set_content, which writes the whole page in one plain style. Failures in reading the text or the
// styles are logged and do not leave this method.
void BookViewerWindow::set_state_on_page_change(document::BasePage& page) {
    std::u32string text;
    try {
        text = page.get_text();
    } catch (const std::exception& error) {
        // A damaged page: the reader says so there and the other pages stay readable.
        log_exception(log(), fmt::format("Failed to read page {}", page.index() + 1), error);
        text = utils::utf8_to_utf32(fmt::format(
            fmt::runtime(_("Page {page} cannot be read. The document may be damaged at this page; the other "
                           "pages can still be read.")),
            fmt::arg("page", page.index() + 1)));
    }
    set_content(text);
    if (config::get_or<bool>("appearance", "apply_text_styles", true) && reader_->document() &&
        reader_->document()->info().has(document::DocumentCapability::TEXT_STYLE)) {
        try {
            apply_text_styles(page.get_style_info());
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to apply text styles", error);
        }
    }
    if (config::get_or<bool>("general", "play_pagination_sound", true)) play_sound("pagination");
    set_status(get_statusbar_text());
    const auto& document = reader_->document();
    // set_status has just made the status text the control's label; a single-page document
    // replaces it with a fixed label, so this has to come second.
    if (document && document->is_single_page_document()) contentTextCtrl->SetControlLabel(wx(_("Document content")));
    wxWeakRef<BookViewerWindow> self(this);
    // Progress is put off because the first page is shown before the reader counts as ready, and
    // update_reading_progress would return early at that point.
    call_after([self] {
        if (self) self->update_reading_progress();
    });
}

// The tree follows every section given, but only a single-page document with a known text range
// also moves the caret, to the start of a line. A null section leaves the selection as it was.
void BookViewerWindow::set_state_on_section_change(const std::shared_ptr<document::Section>& section) {
    if (!section) return;
    toc_->set_selection(section);
    const auto& document = reader_->document();
    if (document && document->is_single_page_document() && section->text_range) {
        set_insertion_point(get_containing_line(section->text_range->start + 1).first);
        play_sound("navigation");
    }
}

// Measures progress by caret position in a single-page document and by page number in the others.
// The result is applied in a later call, with the percentage and text copied into it. The slider
// is disabled when the option is off or no book is ready, though with a book the status text is
// still updated.
void BookViewerWindow::update_reading_progress() {
    readingProgressSlider->Enable(reader_->ready() &&
                                  config::get_or<bool>("general", "show_reading_progress_percentage", true));
    const auto& document = reader_->document();
    if (!document || !reader_->ready()) return;
    // Whole numbers keep 11 of 20 at exactly 55; a double ratio would round it up to 56.
    long long numerator = 0;
    long long denominator = 0;
    if (document->is_single_page_document()) {
        numerator = static_cast<long long>(get_insertion_point());
        denominator = static_cast<long long>(get_last_position());
        // An empty text would divide by zero; slider and status keep what they showed.
        if (denominator == 0) return;
    } else {
        numerator = reader_->current_page() + 1;
        denominator = static_cast<long long>(document->page_count());
        if (denominator == 0) return;
    }
    // Division that rounds up: page 11 of 20 gives (1100 + 19) / 20 = 55, and page 1 of 300 gives
    // (100 + 299) / 300 = 1, so a started book does not show 0.
    const long long percentage = (numerator * 100 + denominator - 1) / denominator;
    std::string text = fmt::format(fmt::runtime(_("{percentage} completed")),
                                   fmt::arg("percentage", format_percent(static_cast<double>(percentage) / 100)));
    const std::string page_text = get_statusbar_text();
    if (!page_text.empty()) text += " \u00b7 " + page_text;
    wxWeakRef<BookViewerWindow> self(this);
    call_after([self, percentage, text] {
        if (!self) return;
        self->readingProgressSlider->SetValue(static_cast<int>(percentage));
        self->set_status(text, true);
    });
}

void BookViewerWindow::focus_content_view() { contentTextCtrl->SetFocus(); }

// The caret, the selection and the text

long BookViewerWindow::last_control_position() const { return contentTextCtrl->GetLastPosition(); }

std::size_t BookViewerWindow::get_insertion_point() {
    // The caret can sit on the newline after the page text too; it counts as the text's end.
    return std::min(ContentPositions::to_document(contentTextCtrl->GetInsertionPoint()), get_last_position());
}

// A position past the end is cut to the control's last one. The guard marks the move as the
// program's own, so on_caret does not take a jump to the end for reading and turn the page.
void BookViewerWindow::set_insertion_point(std::size_t position, bool set_focus_to_text_ctrl) {
    ContentViewCtrl::ProgramCaretMoves own_moves(contentTextCtrl);
    const long target = std::min(ContentPositions::to_control(position), last_control_position());
    contentTextCtrl->ShowPosition(target);
    contentTextCtrl->SetInsertionPoint(target);
    if (set_focus_to_text_ctrl) contentTextCtrl->SetFocusFromKbd();
}

// Without a selection the result is an empty range at the caret, so callers get a usable position
// either way and can test for start equal to stop.
structured_text::TextRange BookViewerWindow::get_selection_range() {
    long from = -1;
    long to = -1;
    contentTextCtrl->GetSelection(&from, &to);
    if (from < 0 || from == to) {
        const std::size_t caret = get_insertion_point();
        return {caret, caret};
    }
    return {ContentPositions::to_document(from), ContentPositions::to_document(to)};
}

// Both ends are document offsets and are not cut to the page here, so the caller must pass a range
// that lies in the current text.
void BookViewerWindow::select_text(std::size_t fpos, std::size_t tpos) {
    ContentViewCtrl::ProgramCaretMoves own_moves(contentTextCtrl);
    contentTextCtrl->SetFocusFromKbd();
    contentTextCtrl->SetSelection(ContentPositions::to_control(fpos), ContentPositions::to_control(tpos));
}

void BookViewerWindow::unselect_text() { contentTextCtrl->SelectNone(); }

// An end past the text is cut to it and a start past the end is cut to the end: on a page of 100
// characters, 90 to 500 returns the last ten, and 300 to 500 returns an empty string. With no end
// given, the range runs to the control's last position.
std::u32string BookViewerWindow::get_text_by_range(std::size_t start, std::optional<std::size_t> end) {
    const std::size_t last = get_last_position();
    long to = last_control_position();
    if (end) to = ContentPositions::to_control(std::min(*end, last));
    const long from = std::min(ContentPositions::to_control(start), to);
    return to_u32(contentTextCtrl->GetRange(from, to));
}

std::pair<std::size_t, std::size_t> BookViewerWindow::get_containing_line(std::size_t pos) {
    const auto [start, end] = contentTextCtrl->GetContainingLine(ContentPositions::to_control(pos));
    return {ContentPositions::to_document(start), ContentPositions::to_document(end)};
}

std::size_t BookViewerWindow::get_line_number(std::optional<std::size_t> pos) {
    const long position = pos ? ContentPositions::to_control(*pos) : contentTextCtrl->GetInsertionPoint();
    long column = 0;
    long line = 0;
    contentTextCtrl->PositionToXY(position, &column, &line);
    return static_cast<std::size_t>(std::max(0L, line));
}

std::size_t BookViewerWindow::get_start_of_line(std::size_t line_number) {
    return ContentPositions::to_document(contentTextCtrl->XYToPosition(0, static_cast<long>(line_number)));
}

std::size_t BookViewerWindow::get_last_position() {
    return ContentPositions::last_document_position(last_control_position());
}

// Measures the page text alone, so the two newlines that are there even for an empty page do not
// count.
bool BookViewerWindow::is_empty() { return get_last_position() == 0; }

// Starts from the style at the beginning of the line, so the font there is kept while the colours
// change. Black is set together with yellow, which keeps the words legible when the theme's text
// colour is light.
void BookViewerWindow::highlight_range(std::size_t start, std::size_t end) {
    wxTextAttr style;
    contentTextCtrl->GetStyle(ContentPositions::to_control(get_containing_line(start).first), style);
    style.SetBackgroundColour(*wxYELLOW);
    style.SetTextColour(*wxBLACK);
    contentTextCtrl->SetStyle(ContentPositions::to_control(start), ContentPositions::to_control(end), style);
}

// Used for both setting and removing the line, by `enable`. The style found at the start is laid
// over the whole range.
void BookViewerWindow::underline_range(std::size_t start, std::size_t end, bool enable) {
    wxTextAttr style;
    contentTextCtrl->GetStyle(ContentPositions::to_control(start), style);
    style.SetFontUnderlined(enable);
    contentTextCtrl->SetStyle(ContentPositions::to_control(start), ContentPositions::to_control(end), style);
}

// Clears by writing the control's own background and text colours over the range. Without an end
// it goes to the end of the page; an end past the text is cut, so 10 to 500 on a page of 100
// characters clears 10 to 100.
void BookViewerWindow::clear_highlight(std::size_t start, std::optional<std::size_t> end) {
    const long from = ContentPositions::to_control(start);
    const std::size_t last = get_last_position();
    // The page's text only: the newlines around it are never highlighted.
    const long to = ContentPositions::to_control(end ? std::min(*end, last) : last);
    // Nothing to clear (an emptied page): styling there trips GTK's text tree, more so right
    // after a caret move whose scroll is still pending.
    if (to <= from) return;
    wxTextAttr style;
    contentTextCtrl->GetStyle(from, style);
    style.SetBackgroundColour(contentTextCtrl->GetBackgroundColour());
    style.SetTextColour(contentTextCtrl->GetForegroundColour());
    contentTextCtrl->SetStyle(from, to, style);
}

// Clearing writes one style over the range and so wipes out the page's own formatting there, such
// as bold words or a marked passage. The page's styles are therefore laid on again, under the same
// option and document capability that set_state_on_page_change checks.
void BookViewerWindow::clear_spoken_highlight(std::size_t start, std::size_t end) {
    clear_highlight(start, end);
    if (!config::get_or<bool>("appearance", "apply_text_styles", true) || !reader_->ready() ||
        !reader_->document()->info().has(document::DocumentCapability::TEXT_STYLE)) {
        return;
    }
    try {
        // The page's own styles over the cleared range, cut to it.
        structured_text::StyleInfo within;
        for (const auto& [kind, ranges] : reader_->get_current_page_object()->get_style_info()) {
            for (const auto& r : ranges) {
                // Intersects each styled run with the cleared range. For a cleared 20 to 50, a run
                // of 5 to 30 becomes 20 to 30, while a run of 60 to 70 gives from 60 and to 50 and
                // is dropped.
                const std::size_t from = std::max(r.start, start);
                const std::size_t to = std::min(r.stop, end);
                if (from < to) within[kind].emplace_back(from, to);
            }
        }
        if (!within.empty()) apply_text_styles(within);
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to apply text styles", error);
    }
}

// Turns each kind of style into an attribute holding just that change, then merges it into what
// each run already has. Since every run reads the style left by earlier kinds, overlapping kinds
// add up: bold over italic gives both.
void BookViewerWindow::apply_text_styles(const structured_text::StyleInfo& styles) {
    using structured_text::Style;
    for (const auto& [kind, ranges] : styles) {
        wxTextAttr attr;
        switch (kind) {
            case Style::BOLD: attr.SetFontWeight(wxFONTWEIGHT_BOLD); break;
            case Style::ITALIC: attr.SetFontStyle(wxFONTSTYLE_ITALIC); break;
            case Style::UNDERLINED: attr.SetFontUnderlined(true); break;
            case Style::STRIKETHROUGH: attr.SetTextEffects(wxTEXT_ATTR_EFFECT_STRIKETHROUGH); break;
            case Style::SUPERSCRIPT: attr.SetTextEffects(wxTEXT_ATTR_EFFECT_SUPERSCRIPT); break;
            case Style::SUBSCRIPT: attr.SetTextEffects(wxTEXT_ATTR_EFFECT_SUBSCRIPT); break;
            case Style::HIGHLIGHTED: attr.SetBackgroundColour(*wxYELLOW); break;
            // The four display kinds differ in weight alone, from 800 down to 200; their size
            // stays that of the surrounding text, so zoom is not disturbed.
            case Style::DISPLAY_1: attr.SetFontWeight(static_cast<wxFontWeight>(800)); break;
            case Style::DISPLAY_2: attr.SetFontWeight(static_cast<wxFontWeight>(600)); break;
            case Style::DISPLAY_3: attr.SetFontWeight(static_cast<wxFontWeight>(400)); break;
            case Style::DISPLAY_4: attr.SetFontWeight(static_cast<wxFontWeight>(200)); break;
            case Style::MONOSPACED: attr.SetFontFamily(wxFONTFAMILY_TELETYPE); break;
            // This continues the outer loop, so a kind without a case is left out entirely instead
            // of being applied with an empty attribute.
            default: continue;
        }
        // The flags say which effects the attribute means to set; without them the merge below
        // would not know that the effect bits count.
        if (attr.HasTextEffects()) attr.SetTextEffectFlags(attr.GetTextEffects());
        for (const auto& range : ranges) {
            const long from = ContentPositions::to_control(range.start);
            // GTK sets a whole font per run: a lone weight or family would also reset the face
            // and the (zoomed) size, so the change is laid over the run's present style.
            wxTextAttr merged;
            // The style is read at the run's first character and then stands for the whole run.
            contentTextCtrl->GetStyle(from, merged);
            merged.Apply(attr);
            if (kind == Style::MONOSPACED && merged.GetFont().IsOk()) {
                // The family alone would lose to the configured face name.
                wxFont font = merged.GetFont();
                font.SetFaceName(MONOSPACE_FACE);
                merged.SetFont(font);
            }
            contentTextCtrl->SetStyle(from, ContentPositions::to_control(range.stop), merged);
        }
    }
}

// With an end, the caret goes to the start given and exactly that range is spoken. Without one,
// the whole line around the position is used: position 120 in a line from 100 to 140 puts the
// caret at 100 and speaks 100 to 140.
void BookViewerWindow::go_to_position(std::size_t start_pos, std::optional<std::size_t> end_pos) {
    std::size_t start = start_pos;
    std::size_t end = end_pos.value_or(0);
    if (!end_pos) std::tie(start, end) = get_containing_line(start_pos);
    set_insertion_point(start);
    play_sound("navigation");
    announce(utils::utf32_to_utf8(get_text_by_range(start, end)));
}

void BookViewerWindow::go_to_webpage(const std::string& url) {
    announce(fmt::format(fmt::runtime(_("Opening page: {url}")), fmt::arg("url", url)));
    wxLaunchDefaultBrowser(wx(url), wxBROWSER_NEW_WINDOW);
}

void BookViewerWindow::navigate_to_structural_element(structured_text::SemanticElementType element_type,
                                                      bool forward) {
    navigation_->navigate_to_structural_element(element_type, forward);
}

// Talking with the user

std::optional<std::string> BookViewerWindow::get_text_from_user(const std::string& title, const std::string& label,
                                                                const std::string& value) {
    wxTextEntryDialog dialog(this, wx(label), wx(title), wx(value), wxOK | wxCANCEL | wxCENTRE);
    // Cancelling gives no value, while OK on an empty or blank field gives an empty string, so
    // callers can tell the two apart.
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue().Strip(wxString::both).utf8_string();
}

std::optional<std::string> BookViewerWindow::get_password_from_user() {
    const wxString password = wxGetPasswordFromUser(
        wx(_("This document is encrypted with a password.\nYou need to provide the password in order to access its "
             "content.\nPlease provide the password and press enter.")),
        wx(_("Enter Password")), wxString(), this);
    // wxGetPasswordFromUser returns an empty string on cancel, so an empty entry counts as
    // cancelling too.
    if (password.empty()) return std::nullopt;
    return password.utf8_string();
}

// Blocks until the box is answered and returns the answer. Only the Question icon offers Yes and
// No; the others have a single OK button.
View::MessageAnswer BookViewerWindow::notify_user(const std::string& title, const std::string& message,
                                                  MessageIcon icon) {
    const long style = icon == MessageIcon::Question ? (wxYES_NO | wxICON_QUESTION) : (wxOK | icon_style(icon));
    switch (wxMessageBox(wx(message), wx(title), style, this)) {
        case wxYES: return MessageAnswer::Yes;
        case wxNO: return MessageAnswer::No;
        case wxCANCEL: return MessageAnswer::Cancel;
        default: return MessageAnswer::Ok;
    }
}

// Offers Yes and No whatever the icon, and anything but Yes counts as a refusal.
bool BookViewerWindow::get_confirmation_from_user(const std::string& title, const std::string& message,
                                                  MessageIcon icon) {
    return wxMessageBox(wx(message), wx(title), wxYES_NO | icon_style(icon), this) == wxYES;
}

// The items are added in the order of `choices`, so the returned value is an index into that
// vector. Cancelling, or having nothing selected, returns no value.
std::optional<std::size_t> BookViewerWindow::get_choice_from_user(const std::string& title, const std::string& label,
                                                                  const std::vector<std::string>& choices) {
    wxArrayString items;
    for (const auto& choice : choices) items.Add(wx(choice));
    wxSingleChoiceDialog dialog(this, wx(label), wx(title), items);
    if (dialog.ShowModal() != wxID_OK || dialog.GetSelection() == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(dialog.GetSelection());
}

// This overload returns at once and opens the box in a later call, so no answer comes back. The
// texts are captured by copy, and `icon` is a wx icon flag rather than a MessageIcon.
void BookViewerWindow::notify_user(const std::string& title, const std::string& message, long icon) {
    wxWeakRef<wxWindow> self(this);
    call_after([self, title, message, icon] {
        if (self) wxMessageBox(wx(message), wx(title), wxOK | icon, self.get());
    });
}

void BookViewerWindow::notify_invalid_action() { wxBell(); }

void BookViewerWindow::show_html_dialog(const std::string& markup, const std::string& title) {
    browseable_message(markup, title, true);
}

// Fonts and zoom

wxFont BookViewerWindow::content_font(std::optional<int> point_size) const {
    // The control's font is the base, so whatever the settings leave open, such as an empty face
    // name or bold switched off, keeps the control's own value. OpenDyslexic, when enabled, takes
    // precedence over the configured face.
    wxFont font = contentTextCtrl->GetFont();
    const std::string face = config::get_or<bool>("appearance", "use_opendyslexic_font", false)
                                 ? std::string(OPENDYSLEXIC_FACE)
                                 : config::get_or<std::string>("appearance", "font_facename", "");
    if (!face.empty()) font.SetFaceName(wx(face));
    font.SetPointSize(point_size.value_or(static_cast<int>(config::get_or<std::int64_t>("appearance", "font_point_size", 12))));
    if (config::get_or<bool>("appearance", "use_bold_font", false)) font.SetWeight(wxFONTWEIGHT_BOLD);
    return font;
}

// Restyles the text already there and also the default style, so that text written later looks the
// same. The point size is the configured one, not a zoomed one.
void BookViewerWindow::set_content_view_font() {
    wxTextAttr style = contentTextCtrl->GetDefaultStyle();
    style.SetFont(content_font(std::nullopt));
    contentTextCtrl->SetStyle(0, last_control_position(), style);
    contentTextCtrl->SetDefaultStyle(style);
}

void BookViewerWindow::set_text_view_margins() {
    const auto percent = config::get_or<std::int64_t>("appearance", "text_view_margins", 10);
    // The percentage is taken of 1000 pixels, so the default of 10 gives a margin of 100.
    const int margin = static_cast<int>(std::lround(1000.0 * static_cast<double>(percent) / 100.0));
    contentTextCtrl->SetMargins(margin, margin);
    // The toolkit's margins do not reach a multi-line GTK text: the text view takes them.
    if (GtkWidget* text = accessible_widget(contentTextCtrl); text != nullptr && GTK_IS_TEXT_VIEW(text)) {
        gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), margin);
        gtk_text_view_set_top_margin(GTK_TEXT_VIEW(text), margin);
    }
}

// Positive enlarges, negative shrinks and 0 returns to the configured font. The current size is
// read at position 0, which is the newline before the page; set_content styles it like the page
// for this purpose.
void BookViewerWindow::onTextCtrlZoom(int direction, bool announce_it) {
    has_text_zoom_ = true;
    wxTextAttr style;
    contentTextCtrl->GetStyle(0, style);
    wxFont font = style.GetFont().IsOk() ? style.GetFont() : content_font(std::nullopt);
    const int size = font.GetPointSize();
    std::string message;
    if (direction > 0) {
        // The limit is tested before the step, so a size of 64 may still grow once, and only a
        // size above 64 is refused with a bell. The lower limit works alike: 8 may still shrink, 7
        // may not.
        if (size > 64) return notify_invalid_action();
        font = font.Larger();
        message = _("The font size has been Increased");
    } else if (direction < 0) {
        if (size < 8) return notify_invalid_action();
        font = font.Smaller();
        message = _("The font size has been decreased");
    } else {
        font = content_font(std::nullopt);
        message = _("The font size has been reset");
        has_text_zoom_ = false;
    }
    wxTextAttr zoomed = contentTextCtrl->GetDefaultStyle();
    zoomed.SetFont(font);
    // The default style keeps its old font. The zoom carries over to the next page because
    // has_text_zoom_ makes set_content read the size from the text.
    contentTextCtrl->SetStyle(0, last_control_position(), zoomed);
    if (announce_it) announce(message);
}

// Event rules

void BookViewerWindow::on_caret(CaretMoveEvent& event) {
    // Skipping lets other handlers of the caret event run too, also when this one returns early.
    event.Skip();
    if (!reader_->ready()) return;
    // The reader takes the caret here on the GUI thread; its saver writes on the worker pool.
    try {
        reader_->save_current_position();
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to save current position", error);
    }
    // Here the caret alone decides progress and section, so both follow each move. In a paged
    // document they depend on the page and are updated when it changes.
    if (reader_->document()->is_single_page_document()) {
        update_reading_progress();
        select_section_at_caret();
    }
    // Turns the page only for a move made by reading, and only when the caret has reached the very
    // last position, on the newline behind the page text.
    if (event.IsReadingMove() && config::get_or<bool>("general", "use_continuous_reading", true) &&
        event.GetPosition() == last_control_position()) {
        const auto now = std::chrono::steady_clock::now();
        // Keeps repeated caret events, as from a held key, from racing through several pages:
        // after a turn, an event 600 milliseconds later is ignored, and one 800 milliseconds later
        // may turn again.
        if (now - last_page_turn_ <= std::chrono::milliseconds(750)) return;
        // Remembered before the turn, so that announce_page_turn can compare it with the page the
        // reader is on afterwards.
        const long long before = reader_->current_page();
        reader_->go_to_next();
        last_page_turn_ = now;
        navigation_->announce_page_turn(before);
    }
    // Reading by moving the caret counts as use: the screen stays on and the machine awake.
    call_after([] { platforms::backend().keep_awake(); });
}

// Hands media keys to the speech service. Events that are skipped travel on to the focused
// control; a media key handled here is not skipped and ends here.
void BookViewerWindow::on_char_hook(wxKeyEvent& event) {
    const auto key = media_key_map_.find(event.GetKeyCode());
    if (config::get_or<bool>("reading", "enable_global_media_keys", false)) {
        // The speech service's global hook takes the media keys.
        if (key != media_key_map_.end()) {
            log().debug("Local media key '{}' ignored; global mode is active.", key->second);
        }
        event.Skip();
        return;
    }
    if (key == media_key_map_.end()) {
        event.Skip();
        return;
    }
    // services_ is null until finalize_gui_creation has run, and a speech service need not be
    // present. In both cases the media key is used up without effect.
    auto* speech = services_ != nullptr ? services_->get_service_as<service::MediaControls>("text_to_speech") : nullptr;
    if (speech == nullptr) return;
    if (key->second == "play_pause") {
        speech->pause_or_resume();
    } else if (key->second == "next") {
        speech->fastforward();
    } else {
        speech->rewind();
    }
    log().info("Local media key handled: '{}'.", key->second);
}

// Moves the reading position to the percentage chosen on the slider, then reports the change by
// signal. In a paged document the reported position stays 0, the start of the page.
void BookViewerWindow::on_slider(wxCommandEvent& event) {
    if (!reader_->ready()) return;
    const int percent = event.GetInt();
    const auto& document = reader_->document();
    std::size_t target = 0;
    if (document->is_single_page_document()) {
        // Multiplying before dividing keeps the precision: 50 percent of 2000 characters is 1000,
        // and the caret then goes back to the start of that line. The focus is left on the slider
        // so that it can be moved further.
        const std::size_t position = get_last_position() * static_cast<std::size_t>(percent) / 100;
        target = get_containing_line(position).first;
        set_insertion_point(target, false);
    } else {
        const std::size_t count = document->page_count();
        // Page indexes start at 0, so 100 percent of 20 pages would be index 20, one past the end;
        // the minimum makes it 19. At 50 percent the index is 10.
        const std::size_t page = std::min(count * static_cast<std::size_t>(percent) / 100, count - 1);
        reader_->go_to_page(static_cast<long long>(page), 0, false);
    }
    signals::ReadingPositionChange change;
    change.position = target;
    change.text_to_announce = "";
    change.tts_speech_prefix = fmt::format(fmt::runtime(_("Reading progress: {percentage}")),
                                           fmt::arg("percentage", format_percent(percent / 100.0)));
    signals::reading_position_change.send(as_sender(), change);
}

void BookViewerWindow::on_tree_activated(wxDataViewEvent&) {
    auto section = toc_->get_selected_item_data();
    // There may be no selected item, or the book may have been closed in the meantime; the
    // activation is then ignored.
    if (!section || !reader_->ready()) return;
    reader_->set_active_section(section);
    reader_->go_to_first_of_section(section);
    contentTextCtrl->SetFocus();
}

// When the tree gets the focus in a single-page document, brings the active section up to the
// caret, so the user lands on the section being read. Paged documents, and sections without a text
// range, are left as they are.
void BookViewerWindow::on_tree_focus(wxFocusEvent& event) {
    event.Skip();
    if (!reader_->ready() || !reader_->document()->is_single_page_document()) return;
    const auto& section = reader_->active_section();
    if (!section || !section->text_range) return;
    auto* single = dynamic_cast<document::SinglePageDocument*>(reader_->document().get());
    if (single == nullptr) return;
    // The section at the caret, not the active one's range: the root's range holds every
    // section, so a caret anywhere would count as inside it.
    auto at_caret = single->get_section_at_position(get_insertion_point());
    if (!at_caret || at_caret == section) return;
    reader_->set_active_section(at_caret);
    // The focus is asked for again, so that the user ends up in the tree whatever the section
    // change did.
    tocTreeCtrl->SetFocus();
}

// Moves only the tree's selection and leaves the reader's active section alone. on_caret calls
// this on each caret move, so the selection is compared first and set only when the caret has
// entered another section. Documents that are paged or have no contents tree are passed over.
void BookViewerWindow::select_section_at_caret() {
    const auto& document = reader_->document();
    if (!reader_->ready() || !document || !document->has_toc_tree()) return;
    auto* single = dynamic_cast<document::SinglePageDocument*>(document.get());
    if (single == nullptr) return;
    auto section = single->get_section_at_position(get_insertion_point());
    if (section && toc_->get_selected_item_data() != section) toc_->set_selection(section);
}

}  // namespace lexivore::gui::book_viewer
