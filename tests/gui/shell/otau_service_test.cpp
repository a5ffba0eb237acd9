// The update service's Help item, brought into a test build by its test hook.
#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/menu.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/help_menu.h"
#include "lexivore/otau/gui/otau_service.h"
#include "lexivore/service/service_handler.h"

namespace lexivore::otau::gui {
namespace {
using namespace std::chrono_literals;

TEST(OTAUService, AbsentFromATestBuildUnlessAskedForThenChecksFromHelp) {
    EXPECT_FALSE(OTAUService::check());  // a build tree is no packaged copy
    ::setenv("LEXIVORE_TEST_OTAU_SERVICE", "1", 1);
    EXPECT_TRUE(OTAUService::check());

    testing::use_fresh_settings_and_database("otau");
    // No start-up check here: it would go to the real address.
    config::conf()->set("general", "auto_check_for_updates", false);
    auto* window = new lexivore::gui::book_viewer::BookViewerWindow(nullptr, "Lexivore");
    auto services = std::make_unique<service::ServiceHandler>(window, window->reader());
    services->register_service(service::service_class<OTAUService>());
    ASSERT_NE(services->get_service("otau"), nullptr);
    window->finalize_gui_creation(*services);
    wxMenuItem* item = window->helpMenu->FindItemByPosition(4);
    EXPECT_EQ(item->GetItemLabel().utf8_string(), "&Check for updates");
    EXPECT_EQ(item->GetHelp().utf8_string(), "Update the application");

    window->Destroy();
    testing::pump_events(20ms);
    services.reset();
    config::set_conf(nullptr);
    ::unsetenv("LEXIVORE_TEST_OTAU_SERVICE");
}

}  // namespace
}  // namespace lexivore::otau::gui
