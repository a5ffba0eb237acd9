// The current-page recognition without a window: options kept or asked, the page cache,
// cancelled and late results, failures, and automatic OCR at page turns.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/ocr_page_flow.h"
#include "lexivore/signals.h"
#include "ocr_fixtures.h"
#include "support/fake_view.h"
#include "support/recorded_announcements.h"

namespace lexivore::testing {
namespace {

using i18n::LocaleInfo;
using namespace lexivore::ocr_engines;

// Drives the recognition of the current page with a fake view, a fake engine and hooks in place of
// dialogs and background work. A scan asks for options if none are stored, then leaves its work,
// escape and completion callbacks in a pending list. The test decides when each one ends, which
// makes cancelled, late and failed results repeatable. Results are then checked in the view, the
// announcements, the page cache and the end-of-OCR signals. A separate test covers eviction from
// the cache itself.
class TestFlow : public OcrPageFlow {
  public:
    TestFlow(View& view, OcrPageFlowHooks hooks, const BaseOcrEngine& engine)
        : OcrPageFlow(view, std::move(hooks)), engine_(engine) {}

  protected:
    OcrEngineClass first_available_engine() const override { return &engine_; }

  private:
    // Only a reference is kept, so the engine must outlive the flow. The fixture ensures this by
    // declaring engine before flow.
    const BaseOcrEngine& engine_;
};

// One recognition that was started but not run: the work for the pool, the action of the escape
// key, and the callback that receives the finished future.
struct Pending {
    std::function<OcrResult()> work;
    std::function<bool()> escape;
    std::function<void(const Future<OcrResult>&)> done;
};

class PageFlow : public ::testing::Test {
  protected:
    PageFlow() {
        // At least one language is needed, or the flow gives up before it asks for options.
        engine.languages = {LocaleInfo("en"), LocaleInfo("ar")};
        engine.on_recognize = [](const OcrRequest& request) {
            return "page " + std::to_string(request.image.width);
        };
        OcrPageFlowHooks hooks;
        hooks.ask_options = [this](OcrEngineClass, const std::vector<LocaleInfo>& languages,
                                   const std::optional<OcrOptions>&, bool force_save) {
            ++dialogs;
            last_force_save = force_save;
            offered = languages;
            // An empty queue acts like a cancelled dialog. A test must therefore queue one answer
            // for each dialog it expects to be accepted.
            if (answers.empty()) return std::optional<OcrOptions>();
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
        hooks.current_page = [this] { return page; };
        // The page's index is the image's width, so the fake engine says which page it read.
        hooks.page_image = [](std::size_t index, double) {
            return document::ImageIO(std::vector<std::uint8_t>((index + 1) * 3, 255),
                                     static_cast<int>(index + 1), 1);
        };
        // Nothing runs here. The scan returns at once and the test can change page or press escape
        // before it calls finish.
        hooks.run_with_notice = [this](auto work, auto escape, auto done) {
            pending.push_back({std::move(work), std::move(escape), std::move(done)});
        };
        flow.emplace(view, std::move(hooks), engine);
        // Announcements are spoken only with a configuration.
        config::set_conf(
            std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini"));
        ended = signals::ocr_ended.connect(
            [this](signals::Sender, const signals::OcrEnded& e) { faults.push_back(e.isfaulted); });
    }

    // The configuration is global, so it is removed to keep it from reaching later tests.
    ~PageFlow() override { config::set_conf(nullptr); }

    static OcrOptions options(const char* language = "en", bool keep = true) {
        OcrOptions o;
        o.languages = {LocaleInfo(language)};
        o.store_options = keep;
        return o;
    }

    // Ends the n-th recognition started, as the worker pool would.
    void finish(std::size_t n) {
        // An exception thrown by the work is stored in the future, so failures reach done the same
        // way as results. Waiting first means that done runs on the test's own thread with a
        // finished future.
        auto future = pool.submit(pending.at(n).work);
        future.wait();
        pending.at(n).done(future);
    }

    std::u32string cached(std::size_t page) {
        // The dash stands for a page that is not cached, which keeps it distinct from one cached
        // with empty text.
        return flow->saved_scanned_pages.get(page).value_or(U"-");
    }

    FakeOcrEngine engine;
    FakeView view;
    RecordedAnnouncements said;
    ThreadPool pool{1, "page_flow_test"};
    std::optional<TestFlow> flow;
    std::deque<std::optional<OcrOptions>> answers;
    std::vector<LocaleInfo> offered;
    std::vector<Pending> pending;
    std::vector<bool> faults;
    std::optional<std::size_t> page = 0;
    int dialogs = 0;
    bool last_force_save = false;
    std::optional<signals::Connection> ended;
};

TEST_F(PageFlow, AScannedPageComesBackFromTheCacheSilently) {
    // Only one answer is queued, so a second dialog would count as cancelled and the second scan
    // would show nothing.
    answers.push_back(options());
    flow->scan_current_page();
    ASSERT_EQ(pending.size(), 1u);
    finish(0);
    EXPECT_EQ(view.content, U"page 1");
    EXPECT_TRUE(said.contains("Scan finished."));
    EXPECT_EQ(faults, std::vector<bool>{false});
    EXPECT_EQ(view.calls_to("set_text_direction"),
              std::vector<std::string>{"set_text_direction(false)"});

    said.clear();
    view.content.clear();
    flow->scan_current_page();
    EXPECT_EQ(pending.size(), 1u);  // nothing recognised again
    EXPECT_EQ(dialogs, 1);          // the kept options were used
    EXPECT_EQ(view.content, U"page 1");
    EXPECT_TRUE(said.said().empty());
    // A page from the cache sends no second end signal.
    EXPECT_EQ(faults.size(), 1u);
}

TEST_F(PageFlow, OptionsNotKeptAreAskedEachTimeAndCancelIsAnnounced) {
    // The first dialog is accepted without keeping the options and the second is cancelled, so two
    // dialogs lead to only one recognition.
    answers = {options("en", false), std::nullopt};
    flow->scan_current_page();
    EXPECT_FALSE(flow->stored_options.has_value());
    flow->scan_current_page();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_TRUE(said.contains("Canceled"));
}

TEST_F(PageFlow, EscapeDropsTheLateResultAndTheNextScanWorks) {
    answers.push_back(options());
    flow->scan_current_page();
    EXPECT_TRUE(pending.at(0).escape());
    EXPECT_TRUE(said.contains("OCR canceled"));
    flow->scan_current_page();
    // A new recognition starts although the cancelled one has not ended, so the flow must tell the
    // two apart when their results arrive.
    ASSERT_EQ(pending.size(), 2u);
    finish(0);  // the cancelled one ends late
    EXPECT_EQ(view.content, U"");
    EXPECT_EQ(cached(0), U"-");
    // The cancelled run counts as faulted, and its late result adds no second signal.
    EXPECT_EQ(faults, std::vector<bool>{true});
    finish(1);
    EXPECT_EQ(view.content, U"page 1");
    EXPECT_EQ(faults, (std::vector<bool>{true, false}));
}

TEST_F(PageFlow, APageLeftDuringRecognitionIsCachedNotShown) {
    answers.push_back(options("ar"));
    flow->scan_current_page();
    // The page changes before the result arrives. The text must be stored under page 0, where the
    // scan began, and must not appear on page 1.
    page = 1;
    finish(0);
    EXPECT_EQ(view.content, U"");
    EXPECT_EQ(cached(0), U"page 1");
    page = 0;
    flow->scan_current_page();
    // Returning to page 0 shows the stored text without a new recognition.
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_EQ(view.content, U"page 1");
    // An Arabic page shown after recognition reads right to left.
    page = 2;
    flow->scan_current_page();
    finish(1);
    EXPECT_EQ(view.calls_to("set_text_direction").back(), "set_text_direction(true)");
}

TEST_F(PageFlow, EachFailureKindHasItsBox) {
    struct Case {
        std::function<void()> raise;
        std::string title;
        std::string message;
    };
    // The first three kinds have their own title and show the message of the exception. A plain
    // OcrError and any other exception share one general text, so plain and boom are not shown to
    // the user.
    const std::vector<Case> cases{
        {[] { throw OcrAuthenticationError("no key"); }, "Authentication Error", "no key"},
        {[] { throw OcrNetworkError("offline"); }, "Network Error", "offline"},
        {[] { throw OcrProcessingError("bad image"); }, "OCR Service Error", "bad image"},
        {[] { throw OcrError("plain"); }, "Error",
         "An unexpected error occurred during OCR. Please check the logs for details."},
        {[] { throw std::runtime_error("boom"); }, "Error",
         "An unexpected error occurred during OCR. Please check the logs for details."},
    };
    // The options are kept by default, so this one answer serves all five rounds.
    answers.push_back(options());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        engine.on_recognize = [&, i](const OcrRequest&) -> std::string {
            cases[i].raise();
            return {};
        };
        flow->scan_current_page();
        // Failed pages are not cached, so each round starts a new recognition and its index in
        // pending equals i.
        finish(i);
        EXPECT_EQ(view.calls_to("notify_user").back(),
                  "notify_user(" + cases[i].title + ", " + cases[i].message + ")");
        EXPECT_EQ(view.message_icons.back(), View::MessageIcon::Error);
        EXPECT_TRUE(faults.back());
        EXPECT_EQ(cached(0), U"-");
    }
}

TEST_F(PageFlow, NoLanguageMeansNoDialog) {
    engine.languages.clear();
    flow->scan_current_page();
    EXPECT_EQ(dialogs, 0);
    // Searching backwards from position 0 matches only at the start, so this checks the title and
    // leaves the message text open.
    EXPECT_EQ(view.calls_to("notify_user").at(0).rfind("notify_user(No Languages for OCR, ", 0),
              0u);
    EXPECT_TRUE(said.contains("Canceled"));
}

TEST_F(PageFlow, AutomaticOcrAsksOnceScansAtPageTurnsAndStopsAtUnload) {
    // Cancelled set-up: the item goes back off.
    EXPECT_FALSE(flow->set_automatic_ocr(true));
    EXPECT_TRUE(said.contains("Automatic OCR setup canceled."));
    // The set-up dialog is told to save the options, as later page turns need them without asking.
    EXPECT_TRUE(last_force_save);

    answers.push_back(options("en", false));  // force_save keeps it anyway
    view.content = U"text already there";
    EXPECT_TRUE(flow->set_automatic_ocr(true));
    EXPECT_TRUE(said.contains("Automatic OCR is enabled"));
    EXPECT_TRUE(flow->stored_options.has_value());
    EXPECT_TRUE(pending.empty());  // the page has text: wait for the next page
    EXPECT_FALSE(flow->should_auto_navigate_to_next_page());

    page = 1;
    // The view still holds the earlier text, yet the page turn starts a recognition; the check for
    // existing text applied when the mode was switched on.
    flow->on_page_changed();
    ASSERT_EQ(pending.size(), 1u);
    finish(0);
    EXPECT_EQ(view.content, U"page 2");

    // Unloading clears the mode, the stored options and the cached pages together, so nothing
    // carries over to the next document.
    flow->on_unloaded();
    EXPECT_FALSE(flow->automatic_ocr());
    EXPECT_FALSE(flow->stored_options.has_value());
    EXPECT_EQ(cached(1), U"-");
    EXPECT_TRUE(flow->should_auto_navigate_to_next_page());
    // With the mode off, a page turn starts nothing and the count stays at 1.
    flow->on_page_changed();
    EXPECT_EQ(pending.size(), 1u);
}

TEST(PageCacheEviction, TheLeastRecentlyUsedPageGoes) {
    PageCache cache;
    // This fills the cache exactly, with pages 0 to 499 and page 0 the oldest until it is read
    // below.
    for (std::size_t i = 0; i < PAGE_CACHE_SIZE; ++i) cache.put(i, U"t");
    EXPECT_TRUE(cache.get(0).has_value());  // page 0 is now the most recent
    cache.put(PAGE_CACHE_SIZE, U"new");     // the 501st page
    EXPECT_EQ(cache.size(), PAGE_CACHE_SIZE);
    EXPECT_TRUE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    // Page 1 went with the previous insertion, so page 2 is now the oldest and goes next.
    cache.put(PAGE_CACHE_SIZE + 1, U"newer");
    EXPECT_FALSE(cache.contains(2));
    // Page 5 is still present, so storing it again replaces the text without evicting another
    // page.
    cache.put(5, U"replaced");
    EXPECT_EQ(cache.get(5), U"replaced");
    EXPECT_EQ(cache.size(), PAGE_CACHE_SIZE);
}

}  // namespace
}  // namespace lexivore::testing
