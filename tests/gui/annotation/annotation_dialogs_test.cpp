/*
 * Drives the annotation dialogs on a real viewer window over fake books and a fresh database. The
 * fixture builds the window and its annotation service, tests insert rows straight into the
 * database, and the dialogs then read them back through the reader. Modal boxes are answered by an
 * AnswerDialogs callback, which has to be in place before the call that opens the box. Events are
 * pumped after showing a dialog or loading a book, since part of the work runs from the event
 * loop. Exported files go to a recording launcher, so no outside program starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "gui/gui_support.h"
#include "lexivore/annotation/filter_and_sort_state.h"
#include "lexivore/annotation/gui/annotation_filter_panel.h"
#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/annotation/gui/annotation_with_content_dialog.h"
#include "lexivore/annotation/gui/bookmarks_viewer.h"
#include "lexivore/annotation/gui/export_notes_dialog.h"
#include "lexivore/annotation/gui/file_launcher.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/documents.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/utils/text.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using namespace annotation;
using namespace annotation::gui;
using lexivore::gui::book_viewer::BookViewerWindow;

// Stands in for opening a file in the desktop's program. It keeps the bare file name, without the
// temporary directory, and reports success. The list is held by reference, so it must outlive the
// launcher.
class RecordingLauncher : public FileLauncher {
  public:
    explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
    bool open(const std::filesystem::path& file) override {
        opened_.push_back(file.filename().string());
        return true;
    }

  private:
    std::vector<std::string>& opened_;
};

class AnnotationDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings and database come first because the window and the service are built on top of
        // them.
        dir = use_fresh_settings_and_database("annotation-dialogs");
        ::setenv("LEXIVORE_TEST_SOUNDS", (dir / "sounds.txt").c_str(), 1);
        window = new BookViewerWindow(nullptr, "Lexivore");
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        // The service is registered before finalize_gui_creation, which receives the handler and
        // can only work with what is registered by then.
        services->register_service(service::service_class<AnnotationService>());
        window->finalize_gui_creation(*services);
        set_file_launcher(std::make_unique<RecordingLauncher>(opened));
    }
    // The launcher goes first because it refers to the fixture's list. A top-level window is
    // deleted from the event loop after Destroy, so events are pumped before the services go, and
    // the settings are dropped last.
    void TearDown() override {
        set_file_launcher(nullptr);
        window->Destroy();
        pump_events(20ms);
        services.reset();
        ::unsetenv("LEXIVORE_TEST_SOUNDS");
        config::set_conf(nullptr);
    }
    // Loads a three-page fake book. The path goes into the URI, the title and the first page's
    // text, so "first" and "second" are separate books titled "Novel first" and "Novel second".
    void load(const std::string& path = "novel") {
        auto content = paged_content(3);
        content.metadata.title = "Novel " + path;
        content.pages[0].text = utils::utf8_to_utf32("The book " + path);
        window->load_document(
            make_book(std::move(content), document::DocumentUri("fakebook", path)));
        pump_events(100ms);
    }
    EBookReader& reader() { return *window->reader(); }
    AnnotationService& service() {
        return *services->get_service_as<AnnotationService>("annotation");
    }
    // The record file appears with the first sound, so a missing file means silence and reads as
    // an empty string.
    std::string sounds() {
        const auto file = dir / "sounds.txt";
        return std::filesystem::exists(file) ? read_file(file) : "";
    }
    // Inserts one annotation directly, without the dialogs. A book id of 0 stands for the book now
    // open, which then must be loaded. The record is returned after the insert because tests go on
    // to use its id.
    template <class A>
    A add(std::int64_t page, std::string text, std::int64_t book_id = 0) {
        A a;
        a.book_id = book_id != 0 ? book_id : reader().get_or_create_current_book_record()->id;
        a.page_number = page;
        // A bookmark keeps its text in title, the other kinds in content. The choice is made at
        // compile time, so a type need not have both fields.
        if constexpr (std::is_same_v<A, Bookmark>) {
            a.title = text;
        } else {
            a.content = text;
        }
        database::add_annotation(a);
        return a;
    }
    // Reads one column as displayed, top to bottom, so a comparison checks both the text and the
    // order of the rows.
    static std::vector<std::string> column(wxDataViewListCtrl* list, unsigned int col) {
        std::vector<std::string> out;
        for (unsigned int row = 0; row < static_cast<unsigned int>(list->GetItemCount()); ++row)
            out.push_back(list->GetTextValue(row, col).utf8_string());
        return out;
    }

    std::filesystem::path dir;
    // Released through Destroy in TearDown, not by the fixture's destructor.
    BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    std::vector<std::string> opened;
};

// With a book open the list is limited to that book and runs by page upwards. Without one there is
// no book filter and the newest entry comes first.
TEST(FilterAndSortStateDefaults, ByWhetherABookIsOpen) {
    struct Case {
        std::optional<Book> book;
        std::optional<std::int64_t> book_id;
        AnnotationSortCriteria sort;
        bool asc;
    };
    Book open;
    open.id = 9;
    const Case cases[] = {{open, 9, AnnotationSortCriteria::Page, true},
                          {std::nullopt, std::nullopt, AnnotationSortCriteria::Date, false}};
    for (const auto& c : cases) {
        const auto state = FilterAndSortState::create_default(c.book);
        EXPECT_EQ(state.filter_criteria.book_id, c.book_id);
        EXPECT_EQ(state.sort_criteria, c.sort);
        EXPECT_EQ(state.asc, c.asc);
    }
}

TEST_F(AnnotationDialogsTest, BookmarksRenameWithThePlaceholderRuleAndDeleteAsked) {
    load();
    const auto unnamed = add<Bookmark>(0, "");
    const auto named = add<Bookmark>(1, "Keep");
    BookmarksViewer viewer(window, reader(), "Bookmarks | Novel", &service());
    viewer.Show();
    pump_events(50ms);
    // An empty title is displayed as the placeholder; the second row shows its own title.
    EXPECT_EQ(column(viewer.list(), 0), (std::vector<std::string>{"[Unnamed Bookmark]", "Keep"}));
    EXPECT_TRUE(viewer.remove_button()->IsEnabled());

    viewer.list()->set_focused_item(0);
    viewer.start_rename();
    pump_events(50ms);
    EXPECT_EQ(viewer.list()->GetTextValue(0, 0), "") << "the placeholder is emptied for the edit";
    // The last argument says whether the edit was cancelled. A cancelled edit brings the
    // placeholder back even though the cell was emptied for typing.
    viewer.finish_rename(unnamed.id, "", true);  // cancelled: unchanged
    EXPECT_EQ(column(viewer.list(), 0).at(0), "[Unnamed Bookmark]");
    // Spaces around the title are trimmed: " Opening " is shown as "Opening".
    viewer.finish_rename(unnamed.id, " Opening ", false);
    EXPECT_EQ(column(viewer.list(), 0).at(0), "Opening");
    // An empty title is accepted here and clears the name, so the placeholder returns.
    viewer.finish_rename(unnamed.id, "", false);
    EXPECT_EQ(column(viewer.list(), 0).at(0), "[Unnamed Bookmark]");

    // Used up in order: the first removal is refused and leaves two rows, the second is confirmed
    // and deletes "Keep". The titles collected in asked show that the question came both times.
    std::vector<int> answers = {wxID_NO, wxID_YES};
    std::vector<std::string> asked;
    AnswerDialogs answer([&](wxDialog* dialog) {
        asked.push_back(dialog->GetTitle().utf8_string());
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    viewer.list()->set_focused_item(1);
    viewer.remove_selected();
    EXPECT_EQ(viewer.list()->GetItemCount(), 2);
    viewer.remove_selected();
    EXPECT_EQ(column(viewer.list(), 0), std::vector<std::string>{"[Unnamed Bookmark]"});
    EXPECT_EQ(asked, (std::vector<std::string>{"Remove Bookmark?", "Remove Bookmark?"}));
    EXPECT_FALSE(Bookmarker::get(named.id));
    viewer.Destroy();
}

TEST_F(AnnotationDialogsTest, CommentManagerFiltersTagsCopiesAndExports) {
    load();
    // The excerpt is the first 20 characters of the content: "Rain " is 5, "<b>falls</b>" is 12
    // and " & " is 3. The markup stays as typed, and the second line is not reached.
    const auto rain = add<Note>(0, "Rain <b>falls</b> & more\r\nline two");
    add<Note>(2, "Sunny");
    CommentsDialog dialog(window, "Comments", reader(), ContentAnnotations::for_comments(reader()),
                          true);
    dialog.Show();
    pump_events(50ms);
    EXPECT_EQ(column(dialog.list(), 0),
              (std::vector<std::string>{"Rain <b>falls</b> & ", "Sunny"}));
    // Pages are stored from 0 and shown from 1, so pages 0 and 2 appear as 1 and 3.
    EXPECT_EQ(column(dialog.list(), 2), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(dialog.list()->GetColumn(0)->GetTitle(), "Excerpt");

    // A filter matching nothing disables the buttons; widening it enables them again.
    dialog.filter_panel()->content_ctrl()->SetValue("  nothing  ");
    dialog.filter_panel()->apply();
    EXPECT_EQ(dialog.list()->GetItemCount(), 0);
    for (auto* button : dialog.item_buttons()) EXPECT_FALSE(button->IsEnabled());
    // The content filter ignores case: "RAIN" finds the comment that begins with "Rain".
    dialog.filter_panel()->content_ctrl()->SetValue("RAIN");
    dialog.filter_panel()->apply();
    EXPECT_EQ(dialog.list()->GetItemCount(), 1);
    for (auto* button : dialog.item_buttons()) EXPECT_TRUE(button->IsEnabled());

    // Tags: a repeated word once; an empty answer removes them all; the choices follow.
    std::vector<std::string> answers = {"Poetry rain POETRY", ""};
    // Only text entry boxes take an answer from the list; another kind of dialog gets wxID_NONE
    // and uses none up.
    AnswerDialogs answer([&](wxDialog* d) {
        if (auto* entry = dynamic_cast<wxTextEntryDialog*>(d)) {
            EXPECT_EQ(entry->GetTitle(), "Edit Tags");
            entry->SetValue(answers.front());
            answers.erase(answers.begin());
            return wxID_OK;
        }
        return wxID_NONE;
    });
    dialog.list()->set_focused_item(0);
    dialog.edit_tags_selected();
    EXPECT_EQ(NoteTaker::tags_of(rain.id), (std::vector<std::string>{"poetry", "rain"}));
    EXPECT_EQ(dialog.filter_panel()->tag_ctrl()->GetCount(), 2u);
    dialog.edit_tags_selected();
    EXPECT_TRUE(NoteTaker::tags_of(rain.id).empty());
    EXPECT_EQ(dialog.filter_panel()->tag_ctrl()->GetCount(), 0u);

    // Ctrl+C: the sound once; the same text already there plays nothing.
    dialog.copy_selected();
    dialog.copy_selected();
    const auto played = sounds();
    EXPECT_NE(played.find("clipboard.wav"), std::string::npos) << played;
    // The first and the last occurrence being at the same place proves that the sound was recorded
    // exactly once.
    EXPECT_EQ(played.find("clipboard.wav"), played.rfind("clipboard.wav")) << played;
    dialog.Destroy();
}

TEST_F(AnnotationDialogsTest, ExportInEachFormatOpensTheFileAfter) {
    load();
    add<Quote>(0, "Tom & 'Jerry'");
    QuotesDialog dialog(window, "Highlights", reader(),
                        ContentAnnotations::for_highlights(reader()));
    dialog.Show();
    pump_events(50ms);
    // Formats are chosen by their index in the renderer table: 0 is text, 1 is HTML and 2 is
    // Markdown, as the file names expected below show.
    for (int format = 0; format < 3; ++format) {
        const auto& info = exporters::renderers().at(static_cast<std::size_t>(format));
        // The accented name checks that a path outside ASCII survives the way through the wx
        // string and back to the file system.
        const auto path = dir / ("Été" + std::string(info.output_ext));
        AnswerDialogs answer([&](wxDialog* d) {
            auto* options = dynamic_cast<ExportNotesDialog*>(d);
            if (options == nullptr) return wxID_NONE;
            options->choose_format(format);
            // The dialog refuses to finish until an output file is set. The same call succeeds
            // below, once the path is there.
            EXPECT_FALSE(options->accept()) << "no path yet";
            options->set_output_file(lexivore::gui::to_wx(path.string()));
            if (format == 2) {
                EXPECT_EQ(options->wildcard(), "Markdown (*.md)|*.md");
            }
            return options->accept() ? wxID_OK : wxID_CANCEL;
        });
        dialog.export_items();
        ASSERT_TRUE(std::filesystem::exists(path)) << info.name;
        // HTML alone escapes the ampersand and the quotes; the text and Markdown files keep the
        // content as written.
        EXPECT_NE(
            read_file(path).find(format == 1 ? "Tom &amp; &apos;Jerry&apos;" : "Tom & 'Jerry'"),
            std::string::npos);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"Été.txt", "Été.html", "Été.md"}));

    // A folder that vanished: an error box, no file.
    std::vector<std::string> boxes;
    // The callback now serves two kinds of dialog: the export options get a path in a folder that
    // does not exist, and the titles of other boxes are collected. Exactly one "Error" is
    // expected, and the folder must not be created on the way.
    AnswerDialogs answer([&](wxDialog* d) {
        if (auto* options = dynamic_cast<ExportNotesDialog*>(d)) {
            options->set_output_file(lexivore::gui::to_wx((dir / "gone" / "x.txt").string()));
            return options->accept() ? wxID_OK : wxID_CANCEL;
        }
        boxes.push_back(d->GetTitle().utf8_string());
        return wxID_OK;
    });
    dialog.export_items();
    EXPECT_EQ(boxes, std::vector<std::string>{"Error"});
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    dialog.Destroy();
}

TEST_F(AnnotationDialogsTest, AllBooksManagerIsNewestFirstWithABookColumn) {
    load("first");
    const auto first_book = reader().get_or_create_current_book_record()->id;
    add<Note>(0, "older", first_book);
    load("second");
    add<Note>(1, "newer");
    // Unloading leaves no book open, so the dialog covers all books and sorts by date, newest
    // first. With the second book still open it would start on that book alone.
    window->unloadCurrentEbook();
    pump_events(50ms);
    GenericAnnotationWithContentDialog dialog(window, "Comments", reader(),
                                              ContentAnnotations::for_comments(reader()), true);
    dialog.Show();
    pump_events(50ms);
    EXPECT_TRUE(dialog.by_book());
    EXPECT_EQ(dialog.list()->GetColumn(1)->GetTitle(), "Book");
    EXPECT_EQ(column(dialog.list(), 0), (std::vector<std::string>{"newer", "older"}));
    EXPECT_EQ(column(dialog.list(), 1), (std::vector<std::string>{"Novel second", "Novel first"}));
    dialog.Destroy();
}

TEST_F(AnnotationDialogsTest, TheJumpAfterOpeningABookBelongsToThatOpenOnly) {
    const auto text = write_file(dir / "story.txt", "one line\nanother line here\n");
    // Both records exist in the database, but only the story has a file on disk, so opening the
    // other one must fail.
    const auto story = database::get_or_create_document<Book>(
        "Story", document::DocumentUri::from_filename(text.string()).to_uri_string(), std::nullopt);
    const auto gone = database::get_or_create_document<Book>(
        "Gone", document::DocumentUri::from_filename((dir / "gone.txt").string()).to_uri_string(),
        std::nullopt);
    window->Show();
    pump_events(200ms);

    // The range 10 to 16 covers "nother" in the second line, which starts at 9 after "one line"
    // and its line break. The caret position 12 lies inside that range.
    ContentItem item;
    item.book_id = gone.id;
    item.page_number = 0;
    item.position = 12;
    item.start_pos = 10;
    item.end_pos = 16;
    {
        // The open of a missing file fails with its message; its jump is dropped.
        std::vector<std::string> boxes;
        // Without an answer the message about the missing file would wait for a user and block the
        // test.
        AnswerDialogs dismiss([&](wxDialog* d) {
            boxes.push_back(d->GetTitle().utf8_string());
            return wxID_OK;
        });
        service().open_book_at(item, true);
        pump_events(500ms);
        EXPECT_FALSE(reader().ready());
        EXPECT_FALSE(boxes.empty());
    }

    // The same item is used again with another book, so the selection seen next must come from
    // this second open and not from the failed one.
    item.book_id = story.id;
    service().open_book_at(item, true);
    // The jump may come after the document is ready, so both are awaited together.
    ASSERT_TRUE(
        pump_until([&] { return reader().ready() && window->get_selection_range().start == 10; }));
    EXPECT_EQ(window->get_selection_range().stop, 16u);
    EXPECT_EQ(window->get_insertion_point() >= 10, true);
    // A book opened from an annotation is kept out of the recent documents.
    EXPECT_FALSE(reader().document()->uri().view_args.should_add_to_recents());

    // A later unrelated load does not jump again.
    window->unselect_text();
    window->set_insertion_point(0);
    load("later");
    pump_events(300ms);
    EXPECT_EQ(window->get_selection_range().start, window->get_selection_range().stop);
    EXPECT_EQ(window->get_insertion_point(), 0u);
}

}  // namespace
}  // namespace lexivore::testing
