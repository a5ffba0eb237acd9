// Every page key through the real window, on a PDF with empty pages, with continuous reading on
// and off: each page is reached in turn forward and back, and each turn is spoken.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/create_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/reader/reader.h"
#include "support/pdf_builder.h"
#include "support/recorded_announcements.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;

// A cover without text, two pages of text around two empty pages; one outline entry per page.
const std::vector<std::vector<std::string>> kPages = {
    {}, {"Second page opens.", "Its last line."}, {}, {}, {"Fifth page opens.", "The end."}};

enum class Gesture { Space, Return, PageKeys, ArrowsTwice, AltPageKeys };

struct PageKeyCase {
    Gesture gesture;
    bool continuous_reading;
};

std::string name_of(const ::testing::TestParamInfo<PageKeyCase>& info) {
    static const char* const names[] = {"SpaceAndBackspace", "ReturnAndBackspace", "PageDownAndPageUp",
                                        "DownOrUpTwice", "AltPageDownAndAltPageUp"};
    return std::string(names[static_cast<int>(info.param.gesture)]) +
           (info.param.continuous_reading ? "_ContinuousReading" : "_NoContinuousReading");
}

// The PDF open in a shown window, the caret in its text.
class PagesWindow {
protected:
    void open(bool continuous_reading) {
        const auto dir = make_temp_dir("page-keys");
        config::set_conf(std::make_shared<config::ConfigProvider>(dir / "lexivore.ini"));
        config::conf()->set("general", "use_continuous_reading", continuous_reading);
        PdfSpec spec;
        for (std::size_t i = 0; i < kPages.size(); ++i) {
            spec.pages.push_back(pdf_lines(kPages[i]));
            spec.outline.push_back({"Part " + std::to_string(i + 1), static_cast<int>(i)});
        }
        const auto path = write_file(dir / "pages.pdf", make_pdf(spec));
        auto uri = document::DocumentUri::from_filename(path.string());
        uri.view_args.save_last_position = false;
        uri.view_args.add_to_recents = false;
        window = new BookViewerWindow(nullptr, "Lexivore");
        window->load_document(document::create_document(uri));
        ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
        ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
        pump_events(300ms);  // whatever the opening queued has run
    }
    void close() {
        window->Destroy();
        pump_events();
        config::set_conf(nullptr);
    }

    long long page() const { return window->reader()->current_page(); }
    std::size_t caret() const { return window->get_insertion_point(); }
    std::size_t last() const { return window->get_last_position(); }

    BookViewerWindow* window = nullptr;
    wxUIActionSimulator sim;
};

class PageKeys : public ::testing::TestWithParam<PageKeyCase>, protected PagesWindow {
protected:
    void SetUp() override { open(GetParam().continuous_reading); }
    void TearDown() override { close(); }

    // Presses `key` until the page changes, at most `presses` times; answers the presses made.
    int press_until_turn(int key, int presses) {
        const long long from = page();
        int made = 0;
        while (made < presses && page() == from) {
            const std::size_t before = caret();
            sim.Char(key);
            ++made;
            pump_until([&] { return page() != from || caret() != before; }, 2s);
            pump_events(100ms);
        }
        return made;
    }

    // One turn forward or back with the case's keys; answers whether the keys are meant to turn
    // the page with these settings.
    bool turn(bool forward) {
        switch (GetParam().gesture) {
            case Gesture::Space: sim.Char(forward ? WXK_SPACE : WXK_BACK); return true;
            case Gesture::Return: sim.Char(forward ? WXK_RETURN : WXK_BACK); return true;
            case Gesture::AltPageKeys: sim.Char(forward ? WXK_PAGEDOWN : WXK_PAGEUP, wxMOD_ALT); return true;
            case Gesture::PageKeys: {
                // A press first reaches the page's edge; only continuous reading goes past it.
                const bool at_edge = caret() == (forward ? last() : 0);
                const int presses = press_until_turn(forward ? WXK_PAGEDOWN : WXK_PAGEUP, 3);
                if (!GetParam().continuous_reading) {
                    EXPECT_EQ(caret(), forward ? last() : 0);
                    return false;
                }
                EXPECT_EQ(presses, at_edge ? 1 : 2) << "the page's text was passed over";
                return true;
            }
            case Gesture::ArrowsTwice: {
                // At the edge line one press is not a turn, the second within the timeout is.
                const long long from = page();
                window->set_insertion_point(forward ? last() : 0);
                pump_events(100ms);
                EXPECT_EQ(page(), from) << "putting the caret at the edge turned the page";
                sim.Char(forward ? WXK_DOWN : WXK_UP);
                pump_events(200ms);
                EXPECT_EQ(page(), from) << "one press at the edge turned the page";
                sim.Char(forward ? WXK_DOWN : WXK_UP);
                return true;
            }
        }
        return false;
    }
};

TEST_P(PageKeys, ReachEveryPageForwardAndBackOneAtATime) {
    RecordedAnnouncements announcements;
    const long long count = static_cast<long long>(kPages.size());
    ASSERT_EQ(page(), 0);
    for (const bool forward : {true, false}) {
        const int step = forward ? 1 : -1;
        for (long long target = forward ? 1 : count - 2; target >= 0 && target < count; target += step) {
            SCOPED_TRACE(::testing::Message() << (forward ? "forward" : "back") << " to page " << target);
            announcements.clear();
            const long long from = page();
            if (!turn(forward)) {
                pump_events(300ms);
                EXPECT_EQ(page(), from) << "these keys move within the page only";
                return;
            }
            ASSERT_TRUE(pump_until([&] { return page() != from; })) << "no turn from page " << from;
            pump_events(300ms);  // a second turn would come now
            ASSERT_EQ(page(), target);
            EXPECT_EQ(wxWindow::FindFocus(), window->contentTextCtrl);
            const bool up_twice = !forward && GetParam().gesture == Gesture::ArrowsTwice;
            EXPECT_EQ(caret(), up_twice ? last() : 0) << "where the page's reading starts";
            if (forward && !kPages[target].empty()) {
                EXPECT_TRUE(announcements.contains(kPages[target].front()))
                    << ::testing::PrintToString(announcements.said());
            }
        }
        // At the document's edge the keys stay.
        const long long edge = page();
        announcements.clear();
        if (GetParam().gesture == Gesture::PageKeys) {
            press_until_turn(forward ? WXK_PAGEDOWN : WXK_PAGEUP, 2);
        } else {
            turn(forward);
        }
        pump_events(300ms);
        EXPECT_EQ(page(), edge);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageKeys,
    ::testing::Values(PageKeyCase{Gesture::Space, true}, PageKeyCase{Gesture::Space, false},
                      PageKeyCase{Gesture::Return, true}, PageKeyCase{Gesture::Return, false},
                      PageKeyCase{Gesture::PageKeys, true}, PageKeyCase{Gesture::PageKeys, false},
                      PageKeyCase{Gesture::ArrowsTwice, true}, PageKeyCase{Gesture::ArrowsTwice, false},
                      PageKeyCase{Gesture::AltPageKeys, true}, PageKeyCase{Gesture::AltPageKeys, false}),
    name_of);

class PageTurnSpeech : public ::testing::Test, protected PagesWindow {
protected:
    void SetUp() override { open(true); }
    void TearDown() override { close(); }
};

TEST_F(PageTurnSpeech, LeadsWithThePageNumberWhenTheSettingAsks) {
    config::conf()->set("reading", "speak_page_number", true);
    RecordedAnnouncements announcements;
    sim.Char(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return page() == 1 && !announcements.said().empty(); }));
    EXPECT_EQ(announcements.said(), std::vector<std::string>{"Page 2 of 5. Second page opens."});
    announcements.clear();
    sim.Char(WXK_SPACE);  // an empty page has its number alone
    ASSERT_TRUE(pump_until([&] { return page() == 2 && !announcements.said().empty(); }));
    EXPECT_EQ(announcements.said(), std::vector<std::string>{"Page 3 of 5"});
    announcements.clear();
    window->reader()->go_to_page(4);
    sim.Char(WXK_SPACE);  // no page after the last: nothing to say
    pump_events(300ms);
    EXPECT_TRUE(announcements.said().empty()) << announcements.said().front();
}

}  // namespace
}  // namespace lexivore::testing
