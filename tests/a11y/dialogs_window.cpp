// Shows the book viewer's dialogs over a small book for the AT-SPI check (dialogs_a11y.py):
// the search form, a results list, go to page, the element list, document information and the
// rendered page. Prints "ready" when they are up and quits when its standard input closes. A
// line "command <id>" runs that menu command, as choosing it in the menu bar does.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <wx/app.h>

#include "window_program.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/document_info.h"
#include "lexivore/gui/book_viewer/element_list.h"
#include "lexivore/gui/book_viewer/go_to_page.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/rendered_page_view.h"
#include "lexivore/gui/book_viewer/search_dialogs.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::gui::book_viewer;

// Pages that can be drawn: plain white.
class DrawnPage : public FakeBookPageObject {
public:
    using FakeBookPageObject::FakeBookPageObject;
    ImageIO get_image(double zoom) override {
        const int side = static_cast<int>(100 * zoom);
        return ImageIO(std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 3), 255), side, side);
    }
};

class DrawnBook : public FakeBook {
public:
    using FakeBook::FakeBook;
    // Two reading modes, so that the menu offers the choice.
    const FormatInfo& info() const override {
        static const FormatInfo info = [] {
            FormatInfo i = fake_book_info();
            i.supported_reading_modes = {ReadingMode::DEFAULT, ReadingMode::FULL_TEXT_VIEW};
            i.capabilities |= DocumentCapability::GRAPHICAL_RENDERING;
            return i;
        }();
        return info;
    }
    std::shared_ptr<BasePage> get_page(std::size_t index) override {
        if (index >= content_.pages.size()) throw PaginationError("out of range");
        return std::make_shared<DrawnPage>(*this, index);
    }
};

FakeBookContent book() {
    FakeBookContent content = paged_content(5);
    content.metadata.title = "A Small Book";
    content.pages[0].text = U"Intro\nFirst heading\nbody\nSecond heading\nend";
    content.pages[0].structure[SemanticElementType::HEADING_1] = {{6, 19}};
    content.pages[0].structure[SemanticElementType::HEADING_2] = {{25, 39}};
    return content;
}

class WindowApp : public ::lexivore::testing::A11yWindowApp {
public:
    bool OnInit() override {
        const auto dir = make_temp_dir("a11y-dialogs");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        database::DatabaseOptions options;
        options.path = dir / "database.sqlite";
        database::init_database(options);

        auto* window = new BookViewerWindow(nullptr, "Lexivore");
        // The menu bar comes with the services.
        services_ = std::make_unique<service::ServiceHandler>(window, window->reader());
        window->finalize_gui_creation(*services_);
        auto document = std::make_shared<DrawnBook>(unsaved_uri(), book());
        document->read();
        window->load_document(document);
        window->Show();

        (new SearchBookDialog(window, *document, "Search Document"))->Show();
        auto* results = new SearchResultsDialog([](std::size_t, std::size_t) {}, 5, document, window, "Results");
        results->Show();
        results->addResultSet({{"a needle here", 1, 3, "s0"}, {"another needle", 3, 7, "s0"}});
        (new GoToPageDialog(window, 5, 2, "Go To Page"))->Show();
        (new ElementListDialog(window, "Element List", *window, *window->reader()))->Show();
        (new DocumentInfoDialog(window, DocumentInfo::from_document(*document), window))->Show();
        (new ViewPageAsImageDialog(window, *window->reader(), "Rendered Page"))->Show();

        serve_until_input_ends([window](const std::string& line) {
            using Ids = BookRelatedMenuIds;
            static const std::map<std::string, int> commands = {
                {"search", Ids::searchBook},          {"go_to_line", Ids::goToLine},
                {"go_to_page", Ids::goToPage},        {"go_to_page_by_label", Ids::goToPageByLabel},
                {"element_list", Ids::element_list},  {"document_info", Ids::document_info},
                {"render_page", Ids::viewRenderedAsImage}, {"reading_mode", Ids::changeReadingMode},
                {"about", ViewerMenuIds::about}};
            const auto found = line.starts_with("command ") ? commands.find(line.substr(8)) : commands.end();
            if (found == commands.end()) return;
            const int id = found->second;
            // A modal dialog runs its loop inside this call, so the next line is read meanwhile.
            window->CallAfter([window, id] { window->ProcessCommand(id); });
        });
        return true;
    }
    int OnExit() override {
        services_.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<service::ServiceHandler> services_;
};

}  // namespace
}  // namespace lexivore::testing

wxIMPLEMENT_APP_NO_MAIN(lexivore::testing::WindowApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
