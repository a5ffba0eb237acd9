// What a finished lookup shows on the GUI thread, per kind of result.
#include <gtest/gtest.h>

#include <wx/dialog.h>

#include "gui/gui_support.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/webservices/gui/wikipedia_service.h"

namespace lexivore::webservices::gui {
namespace {
using namespace std::chrono_literals;

TEST(WikipediaResults, EachResultShowsItsDialogAndACancelledOneNothing) {
    testing::use_fresh_settings_and_database("wikipedia-results");
    auto* window = new lexivore::gui::book_viewer::BookViewerWindow(nullptr, "Lexivore");
    auto services = std::make_unique<service::ServiceHandler>(window, window->reader());
    services->register_service(service::service_class<WikipediaService>());
    auto* wikipedia = services->get_service_as<WikipediaService>("wikipedia");
    ASSERT_NE(wikipedia, nullptr);

    std::vector<std::string> shown;
    // Answers each dialog with Cancel after noting its title, so that a modal one can't block the
    // test. The list is declared first because the callback holds a reference to it.
    testing::AnswerDialogs answer([&](wxDialog* dialog) {
        shown.push_back(dialog->GetTitle().utf8_string());
        return wxID_CANCEL;
    });
    struct Case {
        std::string name;
        // Runs on a worker thread; an exception thrown here stands for a failed lookup.
        std::function<WikipediaResult()> task;
        bool cancelled;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"definition", [] { return WikipediaResult(WikipediaDefinition{"Cat", "A mammal.", "https://en.wikipedia.org/wiki/Cat"}); },
         false, {"Cat — Wikipedia"}},
        {"cancelled", [] { return WikipediaResult(WikipediaDefinition{"Cat", "", "https://x.org"}); }, true, {}},
        {"matches", [] { return WikipediaResult(MultipleMatches{{"Mercury (planet)", "Mercury (element)"}, "en"}); }, false,
         {"Multiple Matches Found"}},
        {"nothing", [] { return WikipediaResult(NoMatches{"zzz"}); }, false, {"Page not found"}},
        {"connection", []() -> WikipediaResult { throw ConnectionError("refused"); }, false, {"Connection Error"}},
        {"cancelled failure", []() -> WikipediaResult { throw ConnectionError("cancelled"); }, true, {}},
        {"other", []() -> WikipediaResult { throw ValueError("bad JSON"); }, false, {"Error"}},
    };
    for (const auto& c : cases) {
        shown.clear();
        auto future = threaded_worker().submit(c.task);
        // The lookup has finished before the service sees the future, so the outcome doesn't
        // depend on thread timing.
        future.wait();
        wikipedia->view_wikipedia_definition(future, "en", std::make_shared<std::atomic<bool>>(c.cancelled));
        testing::pump_events(20ms);
        EXPECT_EQ(shown, c.expected) << c.name;
    }

    window->Destroy();
    testing::pump_events(20ms);
    services.reset();
    config::set_conf(nullptr);
}

}  // namespace
}  // namespace lexivore::webservices::gui
