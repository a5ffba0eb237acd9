// Shows the bookshelf window over a small shelf for the AT-SPI check (bookshelf_a11y.py). Prints
// "ready" when its first page is filled and quits when its standard input closes.
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "window_program.h"
#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/gui/bookshelf_window.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/config/config_provider.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::bookshelf;

class WindowApp : public ::lexivore::testing::A11yWindowApp {
public:
    bool OnInit() override {
        const auto dir = make_temp_dir("a11y-bookshelf");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        // The file has to be chosen before create_all and the additions below, which work on the
        // bookshelf database.
        set_bookshelf_database_file(dir / "bookshelf.sqlite");
        create_all();
        for (const auto* title : {"Moby Dick", "Walden"}) {
            FakeBookContent content;
            // The title also serves as the path of the document URI, so the two books have
            // distinct addresses.
            content.metadata.title = title;
            content.pages.push_back({.text = U"text"});
            add_document_to_bookshelf(*make_book(std::move(content), document::DocumentUri("fakebook", title)),
                                      std::nullopt);
        }
        local_bookshelf::register_local_bookshelf_provider();
        window_ = new bookshelf::gui::BookshelfWindow(nullptr);
        window_->Show();
        // "ready" once the first page shows its documents.
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // The cast gives null if the first page is of another type, and `items` is unset until
            // its documents have arrived; in both cases the next tick tries again.
            auto* page = dynamic_cast<bookshelf::gui::BookshelfResultsPage*>(window_->pages().at(0).second);
            if (page == nullptr || !page->items) return;
            // Stopped first so that serving starts only once; a further tick would start a second
            // input thread and print "ready" again.
            timer_.Stop();
            serve_until_input_ends();
        });
        // Checks every 50 ms. Timer events need the main loop, so OnInit must return instead of
        // waiting here.
        timer_.Start(50);
        return true;
    }

private:
    // Not owned: wxWidgets destroys the window. It is kept for the timer handler.
    bookshelf::gui::BookshelfWindow* window_ = nullptr;
    wxTimer timer_;
};

}  // namespace
}  // namespace lexivore::testing

wxIMPLEMENT_APP_NO_MAIN(lexivore::testing::WindowApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
