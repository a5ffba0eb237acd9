// Shows the main window with its menus and the preferences dialog for the AT-SPI check
// (menus_a11y.py). Prints "ready" when they are up and quits when its standard input closes.
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <wx/app.h>

#include "window_program.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/preferences.h"
#include "lexivore/service/service_handler.h"
#include "support/test_env.h"

namespace lexivore::gui {
namespace {

class WindowApp : public ::lexivore::testing::A11yWindowApp {
public:
    bool OnInit() override {
        const auto dir = testing::make_temp_dir("a11y-menus");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        database::DatabaseOptions options;
        options.path = dir / "database.sqlite";
        database::init_database(options);

        auto* window = new book_viewer::BookViewerWindow(nullptr, "Lexivore");
        services_ = std::make_unique<service::ServiceHandler>(window, window->reader());
        window->finalize_gui_creation(*services_);
        window->Show();
        (new PreferencesDialog(window, "Lexivore Preferences"))->Show();

        serve_until_input_ends();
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
}  // namespace lexivore::gui

wxIMPLEMENT_APP_NO_MAIN(lexivore::gui::WindowApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
