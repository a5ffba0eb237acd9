// The bookshelf window: the sources of the chosen provider in a tree beside the shown page, each
// page a list of documents with their cover thumbnails, a quick filter and the commands of the
// provider, the source and the document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "lexivore/bookshelf/bookshelf_provider.h"
#include "lexivore/signals.h"

class wxChoice;
class wxSimplebook;
class wxStaticText;
class wxTextCtrl;

namespace lexivore::bookshelf::gui {

class BookshelfWindow;
class DocumentListModel;
class SourceTreeStore;

using Thumbnail = std::shared_ptr<const document::ImageIO>;

// The title of an item: a document's title, a container's name.
std::string item_title(const BookshelfItem& item);

class BookshelfNotebookPage : public wxPanel {
public:
    BookshelfNotebookPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source);

    BookshelfWindow* const window;
    const std::shared_ptr<Source> source;

    // "{name} ({count})".
    std::string label() const;
    // Forget the shown items and load them again when visible.
    virtual void update_items() {}
    // The page was selected.
    virtual void on_shown() {}
};

// A group's page: disabled, it shows nothing; its sub-sources are its sub-pages.
class EmptyBookshelfPage : public BookshelfNotebookPage {
public:
    EmptyBookshelfPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source);
};

class BookshelfResultsPage : public BookshelfNotebookPage {
public:
    static const std::array<int, 2> ITEM_ACTIVATION_KEYS;
    static constexpr int kThumbnailSize = 220;

    BookshelfResultsPage(wxWindow* parent, BookshelfWindow* window, std::shared_ptr<Source> source);
    ~BookshelfResultsPage() override;

    wxTextCtrl* filter = nullptr;
    wxStaticText* list_label = nullptr;
    wxDataViewCtrl* list = nullptr;

    std::vector<BookshelfItem> _all_items;
    std::optional<std::vector<BookshelfItem>> items;
    std::vector<std::shared_ptr<Source>> navigation_stack;

    void on_shown() override;
    void update_items() override;
    // The controls are made on first showing: a shelf may have a thousand authors.
    void ensure_built();
    // Loads the source's items on the worker pool; `select` (none: the first, with the sound).
    void load_items(std::optional<int> select = std::nullopt);
    void show_items(std::vector<BookshelfItem> new_items, std::vector<Thumbnail> thumbnails,
                    bool select_first = true, bool keep_navigation = false);

    int get_focused_index() const;
    void set_focused_index(int index);
    const BookshelfItem* focused_item() const;

    void activate_focused_item();
    void go_back();
    void edit_focused_title();
    void open_document(const document::DocumentInfo& item);
    void open_in_system_viewer(const document::DocumentInfo& item);
    void apply_filter();

    // The source whose items are shown (the page's own, or a container's).
    std::shared_ptr<Source> shown_source() const { return shown_source_; }

    // Made on the worker pool: the items' thumbnails, the generic picture's once.
    static std::vector<Thumbnail> make_thumbnails(const std::vector<BookshelfItem>& items);

private:
    void on_char(wxKeyEvent& event);
    void on_key_up(wxKeyEvent& event);
    void on_context_menu(wxDataViewEvent& event);
    void on_editing_done(wxDataViewEvent& event);
    void show_container(std::shared_ptr<Source> container, bool push);

    DocumentListModel* model_ = nullptr;
    // The thumbnails of `_all_items`, in step with it: the filter reuses them.
    std::vector<Thumbnail> all_thumbnails_;
    std::shared_ptr<Source> shown_source_;
    // Loads carry it: a load finished after a newer one, or after the page was rebuilt, is dropped.
    std::uint64_t generation_ = 0;
    bool loading_ = false;
};

class BookshelfWindow : public wxFrame {
public:
    explicit BookshelfWindow(wxWindow* parent = nullptr);
    ~BookshelfWindow() override;

    std::vector<std::shared_ptr<BookshelfProvider>> providers;
    wxChoice* provider_choice = nullptr;
    wxDataViewTreeCtrl* tree = nullptr;
    wxSimplebook* book = nullptr;

    std::shared_ptr<BookshelfProvider> current_provider() const { return provider_; }
    void set_provider(std::size_t index);
    void setup_provider();
    // Every page with its tree item, in tree order.
    const std::vector<std::pair<wxDataViewItem, BookshelfNotebookPage*>>& pages() const { return pages_; }
    BookshelfNotebookPage* selected_page() const;
    void select_page(BookshelfNotebookPage* page);
    void update_page_labels();
    void on_sources_updated(const signals::SourcesUpdated& update);

    // How documents open in a new reader process; tests record instead.
    static std::function<void(const document::DocumentUri&)>& document_opener();

private:
    void add_sources(const std::vector<std::shared_ptr<Source>>& sources, const wxDataViewItem& parent);
    void build_menu();
    void on_tree_selection(wxDataViewEvent& event);
    void on_tree_context_menu(wxDataViewEvent& event);
    void on_tree_key_up(wxKeyEvent& event);

    std::shared_ptr<BookshelfProvider> provider_;
    std::vector<std::pair<wxDataViewItem, BookshelfNotebookPage*>> pages_;
    signals::Connection sources_connection_;
    SourceTreeStore* tree_store_ = nullptr;
    class Prompts;
    std::unique_ptr<Prompts> prompts_;
};

}  // namespace lexivore::bookshelf::gui
