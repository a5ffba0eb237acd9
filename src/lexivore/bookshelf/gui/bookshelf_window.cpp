/*
 * Shows the bookshelf as a frame with a provider choice, a tree of sources and a book with one
 * page per tree entry. Choosing a provider rebuilds the tree, pages and menu; selecting an entry
 * raises its page, which then builds its controls and loads its items. Loading runs on a worker
 * thread and returns to the GUI thread, where a generation number tells a current result from a
 * stale one. Items, titles and thumbnails are parallel lists indexed by row, so they must be
 * replaced together. Update signals from the provider trigger later reloads.
 */
#include "lexivore/bookshelf/gui/bookshelf_window.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include <wx/choice.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "lexivore/announce.h"
#include "lexivore/bookshelf/gui/bookshelf_dialogs.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/document_info.h"
#include "lexivore/gui/book_viewer/menubar.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/image_conversion.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/reader/reader.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/fuzzy.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::bookshelf::gui {

using ::lexivore::gui::set_accessible_name;
using ::lexivore::gui::to_wx;

namespace {

spdlog::logger& log() { return *get_logger("bookshelf"); }

// Limits a wanted minimum size to the first display's usable area, so that the layout cannot
// demand more than the screen has: 2000 x 1000 on a 1366 x 728 area gives 1366 x 728.
wxSize capped_to_display(wxSize size) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    return {std::min(size.x, area.width), std::min(size.y, area.height)};
}

// The pointer is borrowed from the item and lives no longer than the record the item holds. Null
// means that the item is not a document.
const document::DocumentInfo* as_document(const BookshelfItem& item) {
    const auto* doc = std::get_if<std::shared_ptr<document::DocumentInfo>>(&item);
    return doc ? doc->get() : nullptr;
}

// Returns a shared pointer rather than a raw one, because callers hand the container to background
// loads that may outlast the list it came from.
std::shared_ptr<Source> as_container(const BookshelfItem& item) {
    const auto* source = std::get_if<std::shared_ptr<Source>>(&item);
    return source ? *source : nullptr;
}

Thumbnail generic_picture() {
    auto loaded = document::ImageIO::from_filename(images_path("generic_document.png"));
    if (!loaded) return nullptr;
    return std::make_shared<const document::ImageIO>(std::move(*loaded));
}

Thumbnail thumbnail_of(const std::shared_ptr<const document::ImageIO>& image);

// Made once per process: every load shares it, and a missing picture is reported (with its
// symbolised traceback, costly in time and memory) once rather than at every load.
Thumbnail generic_thumbnail() {
    static const Thumbnail thumbnail = thumbnail_of(generic_picture());
    return thumbnail;
}

// Returns null for a missing or unreadable image and leaves the substitute to the caller. It must
// not call generic_thumbnail itself: that function's static initialiser runs through here, and
// would be entered again while still initialising.
Thumbnail thumbnail_of(const std::shared_ptr<const document::ImageIO>& image) {
    if (!image) return nullptr;
    try {
        const int size = BookshelfResultsPage::kThumbnailSize;
        return std::make_shared<const document::ImageIO>(image->make_thumbnail(size, size, true));
    } catch (const std::exception& error) {
        log().warn("Failed to make a thumbnail: {}", error.what());
        return nullptr;
    }
}

// The list keeps the thumbnails only: a stored record's full cover (decoded, hundreds of KB each)
// is read again when its info dialog asks for it.
void drop_stored_cover(BookshelfItem& item) {
    // Records without a "database_id" keep their cover, since there is no stored copy to read it
    // from again.
    auto* doc = std::get_if<std::shared_ptr<document::DocumentInfo>>(&item);
    if (!doc || !(*doc)->cover_image || !(*doc)->data.contains("database_id")) return;
    // The record is shared, so a copy is changed and put in its place; other holders of the
    // original still see the cover. The item's address changes with this, which is why it has to
    // happen before the address is used as an identity.
    auto without_cover = std::make_shared<document::DocumentInfo>(**doc);
    without_cover->cover_image.reset();
    *doc = std::move(without_cover);
}

// One item's thumbnail at a time; the folder's is made once per load and shared.
class ThumbnailMaker {
public:
    Thumbnail operator()(const BookshelfItem& item) {
        Thumbnail made;
        if (const auto* doc = as_document(item)) {
            made = thumbnail_of(doc->cover_image);
        } else {
            // The optional separates "not tried yet" from "tried and failed": a null thumbnail is
            // stored too, so a missing folder picture is not looked for again at every folder.
            if (!folder_) folder_ = thumbnail_of(ItemContainerSource::cover_image());
            made = *folder_;
        }
        // A missing or unreadable cover: the generic picture.
        return made ? made : generic_thumbnail();
    }

private:
    std::optional<Thumbnail> folder_;
};

using LoadedItems = std::pair<std::vector<BookshelfItem>, std::vector<Thumbnail>>;

// The source's items with their thumbnails, each cover dropped once its thumbnail is made.
LoadedItems load_with_thumbnails(Source& source) {
    // The two vectors grow in step, so thumbnail i belongs to item i. The thumbnail has to be made
    // before the cover is dropped, as it is scaled from that cover.
    LoadedItems loaded;
    ThumbnailMaker make;
    source.for_each_item([&](BookshelfItem item) {
        loaded.second.push_back(make(item));
        drop_stored_cover(item);
        loaded.first.push_back(std::move(item));
    });
    return loaded;
}

// Copies of an item share one object and so give the same address, which lets a filtered copy be
// matched to the loaded item even when two titles are equal.
const void* identity_of(const BookshelfItem& item) {
    return std::visit([](const auto& held) -> const void* { return held.get(); }, item);
}

}  // namespace

// The source tree's store. The toolkit sorts a node's children on every insertion with the
// store's comparison, and the stock one finds both items in their parent's list, which made a
// thousand authors take most of a second. This one keeps its order (groups first, then the order
// added) in constant time, from the position each item is given when added.
class SourceTreeStore : public wxDataViewTreeStore {
public:
    // The tree store takes ownership of the returned object along with the item. The counter is
    // not reset when the tree is emptied, which does no harm because only the relative order
    // counts.
    wxClientData* next_position() { return new Position(next_++); }

    // Column and direction are ignored, so the order is the same however the control asks. With
    // group 0, leaf 1 and group 2 added under one parent, the result is 0, 2, 1: groups come
    // first, and positions decide within each kind.
    int Compare(const wxDataViewItem& first, const wxDataViewItem& second, unsigned column,
                bool ascending) const override {
        // Every item of the tree is added with its position (add_sources).
        const auto* a = static_cast<const Position*>(GetItemData(first));
        const auto* b = static_cast<const Position*>(GetItemData(second));
        // The stock comparison remains as the answer for items that carry no position.
        if (!a || !b) return wxDataViewTreeStore::Compare(first, second, column, ascending);
        if (a == b) return 0;
        const bool a_group = IsContainer(first);
        if (a_group != IsContainer(second)) return a_group ? -1 : 1;
        return a->n < b->n ? -1 : 1;
    }

private:
    struct Position : wxClientData {
        explicit Position(std::size_t n_) : n(n_) {}
        std::size_t n;
    };
    std::size_t next_ = 0;
};

// An item that holds a null pointer gets an empty title, so each item still yields one row.
std::string item_title(const BookshelfItem& item) {
    if (const auto* doc = as_document(item)) return doc->title;
    if (auto source = as_container(item)) return source->name;
    return {};
}

// The document list's rows: titles with their thumbnails as icons, made on demand from a small
// cache so that thousands of covers do not all live as bitmaps.
class DocumentListModel : public wxDataViewVirtualListModel {
public:
    std::vector<wxString> titles;
    std::vector<Thumbnail> thumbnails;

    // Replaces the rows as a whole. Both vectors must be in place before Reset, because the
    // control may ask for values as soon as it learns the new row count.
    void set(std::vector<wxString> new_titles, std::vector<Thumbnail> new_thumbnails) {
        titles = std::move(new_titles);
        thumbnails = std::move(new_thumbnails);
        // The cache is keyed by raw image address. Once the old thumbnails are released, a new
        // image may get the same address and would be shown with the old icon if the entries
        // stayed.
        icons_.clear();
        Reset(static_cast<unsigned>(titles.size()));
    }

    unsigned GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned) const override { return "wxDataViewIconText"; }
    void GetValueByRow(wxVariant& variant, unsigned row, unsigned) const override {
        if (row >= titles.size()) return;
        variant << wxDataViewIconText(titles[row], icon(row));
    }
    // Changes the shown title only; storing the new name is done by the page in on_editing_done,
    // which can veto the edit before it gets here.
    bool SetValueByRow(const wxVariant& variant, unsigned row, unsigned) override {
        if (row >= titles.size()) return false;
        wxDataViewIconText value;
        value << variant;
        titles[row] = value.GetText();
        return true;
    }

private:
    wxIcon icon(unsigned row) const {
        const auto& image = row < thumbnails.size() ? thumbnails[row] : nullptr;
        if (!image) return wxNullIcon;
        // Keying by image instead of row lets rows that share a picture, such as folders or
        // documents with the generic one, share one converted icon.
        const auto found = icons_.find(image.get());
        if (found != icons_.end()) return found->second;
        // A crude limit: the 257th icon still goes in, and the next new one empties the cache
        // first. Visible rows are simply converted again when drawn.
        if (icons_.size() > 256) icons_.clear();
        wxIcon made;
        try {
            made.CopyFromBitmap(::lexivore::gui::to_wx_bitmap(*image));
        } catch (const std::exception& error) {
            log().warn("Failed to show a thumbnail: {}", error.what());
        }
        // An icon that failed to convert is cached as well, empty, so the warning is not repeated
        // each time the row is drawn.
        icons_.emplace(image.get(), made);
        return made;
    }

    mutable std::unordered_map<const document::ImageIO*, wxIcon> icons_;
};

BookshelfNotebookPage::BookshelfNotebookPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source)
    : wxPanel(parent), window(window), source(std::move(source)) {}

// Gives for example "Fiction (12)". A failing count is logged and shown as 0, so that one bad
// source does not stop the tree from being built.
std::string BookshelfNotebookPage::label() const {
    std::size_t count = 0;
    try {
        count = source->get_item_count();
    } catch (const std::exception& error) {
        log().error("Failed to count the items of {}: {}", source->name, error.what());
    }
    return fmt::format("{} ({})", source->name, count);
}

EmptyBookshelfPage::EmptyBookshelfPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source)
    : BookshelfNotebookPage(parent, window, std::move(source)) {
    // A group's page has nothing to operate, so it is disabled and keyboard focus does not land in
    // it.
    Disable();
}

const std::array<int, 2> BookshelfResultsPage::ITEM_ACTIVATION_KEYS = {WXK_RETURN, WXK_NUMPAD_ENTER};

// The member is named explicitly because the parameter of the same name has already been moved
// from and is null here. At first the shown source is the page's own; opening a folder changes
// shown_source_ but not source.
BookshelfResultsPage::BookshelfResultsPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source)
    : BookshelfNotebookPage(parent, window, std::move(source)), shown_source_(this->source) {}

// Creates the controls on first use, as a provider may have a great many pages that are not
// opened. A null list is the sign that this has not run, so the other methods test it before they
// touch a control.
void BookshelfResultsPage::ensure_built() {
    if (list != nullptr) return;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    list_label = new wxStaticText(this, wxID_ANY, to_wx(_("Loading items")));
    sizer->Add(list_label, 0, wxALL, 5);
    list = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER);
    model_ = new DocumentListModel;
    list->AssociateModel(model_);
    // The model starts with one reference and AssociateModel adds its own. Dropping the first
    // leaves the list as the owner, and model_ stays valid for as long as the list exists.
    model_->DecRef();
    const auto mode = this->source->can_rename_items() ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT;
    list->AppendColumn(new wxDataViewColumn(to_wx(_("Documents")), new wxDataViewIconTextRenderer("wxDataViewIconText", mode),
                                            0, wxCOL_WIDTH_AUTOSIZE));
    // The row height is fixed from the thumbnail size, with 4 pixels to spare, so that icons fit
    // without being cut off.
    list->SetRowHeight(kThumbnailSize + 4);
    list->SetMinSize(capped_to_display(wxSize(2000, 1000)));
    wxFont font = list->GetFont();
    font.MakeLarger().MakeLarger().MakeBold();
    list->SetFont(font);
    set_accessible_name(list, to_wx(this->source->name));
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    // The hint keeps its dots, while the visible label and the accessible name lose them: "Filter
    // documents..." becomes "Filter documents".
    const wxString hint = to_wx(_("Filter documents..."));
    wxString label_text = hint;
    while (label_text.EndsWith(".")) label_text.RemoveLast();
    auto* filter_label = new wxStaticText(this, wxID_ANY, label_text);
    filter = new wxTextCtrl(this, wxID_ANY);
    filter->SetHint(hint);
    set_accessible_name(filter, label_text);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(filter_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(filter, 1, wxEXPAND);
    sizer->Add(row, 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);

    filter->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { apply_filter(); });
    // Characters typed in the list are caught here and passed to the filter, so the user can
    // filter without leaving the list.
    list->Bind(wxEVT_CHAR, &BookshelfResultsPage::on_char, this);
    list->Bind(wxEVT_KEY_UP, &BookshelfResultsPage::on_key_up, this);
    list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { activate_focused_item(); });
    list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &BookshelfResultsPage::on_context_menu, this);
    list->Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &BookshelfResultsPage::on_editing_done, this);
    Layout();
}

BookshelfResultsPage::~BookshelfResultsPage() = default;

// Prefers the current item and falls back to the selection; -1 means neither. The answer comes
// from the control and its model, not from items, so it still works after update_items has reset
// them.
int BookshelfResultsPage::get_focused_index() const {
    if (list == nullptr) return -1;
    const wxDataViewItem item = list->GetCurrentItem();
    if (!item.IsOk()) {
        const wxDataViewItem selected = list->GetSelection();
        if (!selected.IsOk()) return -1;
        return static_cast<int>(model_->GetRow(selected));
    }
    return static_cast<int>(model_->GetRow(item));
}

// Out-of-range indexes are ignored, including 0 on an empty list. It also moves keyboard focus to
// the list, which callers that run while the user is typing should expect.
void BookshelfResultsPage::set_focused_index(int index) {
    if (list == nullptr) return;
    if (index < 0 || static_cast<std::size_t>(index) >= model_->titles.size()) return;
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(index));
    // Selection and current item are separate notions in the control. Both are set so that the
    // highlighted row and the one the keyboard acts on are the same.
    list->SetFocus();
    list->EnsureVisible(item);
    list->Select(item);
    list->SetCurrentItem(item);
}

// Points into items, so it is valid only until they are replaced or reset. Code that runs a dialog
// or a menu in between should copy the item's shared pointer first.
const BookshelfItem* BookshelfResultsPage::focused_item() const {
    if (!items) return nullptr;
    const int index = get_focused_index();
    if (index < 0 || static_cast<std::size_t>(index) >= items->size()) return nullptr;
    return &(*items)[static_cast<std::size_t>(index)];
}

void BookshelfResultsPage::on_shown() {
    ensure_built();
    // Coming back to a loaded page costs nothing, and a load already under way is not started a
    // second time. After a failed first load items is still empty, so showing the page again
    // retries.
    if (!items && !loading_) load_items();
}

std::vector<Thumbnail> BookshelfResultsPage::make_thumbnails(const std::vector<BookshelfItem>& items) {
    std::vector<Thumbnail> thumbnails;
    thumbnails.reserve(items.size());
    ThumbnailMaker make;
    for (const auto& item : items) thumbnails.push_back(make(item));
    return thumbnails;
}

// With a select value, used for reloads, focus returns to that row; without one, the first row is
// selected and a sound marks the end of the load.
void BookshelfResultsPage::load_items(std::optional<int> select) {
    ensure_built();
    // Each load takes a new number. The result is accepted only if the number is still current, so
    // when two loads overlap the later one wins, whichever finishes first.
    const std::uint64_t generation = ++generation_;
    loading_ = true;
    list_label->SetLabel(to_wx(_("Loading items")));
    wxWeakRef<BookshelfResultsPage> weak(this);
    // The worker gets its own shared pointer, which keeps the source alive if the page is
    // destroyed during the load.
    auto source_to_load = source;
    threaded_worker().submit([weak, generation, select, source_to_load] {
        std::vector<BookshelfItem> loaded;
        std::vector<Thumbnail> thumbnails;
        std::exception_ptr error;
        try {
            std::tie(loaded, thumbnails) = load_with_thumbnails(*source_to_load);
        } catch (...) {
            // The exception is carried across as a pointer because logging it with the page's
            // source and showing the message box belong on the GUI thread.
            error = std::current_exception();
        }
        utils::call_on_gui_thread([weak, generation, select, error, loaded = std::move(loaded),
                                   thumbnails = std::move(thumbnails)]() mutable {
            // The page was destroyed, or reloaded since: this result is stale.
            if (!weak || weak->generation_ != generation) return;
            BookshelfResultsPage* page = weak.get();
            // Cleared only after the staleness check: a stale result must not reset the flag that
            // now belongs to a newer load.
            page->loading_ = false;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    log().error("Failed to retrieve items for source: {}: {}", page->source->name, e.what());
                }
                wxMessageBox(to_wx(_("Failed to retrieve documents.\nPlease try again.")), to_wx(_("Error")),
                             wxOK | wxICON_ERROR, page);
                return;
            }
            // Copies are kept as the full set for the filter to search; the originals are moved
            // into the display, which a filter may later narrow.
            page->_all_items = loaded;
            page->all_thumbnails_ = thumbnails;
            page->show_items(std::move(loaded), std::move(thumbnails), !select.has_value());
            if (select) {
                const int count = static_cast<int>(page->items->size());
                // The list may have shrunk since the index was taken: row 7 of a reload that
                // returns 5 items becomes row 4. An empty list is left without focus.
                if (count > 0) page->set_focused_index(std::clamp(*select, 0, count - 1));
            } else {
                play_sound("navigation");
            }
        });
    });
}

// Invalidates the items, then reloads now or later. A page without controls needs no more than the
// reset, as on_shown loads when items is empty.
void BookshelfResultsPage::update_items() {
    items.reset();
    if (list == nullptr) return;
    // Postpones the load only if the page is neither on screen nor the selected one, so an update
    // does not make every opened page query its source at once.
    if (!IsShownOnScreen() && window->selected_page() != this) {
        // Loads again when next shown; a running load is stale.
        ++generation_;
        loading_ = false;
        return;
    }
    // With nothing focused the index is -1, which is raised to 0 so that the reload selects the
    // first row.
    load_items(std::max(0, get_focused_index()));
}

// The single place where the rows change. Unless keep_navigation is set, the page returns to its
// own source and forgets the folders passed through; a folder view and a filter result set it to
// keep them.
void BookshelfResultsPage::show_items(std::vector<BookshelfItem> new_items, std::vector<Thumbnail> thumbnails,
                                      bool select_first, bool keep_navigation) {
    ensure_built();
    if (!keep_navigation) {
        navigation_stack.clear();
        shown_source_ = source;
    }
    // The titles have to be taken before new_items is moved away below.
    std::vector<wxString> titles;
    titles.reserve(new_items.size());
    for (const auto& item : new_items) titles.push_back(to_wx(item_title(item)));
    // Items are stored before the model is reset, so that anything the control asks during the
    // reset finds items and rows of the same length.
    items = std::move(new_items);
    model_->set(std::move(titles), std::move(thumbnails));
    list_label->SetLabel(to_wx(shown_source_->name));
    if (select_first && !items->empty()) set_focused_index(0);
}

// Narrows the list to the fuzzy matches of the trimmed text, or reloads if that is empty. The
// trimming affects a local copy, so the field keeps the spaces the user typed.
void BookshelfResultsPage::apply_filter() {
    wxString text = filter->GetValue();
    text.Trim(true).Trim(false);
    if (text.empty()) {
        update_items();
        return;
    }
    // The filter runs over what was last loaded; a load under way keeps its own result.
    ++generation_;
    loading_ = false;
    auto found = utils::fuzzy_search(text.utf8_string(), _all_items, 25, 50,
                                     [](const BookshelfItem& item) { return item_title(item); });
    // Maps each loaded item to its ready thumbnail. The search returns items in its own order and
    // number, so their row numbers cannot be used to find the pictures.
    std::unordered_map<const void*, Thumbnail> known;
    for (std::size_t i = 0; i < _all_items.size() && i < all_thumbnails_.size(); ++i) {
        known.emplace(identity_of(_all_items[i]), all_thumbnails_[i]);
    }
    std::vector<Thumbnail> thumbnails;
    thumbnails.reserve(found.size());
    for (const auto& item : found) {
        const auto at = known.find(identity_of(item));
        // Making a thumbnail here is the fallback for an item not in the map; normally the
        // existing one is reused and filtering decodes no images.
        thumbnails.push_back(at != known.end() ? at->second : make_thumbnails({item}).front());
    }
    const bool empty = found.empty();
    show_items(std::move(found), std::move(thumbnails), false, true);
    if (empty) {
        announce(_("No matching documents"));
    } else {
        set_focused_index(0);
        // Typing goes on in the list.
    }
}

// Handles typing while the list has focus. Keys dealt with here are not skipped, so the control
// does not also act on them; only what reaches the end, such as the arrow keys, goes on to the
// list.
void BookshelfResultsPage::on_char(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (std::find(ITEM_ACTIVATION_KEYS.begin(), ITEM_ACTIVATION_KEYS.end(), key) != ITEM_ACTIVATION_KEYS.end()) {
        activate_focused_item();
        return;
    }
    if (key == WXK_ESCAPE) return;
    const bool control = event.ControlDown();
    if (control && key == 1) {  // Ctrl+A
        filter->SetFocus();
        filter->SelectAll();
        return;
    }
    if (control && key == 25) {  // Ctrl+Y
        filter->Redo();
        return;
    }
    if (control && key == 26) {  // Ctrl+Z
        filter->Undo();
        return;
    }
    if (key == WXK_BACK) {
        const wxString text = filter->GetValue();
        if (!text.empty()) {
            // ChangeValue, unlike SetValue, sends no text event. The filter is therefore applied
            // by hand, and runs once: "abc" becomes "ab" and is searched a single time.
            filter->ChangeValue(text.Left(text.length() - 1));
            apply_filter();
            set_focused_index(0);
        }
        return;
    }
    // Values below 32 are control characters and are not text. A printable character with Ctrl
    // held is swallowed, so that a shortcut does not end up in the filter.
    const wxChar character = event.GetUnicodeKey();
    if (character != WXK_NONE && character >= 32) {
        if (control) return;
        filter->ChangeValue(filter->GetValue() + wxString(character));
        apply_filter();
        set_focused_index(0);
        return;
    }
    event.Skip();
}

void BookshelfResultsPage::on_key_up(wxKeyEvent& event) {
    // Skipped first so that the control still does its own work on key release, whatever happens
    // below.
    event.Skip();
    const int key = event.GetKeyCode();
    // The modifiers are compared exactly: Ctrl+F5 does not reload, and Ctrl+Shift+F does not move
    // to the filter.
    if (key == WXK_F2 && !event.HasAnyModifiers()) {
        edit_focused_title();
    } else if (key == WXK_F5 && !event.HasAnyModifiers()) {
        update_items();
        window->update_page_labels();
    } else if (key == 'F' && event.GetModifiers() == wxMOD_CONTROL) {
        filter->SetFocus();
    } else if (key == WXK_LEFT && event.GetModifiers() == wxMOD_ALT) {
        go_back();
    }
}

// Asks the source now shown, which inside a folder can differ from the page's own. Folders
// themselves cannot be renamed here.
void BookshelfResultsPage::edit_focused_title() {
    if (!shown_source_->can_rename_items()) return;
    const int index = get_focused_index();
    if (index < 0 || !focused_item() || !as_document(*focused_item())) return;
    list->EditItem(model_->GetItem(static_cast<unsigned>(index)), list->GetColumn(0));
}

// Runs before the control writes the new title into the model. A veto therefore keeps the old
// title in the list, which holds for a blank title, a row that no longer exists, a folder and a
// failed rename alike.
void BookshelfResultsPage::on_editing_done(wxDataViewEvent& event) {
    if (event.IsEditCancelled()) return;
    wxDataViewIconText value;
    value << event.GetValue();
    wxString title = value.GetText();
    title.Trim(true).Trim(false);
    const int index = static_cast<int>(model_->GetRow(event.GetItem()));
    if (title.empty() || !items || index < 0 || static_cast<std::size_t>(index) >= items->size()) {
        event.Veto();
        return;
    }
    const auto* doc = std::get_if<std::shared_ptr<document::DocumentInfo>>(&(*items)[static_cast<std::size_t>(index)]);
    if (!doc) {
        event.Veto();
        return;
    }
    try {
        shown_source_->change_item_title(**doc, title.utf8_string());
    } catch (const std::exception& error) {
        log().error("Failed to rename the document: {}", error.what());
        event.Veto();
    }
}

void BookshelfResultsPage::activate_focused_item() {
    const BookshelfItem* item = focused_item();
    if (!item) return;
    if (auto container = as_container(*item)) {
        // The container is a shared copy, so it outlives the items it was found in, which
        // show_container will replace.
        show_container(container, true);
        return;
    }
    open_document(*as_document(*item));
}

// Loads a folder behind a progress dialog and shows it in this same page. With push the source
// being left is remembered: going from A to B to C leaves the stack at A, B, and go_back then
// shows B and leaves A.
void BookshelfResultsPage::show_container(std::shared_ptr<Source> container, bool push) {
    wxWeakRef<BookshelfResultsPage> weak(this);
    using Loaded = LoadedItems;
    ::lexivore::gui::AsyncSnakDialog<Loaded>(
        [container] { return load_with_thumbnails(*container); },
        [weak, container, push](const Future<Loaded>& future) {
            if (!weak) return;
            try {
                // get() rethrows a failure of the load, so it has to come before the stack and
                // shown_source_ change; otherwise the page would claim to be in a folder whose
                // items it does not show.
                auto loaded = future.get();
                if (push) weak->navigation_stack.push_back(weak->shown_source_);
                weak->shown_source_ = container;
                weak->show_items(std::move(loaded.first), std::move(loaded.second), true, true);
            } catch (const std::exception& error) {
                log().error("Failed to retrieve items for source: {}: {}", container->name, error.what());
            }
        },
        to_wx(_("Retrieving items...")), window);
}

void BookshelfResultsPage::go_back() {
    if (navigation_stack.empty()) return;
    auto previous = navigation_stack.back();
    navigation_stack.pop_back();
    // No push here, as the source being left would otherwise go on the stack and the next step
    // back would return to it.
    show_container(previous, false);
}

void BookshelfResultsPage::open_document(const document::DocumentInfo& item) {
    play_sound("navigation");
    announce("Openning document...");
    try {
        // The source turns the item into a URI that can be opened, so the source shown must be the
        // one that the item came from. A failure in either step is logged.
        BookshelfWindow::document_opener()(shown_source_->resolve_item_uri(item));
    } catch (const std::exception& error) {
        log().error("Failed to open the document: {}", error.what());
    }
}

void BookshelfResultsPage::open_in_system_viewer(const document::DocumentInfo& item) {
    const auto uri = shown_source_->resolve_item_uri(item);
    if (!wxLaunchDefaultApplication(to_wx(uri.path))) {
        log().error("Failed to open {} in the system viewer", uri.path);
    }
    play_sound("navigation");
    announce("Openning document...");
}

void BookshelfResultsPage::on_context_menu(wxDataViewEvent&) {
    const BookshelfItem* item = focused_item();
    if (!item) return;
    wxMenu menu;
    // Commands and menu ids run in parallel: the command at index 2 gets wxID_HIGHEST + 3, and
    // subtracting wxID_HIGHEST + 1 from the chosen id gives 2 again. The separator takes no id and
    // so does not disturb the count.
    std::vector<std::function<void()>> commands;
    const auto add = [&](const std::string& label, std::function<void()> command) {
        const int id = wxID_HIGHEST + 1 + static_cast<int>(commands.size());
        menu.Append(id, to_wx(label));
        commands.push_back(std::move(command));
    };
    if (auto container = as_container(*item)) {
        for (auto& action : container->get_source_actions()) {
            if (!action.is_offered(*container)) continue;
            // The action is captured by value, because the vector it comes from is a temporary
            // that is gone when the command runs.
            add(action.display, [action, container] { action.func(*container); });
        }
    } else {
        // A shared copy, so that the commands keep a valid document even if the list is reloaded
        // while the menu or a dialog is open.
        auto doc = std::get<std::shared_ptr<document::DocumentInfo>>(*item);
        auto source = shown_source_;
        add(_("&Open"), [this, doc] { open_document(*doc); });
        add(_("Open in &system viewer"), [this, doc] { open_in_system_viewer(*doc); });
        if (source->can_rename_items()) add(_("Edit &title"), [this] { edit_focused_title(); });
        menu.AppendSeparator();
        for (auto& action : source->get_item_actions(*doc)) {
            if (!action.is_offered(*doc)) continue;
            add(action.display, [action, doc] { action.func(*doc); });
        }
        add(_("Document &info..."), [this, doc] {
            // Works on a copy: the cover read for the dialog is released with it, and the record
            // in the list stays without one. If the read fails, the dialog opens without the
            // stored cover.
            document::DocumentInfo info = *doc;
            if (!info.cover_image) {
                try {
                    if (auto record = local_bookshelf::get_doc_instance(info); record && record->cover_image) {
                        info.cover_image = std::make_shared<const document::ImageIO>(std::move(*record->cover_image));
                    }
                } catch (const std::exception& error) {
                    log().warn("Failed to read the cover of {}: {}", info.title, error.what());
                }
            }
            ::lexivore::gui::book_viewer::DocumentInfoDialog dialog(this, info, nullptr, true, true);
            dialog.CenterOnScreen();
            dialog.ShowModal();
        });
    }
    if (commands.empty()) return;
    wxPoint position = wxDefaultPosition;
    const int index = get_focused_index();
    if (index >= 0) {
        const wxRect rect = list->GetItemRect(model_->GetItem(static_cast<unsigned>(index)));
        if (!rect.IsEmpty()) position = list->ClientToScreen(rect.GetBottomRight());
        position = ScreenToClient(position);
    }
    const int chosen = GetPopupMenuSelectionFromUser(menu, position);
    // The menu was dismissed without a choice.
    if (chosen == wxID_NONE) return;
    const auto at = static_cast<std::size_t>(chosen - wxID_HIGHEST - 1);
    if (at < commands.size()) commands[at]();
}

// What the provider's commands ask, answered with this window's dialogs and message boxes.
class BookshelfWindow::Prompts final : public local_bookshelf::LocalBookshelfPrompts {
public:
    explicit Prompts(BookshelfWindow* window) : window_(window) {}

    bool ask_yes_no(const std::string& message, const std::string& title) override {
        return wxMessageBox(to_wx(message), to_wx(title), wxYES_NO | wxICON_EXCLAMATION, window_) == wxYES;
    }
    // No value means cancelled, while an empty string means that the user confirmed an empty
    // field; callers can tell the two apart.
    std::optional<std::string> ask_text(const std::string& prompt, const std::string& title,
                                        const std::string& initial) override {
        wxTextEntryDialog dialog(window_, to_wx(prompt), to_wx(title), to_wx(initial));
        ::lexivore::gui::prepare_dialog_for_screen_reader(&dialog);
        if (dialog.ShowModal() != wxID_OK) return std::nullopt;
        return dialog.GetValue().utf8_string();
    }
    void show_message(const std::string& message, const std::string& title,
                      local_bookshelf::MessageIcon icon) override {
        long style = wxOK;
        switch (icon) {
            case local_bookshelf::MessageIcon::Information: style |= wxICON_INFORMATION; break;
            case local_bookshelf::MessageIcon::Warning: style |= wxICON_WARNING; break;
            case local_bookshelf::MessageIcon::Error: style |= wxICON_ERROR; break;
            case local_bookshelf::MessageIcon::Exclamation: style |= wxICON_EXCLAMATION; break;
        }
        wxMessageBox(to_wx(message), to_wx(title), style, window_);
    }
    // An empty result stands for a cancelled dialog.
    std::vector<std::filesystem::path> choose_files_to_import() override {
        wxFileDialog dialog(window_, to_wx(_("Import Documents To Bookshelf")), wxEmptyString, wxEmptyString,
                            to_wx(::lexivore::gui::book_viewer::MenubarProvider::_get_ebooks_wildcards()),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        if (dialog.ShowModal() != wxID_OK) return {};
        wxArrayString paths;
        dialog.GetPaths(paths);
        std::vector<std::filesystem::path> out;
        for (const auto& path : paths) out.emplace_back(path.utf8_string());
        return out;
    }
    std::optional<local_bookshelf::Classification> edit_classification(const std::vector<std::string>& categories,
                                                                       const std::optional<std::string>& category,
                                                                       const std::vector<std::string>& tags,
                                                                       bool index_choice) override {
        EditDocumentClassificationDialog dialog(window_, to_wx(_("Edit reading list/collections")), categories,
                                                category, tags, index_choice);
        return dialog.ShowModal_result();
    }
    std::optional<local_bookshelf::FolderImport> choose_folder_import(
        const std::vector<std::string>& categories) override {
        AddFolderToLocalBookshelfDialog dialog(window_, to_wx(_("Import Documents From Folder")), categories);
        return dialog.ShowModal_result();
    }
    std::optional<local_bookshelf::SearchQuery> ask_search_query() override {
        SearchBookshelfDialog dialog(window_, to_wx(_("Search Bookshelf")));
        return dialog.ShowModal_result();
    }
    void show_search_results(std::vector<FullTextSearchResult> title_results,
                             std::vector<FullTextSearchResult> content_results) override {
        BookshelfSearchResultsDialog dialog(window_, to_wx(_("Full Text Search Results")), std::move(title_results),
                                            std::move(content_results));
        dialog.ShowModal();
    }
    void show_bundle_errors(const std::vector<std::pair<std::string, std::string>>& failures,
                            const std::string& title) override {
        BundleErrorsDialog dialog(window_, to_wx(title), failures);
        dialog.ShowModal();
    }
    // Runs the task in the background behind a progress dialog and then calls done, with a null
    // pointer on success or the task's exception on failure. The bool merely gives the future a
    // value to carry.
    void run_busy(const std::string& message, std::function<void()> task,
                  std::function<void(std::exception_ptr)> done) override {
        ::lexivore::gui::AsyncSnakDialog<bool>(
            [task = std::move(task)] {
                task();
                return true;
            },
            [done = std::move(done)](const Future<bool>& future) {
                std::exception_ptr error;
                try {
                    future.get();
                } catch (...) {
                    error = std::current_exception();
                }
                done(error);
            },
            to_wx(message), window_);
    }

private:
    BookshelfWindow* window_;
};

// Returns a reference to the one shared function, so assigning to the result changes how documents
// are opened from then on. By default each opens in a new reader instance.
std::function<void(const document::DocumentUri&)>& BookshelfWindow::document_opener() {
    static std::function<void(const document::DocumentUri&)> opener = [](const document::DocumentUri& uri) {
        EBookReader::open_document_in_a_new_instance(uri);
    };
    return opener;
}

BookshelfWindow::BookshelfWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxEmptyString), prompts_(std::make_unique<Prompts>(this)) {
    const auto icon_file = app_path() / "bookshelf.png";
    wxIcon icon;
    if (std::filesystem::exists(icon_file) && icon.LoadFile(to_wx(icon_file.string()), wxBITMAP_TYPE_PNG)) {
        SetIcon(icon);
    }
    // The prompts are handed to the local provider before any of its actions can be offered. It
    // receives a plain pointer, so the window must take it back before it goes, as the destructor
    // does.
    providers = BookshelfProvider::get_providers();
    for (auto& provider : providers) {
        if (auto* local = dynamic_cast<local_bookshelf::LocalBookshelfProvider*>(provider.get())) {
            local->set_prompts(prompts_.get());
        }
    }
    auto* panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(panel, wxID_ANY, to_wx(_("Provider"))), 0, wxALL, 5);
    provider_choice = new wxChoice(panel, wxID_ANY);
    for (const auto& provider : providers) provider_choice->Append(to_wx(provider->display_name()));
    set_accessible_name(provider_choice, to_wx(_("Provider")));
    column->Add(provider_choice, 0, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticText(panel, wxID_ANY, to_wx(_("Categories"))), 0, wxALL, 5);
    tree = new wxDataViewTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER);
    tree_store_ = new SourceTreeStore;
    // The tree control's own calls work on the associated model as a wxDataViewTreeStore, so a
    // store derived from that class can take the default one's place. The DecRef leaves the tree
    // as its owner.
    tree->AssociateModel(tree_store_);
    tree_store_->DecRef();
    tree->SetMinSize(capped_to_display(wxSize(200, 1000)));
    set_accessible_name(tree, to_wx(_("Categories")));
    column->Add(tree, 1, wxEXPAND | wxALL, 5);
    sizer->Add(column, 0, wxEXPAND);
    book = new wxSimplebook(panel, wxID_ANY);
    sizer->Add(book, 1, wxEXPAND | wxALL, 5);
    panel->SetSizer(sizer);

    provider_choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        const int selection = provider_choice->GetSelection();
        if (selection != wxNOT_FOUND) set_provider(static_cast<std::size_t>(selection));
    });
    tree->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &BookshelfWindow::on_tree_selection, this);
    tree->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &BookshelfWindow::on_tree_context_menu, this);
    tree->Bind(wxEVT_KEY_UP, &BookshelfWindow::on_tree_key_up, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    // Must precede set_provider, since build_menu fills whatever menu bar the frame already has.
    SetMenuBar(new wxMenuBar);

    if (!providers.empty()) {
        // Setting the selection from code sends no choice event, so the provider is set
        // explicitly.
        provider_choice->SetSelection(0);
        set_provider(0);
    }
    CentreOnScreen();
    Maximize();
}

BookshelfWindow::~BookshelfWindow() {
    // Disconnected first, so that no update arrives during the teardown. The providers are shared
    // and may outlive the window, hence the pointers to its prompts are cleared as well.
    sources_connection_.disconnect();
    for (auto& provider : providers) {
        if (auto* local = dynamic_cast<local_bookshelf::LocalBookshelfProvider*>(provider.get())) {
            local->set_prompts(nullptr);
        }
    }
}

void BookshelfWindow::set_provider(std::size_t index) {
    if (index >= providers.size()) return;
    provider_ = providers[index];
    setup_provider();
}

// Rebuilds everything that depends on the provider. It runs for a provider change, for F5 in the
// tree and for an update of the sources, so the earlier tree and pages have to go first.
void BookshelfWindow::setup_provider() {
    if (!provider_) return;
    SetTitle(to_wx(i18n::fill_placeholders(_("Lexivore Bookshelf: {name}"),
                                           fmt::arg("name", provider_->display_name()))));
    tree->DeleteAllItems();
    // pages_ holds plain pointers to windows that the book owns, so it is emptied before the book
    // destroys them.
    pages_.clear();
    book->DeleteAllPages();
    try {
        add_sources(provider_->get_sources(), wxDataViewItem());
    } catch (const std::exception& error) {
        // A failure leaves the entries added so far in place, and the menu is still built, so the
        // provider's actions remain within reach.
        log().error("Failed to read the sources of {}: {}", provider_->name(), error.what());
    }
    build_menu();
    wxWeakRef<BookshelfWindow> weak(this);
    sources_connection_ = signals::sources_updated.connect(
        [weak](const signals::SourcesUpdated& update) {
            // The signal may be sent from a worker thread, so the update is passed to the GUI
            // thread, and the weak reference covers a window closed in between.
            utils::call_on_gui_thread([weak, update] {
                if (weak) weak->on_sources_updated(update);
            });
        },
        dynamic_cast<const void*>(provider_.get()));
    tree->SetFocus();
    if (!pages_.empty()) {
        tree->Select(pages_.front().first);
        tree->SetCurrentItem(pages_.front().first);
        // Called directly so that showing the page does not depend on a selection event from the
        // tree. Should one arrive too, on_shown does not start a second load.
        select_page(pages_.front().second);
    }
}

// Adds a page and a tree entry per valid source and descends into groups. The pairs in pages_
// follow the depth-first order: a group G with sources a and b, followed by c, gives G, a, b, c.
void BookshelfWindow::add_sources(const std::vector<std::shared_ptr<Source>>& sources, const wxDataViewItem& parent) {
    for (const auto& source : sources) {
        if (!source->is_valid()) continue;
        BookshelfNotebookPage* page = nullptr;
        wxDataViewItem item;
        if (dynamic_cast<MetaSource*>(source.get()) != nullptr) {
            page = new EmptyBookshelfPage(book, this, source);
            item = tree->AppendContainer(parent, to_wx(page->label()), -1, -1, tree_store_->next_position());
            book->AddPage(page, to_wx(source->name));
            pages_.emplace_back(item, page);
            // A group may work its sub-sources out when asked (the authors).
            std::vector<std::shared_ptr<Source>> subsources;
            for (const auto& sub : source->get_items()) {
                if (auto container = as_container(sub)) subsources.push_back(std::move(container));
            }
            // The group's entry has to exist already, as it is the parent of what is added here.
            // Plain documents in a group are left out, since the tree shows sources only.
            add_sources(subsources, item);
        } else {
            page = new BookshelfResultsPage(book, this, source);
            item = tree->AppendItem(parent, to_wx(page->label()), -1, tree_store_->next_position());
            book->AddPage(page, to_wx(source->name));
            pages_.emplace_back(item, page);
        }
    }
}

void BookshelfWindow::build_menu() {
    auto* menubar = GetMenuBar();
    while (menubar->GetMenuCount() > 0) delete menubar->Remove(0);
    auto* file = new wxMenu;
    // Ids are given from the same start at each rebuild. The most recently bound handler is tried
    // first, so a reused id runs the new action rather than an earlier one.
    int id = wxID_HIGHEST + 1000;
    for (auto& action : provider_->get_provider_actions()) {
        if (!action.is_offered(*provider_)) continue;
        file->Append(id, to_wx(action.display));
        // The binding lives as long as the window, so it holds the provider weakly and does
        // nothing once that is gone.
        std::weak_ptr<BookshelfProvider> weak = provider_;
        Bind(
            wxEVT_MENU,
            [weak, action](wxCommandEvent&) {
                if (auto provider = weak.lock()) action.func(*provider);
            },
            id);
        ++id;
    }
    file->AppendSeparator();
    file->Append(wxID_EXIT, to_wx(_("&Exit")));
    menubar->Append(file, to_wx(_("&File")));
}

BookshelfNotebookPage* BookshelfWindow::selected_page() const {
    const int selection = book->GetSelection();
    if (selection == wxNOT_FOUND) return nullptr;
    return dynamic_cast<BookshelfNotebookPage*>(book->GetPage(static_cast<std::size_t>(selection)));
}

// ChangeSelection raises the page without sending page-change events, so on_shown is called here;
// it is what makes a results page build itself and load.
void BookshelfWindow::select_page(BookshelfNotebookPage* page) {
    const int index = book->FindPage(page);
    if (index == wxNOT_FOUND) return;
    book->ChangeSelection(static_cast<std::size_t>(index));
    page->on_shown();
}

void BookshelfWindow::on_tree_selection(wxDataViewEvent& event) {
    const wxDataViewItem item = event.GetItem();
    // An event without a matching entry, such as one for a cleared selection, leaves the current
    // page as it is.
    for (const auto& [tree_item, page] : pages_) {
        if (tree_item == item) {
            select_page(page);
            return;
        }
    }
}

void BookshelfWindow::on_tree_context_menu(wxDataViewEvent&) {
    auto* page = selected_page();
    if (page == nullptr) return;
    // A shared copy keeps the source alive while the menu is open and the action runs, even if
    // that action causes an update that destroys the page.
    auto source = page->source;
    wxMenu menu;
    std::vector<SourceAction> actions;
    for (auto& action : source->get_source_actions()) {
        if (!action.is_offered(*source)) continue;
        // The id is derived from the number of actions kept so far, not from the position in the
        // full list, so actions that are not offered leave no gaps.
        menu.Append(wxID_HIGHEST + 1 + static_cast<int>(actions.size()), to_wx(action.display));
        actions.push_back(action);
    }
    if (actions.empty()) return;
    const int chosen = GetPopupMenuSelectionFromUser(menu);
    if (chosen == wxID_NONE) return;
    const auto at = static_cast<std::size_t>(chosen - wxID_HIGHEST - 1);
    if (at < actions.size()) actions[at].func(*source);
}

void BookshelfWindow::on_tree_key_up(wxKeyEvent& event) {
    event.Skip();
    if (event.GetKeyCode() == WXK_F5 && !event.HasAnyModifiers()) setup_provider();
}

// Counts the items of each source anew, as the label includes the number. Failures show as 0 and
// do not interrupt the loop.
void BookshelfWindow::update_page_labels() {
    for (const auto& [item, page] : pages_) tree->SetItemText(item, to_wx(page->label()));
}

void BookshelfWindow::on_sources_updated(const signals::SourcesUpdated& update) {
    // An unset flag counts as false. The sources are handled before the items, so that the reload
    // below works on the pages of the rebuilt tree and not on those about to be destroyed.
    if (update.update_sources.value_or(false)) {
        setup_provider();
        tree->SetFocus();
        tree->Refresh();
    }
    if (update.update_items.value_or(false)) {
        // Pages whose source is no longer valid go; the rest reload.
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (!it->second->source->is_valid()) {
                // The page is looked up and deleted while the pair still holds its pointer; erase
                // then gives the next valid iterator, which is why the loop header does not
                // advance.
                const int index = book->FindPage(it->second);
                tree->DeleteItem(it->first);
                if (index != wxNOT_FOUND) book->DeletePage(static_cast<std::size_t>(index));
                it = pages_.erase(it);
            } else {
                ++it;
            }
        }
        // Reloading is a separate pass after the removal, so no load is started for a source that
        // is no longer valid.
        for (const auto& [item, page] : pages_) page->update_items();
    }
    // Runs last so that removed pages are no longer asked for a count.
    update_page_labels();
}

}  // namespace lexivore::bookshelf::gui
