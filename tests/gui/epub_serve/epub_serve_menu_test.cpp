/*
 * Checks that the service's item lands in the document menu and follows the open document:
 * disabled with none, enabled for an EPUB, disabled again for a fake book. The service is
 * registered before finalize_gui_creation, which is handed the service handler to complete the
 * window's menus. After each load the item's state is polled, with up to 20 seconds allowed.
 */
#include <gtest/gtest.h>

#include <wx/menu.h>

#include "gui/gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/epub_serve/gui/epub_serve_service.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/document_menu.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/reader_fakes.h"
#include "support/test_env.h"
#include "unit/local_server/server_fixtures.h"

namespace lexivore::epub_serve::gui {
namespace {

using lexivore::gui::book_viewer::BookViewerWindow;
using namespace std::chrono_literals;

TEST(EpubServeMenu, OpenInWebViewerSitsInTheDocumentMenuAndServesEpubBooksOnly) {
    const auto folder = testing::use_fresh_settings_and_database("epub-serve-menu");
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    auto services = std::make_unique<service::ServiceHandler>(window, window->reader());
    services->register_service(service::service_class<EpubServeService>());
    window->finalize_gui_creation(*services);
    auto* service = services->get_service_as<EpubServeService>("epub_serve");
    ASSERT_NE(service, nullptr);

    wxMenuItem* item = window->documentMenu->FindItem(service->menu_id());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabel().utf8_string(), "Open in &web Viewer");
    EXPECT_EQ(item->GetHelp().utf8_string(), "Open the current EPUB book in the browser");
    EXPECT_TRUE(services->get_stateful_menu_ids().contains(service->menu_id()));
    EXPECT_FALSE(item->IsEnabled());

    const auto book = folder / "book.epub";
    testing::write_epub(book, 2);
    window->open_uri(document::DocumentUri::from_filename(book.string()));
    EXPECT_TRUE(
        testing::pump_until([&] { return window->reader()->ready() && item->IsEnabled(); }, 20s));

    window->load_document(
        testing::make_book(testing::paged_content(2), document::DocumentUri("fakebook", "x")));
    EXPECT_TRUE(testing::pump_until([&] { return !item->IsEnabled(); }, 20s));

    // The window goes first, and the short pump lets its deferred deletion run while the services
    // it was completed with still exist. Only then are the services freed and the settings
    // dropped.
    window->Destroy();
    testing::pump_events(20ms);
    services.reset();
    config::set_conf(nullptr);
}

}  // namespace
}  // namespace lexivore::epub_serve::gui
