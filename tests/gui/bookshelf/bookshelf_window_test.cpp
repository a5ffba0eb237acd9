// The bookshelf window over a temporary shelf: the sources with their counts, the quick filter,
// F5, Enter, and the reader's Bookshelf menu; the search results' opening positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <wx/menu.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "gui/gui_support.h"
#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/bookshelf/gui/bookshelf_dialogs.h"
#include "lexivore/bookshelf/gui/bookshelf_service.h"
#include "lexivore/bookshelf/gui/bookshelf_window.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/file_menu.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::bookshelf::gui {
namespace {

using document::DocumentUri;
using lexivore::testing::pump_until;

// Makes a fake book with the URI scheme "fakebook" and the given path. The path is the identity
// the tests rely on: a later Document::get_by_uri or a second book() with the same path means the
// same document, whatever its title. The page texts are moved out of the by-value vector, so the
// caller's own copy stays intact.
std::shared_ptr<lexivore::testing::FakeBook> book(const std::string& path, const std::string& title,
                                                   std::vector<std::u32string> pages = {U"text"}) {
    lexivore::testing::FakeBookContent content;
    content.metadata.title = title;
    for (auto& text : pages) content.pages.push_back({.text = std::move(text)});
    return lexivore::testing::make_book(std::move(content), DocumentUri("fakebook", path));
}

// Gives each test new settings, a shelf in its own temporary directory and a recorder in place of
// the real document opener. The window isn't made in SetUp, so a test can fill the shelf first and
// have the first load find its documents.
class BookshelfWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        lexivore::testing::use_fresh_settings_and_database("bookshelf");
        dir = lexivore::testing::make_temp_dir("shelf");
        // The file is chosen before create_all, so that the tables are made in the temporary
        // shelf.
        set_bookshelf_database_file(dir / "bookshelf.sqlite");
        create_all();
        // Provider classes are registered for the whole process. Clearing them first leaves the
        // local bookshelf as the one source, however many tests ran before.
        clear_provider_classes_for_testing();
        local_bookshelf::register_local_bookshelf_provider();
        opened.clear();
        // The opener is shared by the class, not held by one window, so it can be replaced before
        // a window exists. Documents the window opens then land in `opened` instead of in a
        // reader.
        BookshelfWindow::document_opener() = [this](const DocumentUri& uri) { opened.push_back(uri); };
    }
    void TearDown() override {
        // Destroy() on a top-level window only queues the deletion. The pump that follows lets it
        // happen while the database connection is still open.
        if (window != nullptr) window->Destroy();
        lexivore::testing::pump_events();
        close_bookshelf_connection();
    }

    void make_window() {
        window = new BookshelfWindow(nullptr);
        window->Show();
    }
    // Follows the order of pages(), not the tree's nesting, so a child such as "Fiction (1)" comes
    // right after its parent in one flat list.
    std::vector<std::string> tree_labels() const {
        std::vector<std::string> out;
        for (const auto& [item, page] : window->pages()) out.push_back(window->tree->GetItemText(item).utf8_string());
        return out;
    }
    // Looks the page up anew on each call, because a rebuild replaces the pages. It gives null if
    // the first page is of another type, and at(0) throws if there are no pages.
    BookshelfResultsPage* first_page() const { return dynamic_cast<BookshelfResultsPage*>(window->pages().at(0).second); }
    // Items without a value, meaning a load still running, also come back as an empty list. Wait
    // for items.has_value() before reading anything into an empty result.
    static std::vector<std::string> shown_titles(BookshelfResultsPage* page) {
        std::vector<std::string> out;
        for (const auto& item : page->items.value_or(std::vector<BookshelfItem>{})) out.push_back(item_title(item));
        return out;
    }
    // Hands a made-up character event straight to the target's handlers, so neither focus nor a
    // real keyboard is needed. ProcessEvent returns after the handlers have run, so a test can
    // check the filter text on the next line. Keys without a printable character, such as
    // Backspace, leave `character` at its default.
    static void type(wxWindow* target, int key, wxChar character = WXK_NONE) {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = key;
        event.m_uniChar = character;
        event.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(event);
    }
    // The list reacts to F5 when the key is released, so this sends a key-up event where type()
    // sends a character.
    static void release(wxWindow* target, int key) {
        wxKeyEvent event(wxEVT_KEY_UP);
        event.m_keyCode = key;
        event.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(event);
    }

    std::filesystem::path dir;
    // Deleted through wxWidgets, never with delete. It stays null in a test that doesn't call
    // make_window(), and TearDown allows for that.
    BookshelfWindow* window = nullptr;
    std::vector<DocumentUri> opened;
};

TEST_F(BookshelfWindowTest, ShowsTheSourcesWithCountsAndLoadsTheFirstPage) {
    add_document_to_bookshelf(*book("a", "Alpha"), std::nullopt, "Fiction", {"poems"});
    add_document_to_bookshelf(*book("b", "Beta"), std::nullopt);
    make_window();
    EXPECT_EQ(window->GetTitle(), "Lexivore Bookshelf: Local Bookshelf");
    // A parent counts its child entries, not its documents: "Authors (1)" has the one child
    // "Unknown Author (2)", which holds both books. Beta was added without a category and falls
    // under "General".
    EXPECT_EQ(tree_labels(), (std::vector<std::string>{"Recently Added (2)", "Currently Reading (0)",
                                                         "Want to Read (0)", "Favorites (0)", "Reading Lists (2)",
                                                         "Fiction (1)", "General (1)", "Collections (1)", "poems (1)",
                                                         "Authors (1)", "Unknown Author (2)"}));
    auto* page = first_page();
    // Items are loaded in the background and arrive through the event loop, so they can't be read
    // right after make_window().
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    EXPECT_EQ(shown_titles(page).size(), 2u);
    EXPECT_EQ(page->get_focused_index(), 0);
    EXPECT_EQ(window->GetMenuBar()->GetMenuLabel(0), "&File");
}

TEST_F(BookshelfWindowTest, TypedLettersFilterAndBackspacesRestore) {
    for (const auto* title : {"Alphabet of Stars", "Bread and Butter", "Crimson Tide", "Deep Water"}) {
        add_document_to_bookshelf(*book(title, title), std::nullopt);
    }
    make_window();
    auto* page = first_page();
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    ASSERT_EQ(shown_titles(page).size(), 4u);
    // The keys go to the list, not to the filter box. The list has to pass them on for "cri" to
    // build up there.
    type(page->list, 'c', 'c');
    type(page->list, 'r', 'r');
    type(page->list, 'i', 'i');
    EXPECT_EQ(page->filter->GetValue(), "cri");
    ASSERT_FALSE(shown_titles(page).empty());
    EXPECT_EQ(shown_titles(page).front(), "Crimson Tide");
    // The filter may keep weaker matches below the best one, so the test asks for a shorter list
    // with the right title in front, not for exactly one row.
    EXPECT_LT(shown_titles(page).size(), 4u);
    for (int i = 0; i < 3; ++i) type(page->list, WXK_BACK);
    EXPECT_EQ(page->filter->GetValue(), "");
    ASSERT_TRUE(pump_until([&] { return shown_titles(page).size() == 4u; }));
    // Nothing matches: an empty list.
    for (const char c : std::string("zqxj")) type(page->list, c, c);
    EXPECT_TRUE(shown_titles(page).empty());
}

// The rows keep thumbnails only: the loaded items hold no decoded cover, yet a row shows its
// cover, and still does once the filter has narrowed the list.
TEST_F(BookshelfWindowTest, RowsShowCoversTheItemsNoLongerHold) {
    bookshelf_write("test", [](SQLite::Database& db) {
        const auto format = Format::get_or_create(db, "fakebook");
        for (const std::string title : {"Red Cover", "Blank Cover"}) {
            Document doc;
            doc.uri = DocumentUri("fakebook", title);
            doc.title = title;
            doc.metadata["title"] = title;
            doc.date_added = bookshelf_now_text();
            doc.format_id = format;
            // Three bytes per pixel, 64 x 64 x 3 = 12288 in all. The fill is 0 or 255 and the loop
            // then sets each pixel's first byte to 255, which gives (255, 0, 0) for the red cover
            // and (255, 255, 255) for the blank one.
            std::vector<std::uint8_t> pixels(64 * 64 * 3, title == "Red Cover" ? 0 : 255);
            for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 255;
            doc.cover_image = document::ImageIO(std::move(pixels), 64, 64);
            doc.save(db);
        }
    });
    make_window();
    auto* page = first_page();
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    ASSERT_EQ(shown_titles(page).size(), 2u);
    // Finds the row by title, since the order of the rows isn't fixed here, and relies on a model
    // row having the same index as its item. The centre pixel is compared with limits rather than
    // exact values, which leaves room for scaling and icon conversion.
    const auto row_is_red = [&](const std::string& title) {
        auto* model = dynamic_cast<wxDataViewVirtualListModel*>(page->list->GetModel());
        for (unsigned row = 0; row < page->items->size(); ++row) {
            if (item_title((*page->items)[row]) != title) continue;
            wxVariant value;
            model->GetValueByRow(value, row, 0);
            wxDataViewIconText shown;
            shown << value;
            wxBitmap bitmap;
            bitmap.CopyFromIcon(shown.GetIcon());
            const wxImage image = bitmap.ConvertToImage();
            const int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
            return image.GetRed(x, y) > 200 && image.GetGreen(x, y) < 60 && image.GetBlue(x, y) < 60;
        }
        ADD_FAILURE() << title << " is not shown";
        return false;
    };
    // With no cover left in the items, the red found below can only come from what the rows keep
    // for themselves.
    for (const auto& item : *page->items) {
        EXPECT_EQ(std::get<std::shared_ptr<document::DocumentInfo>>(item)->cover_image, nullptr);
    }
    EXPECT_TRUE(row_is_red("Red Cover"));
    EXPECT_FALSE(row_is_red("Blank Cover"));
    // ChangeValue sends no text event, so the filter has to be applied by hand.
    page->filter->ChangeValue("Red");
    page->apply_filter();
    ASSERT_EQ(shown_titles(page).front(), "Red Cover");
    EXPECT_TRUE(row_is_red("Red Cover"));
}

TEST_F(BookshelfWindowTest, RealKeysReachTheFilterAndEnterOpens) {
    for (const auto* title : {"Alphabet of Stars", "Crimson Tide"}) add_document_to_bookshelf(*book(title, title), std::nullopt);
    make_window();
    auto* page = first_page();
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    // The simulator sends keys through the window system, which delivers them to whatever has the
    // focus. Without this step they could miss the list.
    ASSERT_TRUE(lexivore::testing::show_and_focus(window, page->list));
    page->set_focused_index(0);
    wxUIActionSimulator keys;
    keys.Text("cri");
    ASSERT_TRUE(pump_until([&] { return page->filter->GetValue() == "cri"; }));
    EXPECT_EQ(shown_titles(page).front(), "Crimson Tide");
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return !opened.empty(); }));
    // The path equals the title because book() was given the same string for both.
    EXPECT_EQ(opened[0].path, "Crimson Tide");
}

TEST_F(BookshelfWindowTest, F5KeepsTheFocusedIndexAndEnterOpensTheDocument) {
    for (int i = 0; i < 3; ++i) add_document_to_bookshelf(*book("d" + std::to_string(i), "Doc " + std::to_string(i)), std::nullopt);
    make_window();
    auto* page = first_page();
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    page->set_focused_index(2);
    release(page->list, WXK_F5);
    // F5 drops the items at once and the reload fills them later. This check also makes the next
    // wait meaningful, as it would otherwise pass on the old items.
    EXPECT_FALSE(page->items.has_value());
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    EXPECT_EQ(page->get_focused_index(), 2);
    // The list got shorter: the last item.
    {
        auto doc = Document::get_by_uri(DocumentUri("fakebook", "d0"));
        ASSERT_TRUE(doc);
        doc->delete_instance();
    }
    page->set_focused_index(2);
    // Three documents have become two, so index 2 no longer exists and the focus moves to the last
    // valid index, 1.
    page->update_items();
    ASSERT_TRUE(pump_until([&] { return page->items.has_value(); }));
    EXPECT_EQ(page->get_focused_index(), 1);
    // The title is read from the focused row instead of being written out, so the test doesn't
    // depend on how the documents are sorted.
    const std::string focused = item_title(*page->focused_item());
    type(page->list, WXK_RETURN);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(Document::get_by_uri(opened[0])->title, focused);
}

TEST_F(BookshelfWindowTest, ALoadFinishedAfterARebuildIsDropped) {
    add_document_to_bookshelf(*book("a", "Alpha"), std::nullopt);
    make_window();
    // A change signal rebuilds the pages while the first load runs.
    auto* provider = dynamic_cast<local_bookshelf::LocalBookshelfProvider*>(window->current_provider().get());
    ASSERT_NE(provider, nullptr);
    add_document_to_bookshelf(*book("b", "Beta"), std::nullopt);
    provider->notify(true, false);
    // The window was built with one document, so a count of 2 shows that the rebuild has happened.
    // From here on first_page() is called each time, since a page pointer from before the rebuild
    // may be dead.
    ASSERT_TRUE(pump_until([&] { return window->tree->GetItemText(window->pages().at(0).first) == "Recently Added (2)"; }));
    ASSERT_TRUE(pump_until([&] { return first_page()->items.has_value(); }));
    // Leaves time for the first load to report back, so that a late result replacing the new list
    // would show up in the count below.
    lexivore::testing::pump_events(std::chrono::milliseconds(200));
    EXPECT_EQ(shown_titles(first_page()).size(), 2u);
}

TEST_F(BookshelfWindowTest, SearchHitsOpenAtTheirPage) {
    add_document_to_bookshelf(*book("a", "Alpha", {U"", U"first words here"}), std::nullopt);
    auto doc = *Document::get_by_uri(DocumentUri("fakebook", "a"));
    FullTextSearchResult hit;
    hit.document_id = doc.id;
    hit.page_index = 1;
    hit.snippet = "words";
    {
        auto& db = bookshelf_connection();
        // Page numbers start at 0, so number 1 is the second page, the one with the text. Its row
        // id is given out by the database and has to be looked up.
        SQLite::Statement query(db, "SELECT id FROM page WHERE document_id = ? AND number = 1");
        query.bind(1, doc.id);
        ASSERT_TRUE(query.executeStep());
        hit.page_id = query.getColumn(0).getInt64();
    }
    const auto content_uri = search_result_uri(hit, false);
    ASSERT_TRUE(content_uri);
    EXPECT_EQ(content_uri->openner_args.get_text("page"), "1");
    // "words" starts at offset 6 of "first words here": five letters and a space come before it.
    EXPECT_EQ(content_uri->openner_args.get_text("position"), "6");
    // A title hit opens at the first page, whatever page ranked best.
    EXPECT_EQ(search_result_uri(hit, true)->openner_args.get_text("page"), "0");
    // Removed while the results were shown.
    doc.delete_instance();
    // The result is empty once the document is gone, so callers must test it before using the URI.
    EXPECT_FALSE(search_result_uri(hit, false));
}

TEST(BookshelfDialogs, CollectionNamesSplitAtSpaces) {
    // Runs of spaces produce no empty names, and a text of spaces alone gives an empty list rather
    // than one blank name.
    EXPECT_EQ(split_collection_names("a  b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_collection_names(" poems "), std::vector<std::string>{"poems"});
    EXPECT_TRUE(split_collection_names("   ").empty());
}

TEST(BookshelfMenu, SitsAtPositionSixOfTheFileMenu) {
    lexivore::testing::use_fresh_settings_and_database("bookshelf_menu");
    auto* window = new ::lexivore::gui::book_viewer::BookViewerWindow(nullptr, "Lexivore");
    {
        // The service works on the window and its reader, so the inner block ends its life before
        // the window is destroyed.
        BookshelfService service(window, window->reader());
        EXPECT_EQ(service.config_spec(), "[bookshelf]\nauto_add_opened_documents_to_bookshelf = boolean(default=False)\n");
        EXPECT_EQ(service.stateful_menu_ids(), (std::set<int>{25001}));
        // No value comes back because the submenu is put into the existing File menu. Positions
        // there count from 0, so position 6 is the seventh entry.
        EXPECT_FALSE(service.process_menubar(window->menuBar).has_value());
        auto* item = window->fileMenu->FindItemByPosition(6);
        EXPECT_EQ(item->GetItemLabel(), "Boo&kshelf");
        ASSERT_NE(item->GetSubMenu(), nullptr);
        EXPECT_EQ(item->GetSubMenu()->FindItemByPosition(0)->GetId(), StatelessBookshelfMenuIds::open_bookshelf);
        EXPECT_EQ(item->GetSubMenu()->FindItemByPosition(1)->GetId(),
                  StatefulBookshelfMenuIds::add_current_book_to_shelf);
        const auto panels = service.get_settings_panels();
        ASSERT_EQ(panels.size(), 1u);
        EXPECT_EQ(panels[0].order, 100);
        EXPECT_EQ(panels[0].label, "Bookshelf");
    }
    window->Destroy();
    lexivore::testing::pump_events();
}

TEST_F(BookshelfWindowTest, AddItemIsDisabledForAShelvedDocument) {
    add_document_to_bookshelf(*book("shelved", "On the shelf"), std::nullopt);
    auto* reader_window = new ::lexivore::gui::book_viewer::BookViewerWindow(nullptr, "Lexivore");
    {
        BookshelfService service(reader_window, reader_window->reader());
        service.process_menubar(reader_window->menuBar);
        // Called after process_menubar, so the menu item already exists when the service starts
        // following the reader.
        service.post_init();
        auto* item = reader_window->fileMenu->FindItem(StatefulBookshelfMenuIds::add_current_book_to_shelf);
        ASSERT_NE(item, nullptr);
        reader_window->load_document(book("elsewhere", "Not shelved"));
        // The item's state is updated some time after load_document returns, hence the wait here
        // and after each load below.
        EXPECT_TRUE(pump_until([&] { return item->IsEnabled(); }));
        reader_window->load_document(book("shelved", "On the shelf"));
        EXPECT_TRUE(pump_until([&] { return !item->IsEnabled(); }));
        // Opened from a search hit: the same document at a page.
        reader_window->load_document(book("elsewhere", "Not shelved"));
        // Going back to an enabled item first matters: the item was already disabled by the
        // shelved book, and the last check would pass without any update.
        EXPECT_TRUE(pump_until([&] { return item->IsEnabled(); }));
        lexivore::testing::FakeBookContent content;
        content.metadata.title = "On the shelf";
        content.pages.push_back({.text = U"text"});
        // Same format and path as the shelved book, with only the opening arguments added. The
        // shelf lookup has to ignore those arguments for the item to be disabled.
        DocumentUri at_hit("fakebook", "shelved");
        at_hit.openner_args.set("page", 0);
        at_hit.openner_args.set("position", 2);
        reader_window->load_document(lexivore::testing::make_book(std::move(content), at_hit));
        EXPECT_TRUE(pump_until([&] { return !item->IsEnabled(); }));
    }
    reader_window->Destroy();
    lexivore::testing::pump_events();
}

}  // namespace
}  // namespace lexivore::bookshelf::gui
