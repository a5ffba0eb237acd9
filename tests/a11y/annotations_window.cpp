// Shows the annotation dialogs over a small book for the AT-SPI check (annotations_a11y.py): the
// bookmarks list, the comments manager, one comment read-only and the export options. Prints
// "ready" when they are up and quits when its standard input closes.
#include <memory>
#include <string>

#include <wx/app.h>

#include "window_program.h"
#include "lexivore/annotation/content_annotations.h"
#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/annotation/gui/annotation_with_content_dialog.h"
#include "lexivore/annotation/gui/bookmarks_viewer.h"
#include "lexivore/annotation/gui/export_notes_dialog.h"
#include "lexivore/annotation/gui/view_and_edit_annotation_dialog.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::annotation;
namespace ui = lexivore::annotation::gui;
using lexivore::gui::book_viewer::BookViewerWindow;

class WindowApp : public ::lexivore::testing::A11yWindowApp {
  public:
    bool OnInit() override {
        const auto dir = make_temp_dir("a11y-annotations");
        // Settings and database both go into the test directory, and both are set up before the
        // window and the services are created.
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        database::DatabaseOptions options;
        options.path = dir / "database.sqlite";
        database::init_database(options);

        auto* window = new BookViewerWindow(nullptr, "Lexivore");
        // The handler takes the window and its reader, so it comes after them; the annotation
        // service is registered before finalize_gui_creation receives the handler.
        services_ = std::make_unique<service::ServiceHandler>(window, window->reader());
        services_->register_service(service::service_class<ui::AnnotationService>());
        window->finalize_gui_creation(*services_);
        auto content = paged_content(3);
        content.metadata.title = "A Small Book";
        // The book has to be loaded before the reader is asked for the current book's record
        // below.
        window->load_document(make_book(std::move(content), DocumentUri("fakebook", "small")));
        window->Show();
        EBookReader& reader = *window->reader();
        // Both annotations carry this id, which ties them to the loaded book. They are stored
        // before any dialog is built.
        const auto book_id = reader.get_or_create_current_book_record()->id;
        Bookmark mark;
        mark.book_id = book_id;
        mark.title = "Named one";
        database::add_annotation(mark);
        Note note;
        note.book_id = book_id;
        note.page_number = 1;
        note.content = "A comment worth reading";
        note.section_title = "Part";
        database::add_annotation(note);

        (new ui::CommentsDialog(window, "Comments", reader, ContentAnnotations::for_comments(reader), true))
            ->Show();
        // Filled from the local note, not read back from the database, so the read-only dialog
        // shows the same text as the stored comment.
        ContentItem item;
        item.content = note.content;
        item.date_created = note.date_created;
        (new ui::ViewAndEditAnnotationDialog(window, "View", item, {"poetry"}, false))->Show();
        (new ui::ExportNotesDialog(window, "Export Options"))->Show();
        // Plain `new` is right for these windows: wxWidgets destroys them along with their parent.
        auto* bookmarks = new ui::BookmarksViewer(window, reader, "Bookmarks | A Small Book");
        bookmarks->Show();
        // Returns at once, because input is read on a detached thread. "ready" is only queued here
        // and is printed when the main loop starts after OnInit returns true.
        serve_until_input_ends();
        return true;
    }
    int OnExit() override {
        // Released while the window and reader it was given still exist; the application object's
        // own destructor runs only after wxWidgets has cleaned up its windows.
        services_.reset();
        return wxApp::OnExit();
    }

  private:
    std::unique_ptr<service::ServiceHandler> services_;
};

}  // namespace
}  // namespace lexivore::testing

// Defines how the application object is created but no main(), so the main() below passes control
// to wxEntry, which creates WindowApp and calls OnInit.
wxIMPLEMENT_APP_NO_MAIN(lexivore::testing::WindowApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
