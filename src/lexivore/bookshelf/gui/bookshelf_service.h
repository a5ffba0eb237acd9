// The reader's side of the bookshelf: the Bookshelf submenu of the File menu (open the bookshelf
// in a process of its own, shelve the open document), its settings page and the automatic add of
// opened documents.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <wx/menu.h>

#include "lexivore/service/service.h"

namespace lexivore::bookshelf::gui {

// Enabled only while a document is open and it is not on the shelf yet.
struct StatefulBookshelfMenuIds {
    static constexpr int add_current_book_to_shelf = 25001;
};

struct StatelessBookshelfMenuIds {
    static constexpr int open_bookshelf = 25100;
};

class BookshelfService;

class BookshelfMenu : public wxMenu {
public:
    BookshelfMenu(BookshelfService& service, service::View* view);

private:
    void onOpenBookshelf(wxCommandEvent& event);
    void onAddDocumentToShelf(wxCommandEvent& event);

    BookshelfService& service_;
    service::View* view_;
};

class BookshelfService : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "bookshelf";
    using LexivoreService::LexivoreService;

    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override;
    std::optional<std::set<int>> stateful_menu_ids() const override;

    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::vector<service::SettingsPageEntry> get_settings_panels() override;

    BookshelfMenu* menu() const { return menu_; }

private:
    void on_reader_loaded();

    BookshelfMenu* menu_ = nullptr;
};

}  // namespace lexivore::bookshelf::gui
