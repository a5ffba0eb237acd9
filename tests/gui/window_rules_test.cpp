// The main window's rules that need a real display: the edge keys and continuous reading, the
// zoom across pages, text styles, the media keys, the OpenDyslexic face and keep-awake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <wx/fontenum.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/opendyslexic.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/media_controls.h"
#include "lexivore/service/service_handler.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/reader_fakes.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;
using structured_text::Style;

// A configuration of the test's own for as long as it lives.
class ScopedConfig {
public:
    // Keeps its settings file in a temporary directory and installs the provider for the whole
    // process, so windows must be created after it.
    ScopedConfig() : provider_(std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini")) {
        config::set_conf(provider_);
    }
    // Clears the process-wide provider, so a window that still reads settings has to be gone by
    // then.
    ~ScopedConfig() { config::set_conf(nullptr); }
    config::ConfigProvider* operator->() const { return provider_.get(); }

private:
    std::shared_ptr<config::ConfigProvider> provider_;
};

// The window is loaded but not shown; tests that send real keys call show_and_focus on it first.
// It belongs to wxWidgets, so it is ended with Destroy and not with delete.
BookViewerWindow* open_book(FakeBookContent content) {
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->load_document(make_book(std::move(content), unsaved_uri()));
    return window;
}

// Puts a line above each page's own text, so page index 1 reads "line one\npage 1" and its first
// and last lines differ.
FakeBookContent two_line_pages(std::size_t pages) {
    FakeBookContent content = paged_content(pages);
    for (auto& page : content.pages) page.text = U"line one\n" + page.text;
    return content;
}

// Takes a position in the control, which counts the leading newline: 1 is the first character of
// the page. Gives -1 when the style there has no valid font.
int point_size_at(BookViewerWindow* window, long control_position) {
    wxTextAttr style;
    window->contentTextCtrl->GetStyle(control_position, style);
    return style.GetFont().IsOk() ? style.GetFont().GetPointSize() : -1;
}

TEST(WindowRules, UpOrDownPressedTwiceAtThePageEdgeTurnsThePageWithinTheTimeout) {
    ScopedConfig conf;
    // Continuous reading is off so that a page turn can come from the double press alone.
    conf->set("general", "use_continuous_reading", false);
    struct Case {
        long long start_page;
        int key;
        // Time between the two presses: 100 ms falls within the timeout, 850 ms beyond it.
        std::chrono::milliseconds gap;
        long long page_after;
    };
    const Case cases[] = {
        {0, WXK_DOWN, 100ms, 1},
        {0, WXK_DOWN, 850ms, 0},
        {1, WXK_UP, 100ms, 0},
        {0, WXK_UP, 100ms, 0},  // no page before the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " gap " << c.gap.count() << " from page "
                                          << c.start_page);
        auto* window = open_book(two_line_pages(3));
        window->reader()->go_to_page(c.start_page);
        ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
        // Starts on the edge line itself, the last one for Down and the first for Up, so that the
        // first press already counts as one at the edge.
        window->set_insertion_point(c.key == WXK_DOWN ? window->get_containing_line(window->get_last_position()).first
                                                      : 0);
        wxUIActionSimulator sim;
        sim.Char(c.key);
        pump_events(c.gap);

        sim.Char(c.key);
        // A turn can be waited for, but its absence can't, so the other cases allow 300 ms and
        // then check that the page is the same.
        if (c.page_after != c.start_page) {
            ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == c.page_after; }))
                << window->reader()->current_page();
            if (c.key == WXK_UP) {
                EXPECT_EQ(window->get_insertion_point(), window->get_last_position()) << "caret at the page's end";
            }
        } else {
            pump_events(300ms);
            EXPECT_EQ(window->reader()->current_page(), c.start_page);
        }
        // A new window for each case keeps a press from one case from pairing with a press in the
        // next.
        window->Destroy();
        pump_events();
    }
}

TEST(WindowRules, ContinuousReadingTurnsAtMostOnePagePerThreeQuartersOfASecond) {
    // The setting isn't touched at first, so the opening part also relies on continuous reading
    // being on by default.
    ScopedConfig conf;
    auto* window = open_book(two_line_pages(4));
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    wxUIActionSimulator sim;
    // Going to the start first makes Ctrl+End a real move to the end, even if the caret was
    // already there.
    const auto to_end = [&] {
        sim.Char(WXK_HOME, wxMOD_CONTROL);
        pump_events(50ms);
        sim.Char(WXK_END, wxMOD_CONTROL);
    };
    to_end();
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 1; }));
    to_end();  // at the end again at once: no second turn
    pump_events(300ms);
    EXPECT_EQ(window->reader()->current_page(), 1);
    // With the 300 ms above this makes 800 ms since the refused attempt, past the 750 ms limit, so
    // the next arrival at the end may turn the page.
    pump_events(500ms);
    to_end();
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 2; }));

    // Changed while the window is open, so the new value must take effect without reopening the
    // book.
    conf->set("general", "use_continuous_reading", false);
    // Outlasts the limit again; otherwise the page could stay at 2 because of the limit and not
    // because of the setting.
    pump_events(800ms);
    to_end();
    pump_events(300ms);
    EXPECT_EQ(window->reader()->current_page(), 2);
}

TEST(WindowRules, AZoomedSizeSurvivesPageTurnsAndIsResetByClosing) {
    ScopedConfig conf;
    auto* window = open_book(two_line_pages(3));
    const int configured = point_size_at(window, 1);
    ASSERT_EQ(configured, 12);
    // Zooms in by one step; the exact new size doesn't matter, just that it exceeds the configured
    // 12.
    window->onTextCtrlZoom(1, false);
    const int zoomed = point_size_at(window, 1);
    EXPECT_GT(zoomed, configured);
    window->reader()->go_to_next();
    EXPECT_EQ(window->contentTextCtrl->GetValue(), "\nline one\npage 1\n");
    EXPECT_EQ(point_size_at(window, 1), zoomed);
    // The value checked above has 17 characters, so this is position 16, the closing newline: the
    // zoom must cover the text to its very end.
    EXPECT_EQ(point_size_at(window, window->contentTextCtrl->GetLastPosition() - 1), zoomed);
    window->unloadCurrentEbook();
    // Fresh text put in after the unload shows which size new content gets, without opening
    // another book.
    window->set_content(U"after");
    EXPECT_EQ(point_size_at(window, 1), configured);
}

// A book whose pages carry text styles; the capability is the format's.
class StyledBook : public FakeBook {
public:
    StyledBook(bool capable, FakeBookContent content, StyleInfo styles)
        : FakeBook(unsaved_uri(), std::move(content)), capable_(capable), styles_(std::move(styles)) {}
    // The styled variant is the plain fake format plus TEXT_STYLE. It is static because a
    // reference to it is returned and must stay valid after the call.
    const FormatInfo& info() const override {
        static const FormatInfo styled = [] {
            FormatInfo i = fake_book_info();
            i.capabilities |= DocumentCapability::TEXT_STYLE;
            return i;
        }();
        return capable_ ? styled : fake_book_info();
    }
    // Pages keep a reference to this book, so they must not outlive it. An index past the last
    // page throws PaginationError.
    std::shared_ptr<BasePage> get_page(std::size_t index) override {
        class Page : public FakeBookPageObject {
        public:
            Page(StyledBook& book, std::size_t index) : FakeBookPageObject(book, index), book_(book) {}
            // Gives the same ranges for each page, which fits because the test puts the same text
            // on both. A class local to a member function may read the book's private styles.
            StyleInfo get_style_info() override { return book_.styles_; }

        private:
            StyledBook& book_;
        };
        if (index >= content_.pages.size()) throw PaginationError("out of range");
        return std::make_shared<Page>(*this, index);
    }

private:
    bool capable_;
    StyleInfo styles_;
};

TEST(WindowRules, PagesShowTheirTextStylesWhenTheSettingAndTheFormatAllowIt) {
    struct Case {
        bool setting;
        bool capable;
        bool styled;
    };
    // Styles need both switches, so turning off either one alone must leave the text plain.
    for (const auto& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " capable " << c.capable);
        ScopedConfig conf;
        conf->set("appearance", "apply_text_styles", c.setting);
        FakeBookContent content = paged_content(2);
        // Offsets in this text are bold 0 to 4, code 5 to 9 and plain from 10, with the end of a
        // range excluded.
        content.pages[0].text = content.pages[1].text = U"bold code plain";
        auto book = std::make_shared<StyledBook>(
            c.capable, std::move(content), StyleInfo{{Style::BOLD, {{0, 4}}}, {Style::MONOSPACED, {{5, 9}}}});
        book->read();
        auto* window = new BookViewerWindow(nullptr, "Lexivore");
        window->load_document(book);
        // Zoomed before the page turn, so that a style which brought back the configured size
        // would show up in the size checks below.
        window->onTextCtrlZoom(1, false);
        const int zoomed = point_size_at(window, 1);
        window->reader()->go_to_next();  // every page change paints its page's styles

        wxTextAttr bold, code, plain;
        // Control positions are one more than text offsets: 1 is the b of bold, 6 the c of code
        // and 12 the l of plain.
        ASSERT_TRUE(window->contentTextCtrl->GetStyle(1, bold));
        ASSERT_TRUE(window->contentTextCtrl->GetStyle(6, code));
        ASSERT_TRUE(window->contentTextCtrl->GetStyle(12, plain));
        // Compared with the flag instead of just expecting true, so the unstyled cases also prove
        // that the bold is absent.
        EXPECT_EQ(bold.GetFont().GetWeight() == wxFONTWEIGHT_BOLD, c.styled);
        EXPECT_EQ(code.GetFont().GetFamily() == wxFONTFAMILY_TELETYPE, c.styled) << code.GetFont().GetFaceName();
        EXPECT_EQ(code.GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
        EXPECT_NE(plain.GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_NE(plain.GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
        // A style changes what it names and keeps the face's size.
        EXPECT_EQ(bold.GetFont().GetPointSize(), zoomed);
        EXPECT_EQ(code.GetFont().GetPointSize(), zoomed);
        window->Destroy();
        pump_events();
    }
}

// The speech service as the media keys see it.
struct MediaCalls {
    std::vector<std::string> calls;
};
// The service factory receives just a view and a reader, so the fake finds its recorder through
// this pointer. It must be set before a key can reach the fake.
MediaCalls* media_calls = nullptr;

// Is both a service and a set of media controls, so the window can find it by name and drive it
// through the second interface.
class FakeSpeech : public service::LexivoreService, public service::MediaControls {
public:
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return "text_to_speech"; }
    void pause_or_resume() override { media_calls->calls.push_back("pause_or_resume"); }
    void fastforward() override { media_calls->calls.push_back("fastforward"); }
    void rewind() override { media_calls->calls.push_back("rewind"); }
};

// Hands the event straight to the window's handler, so the window needs neither focus nor a place
// on screen. A new event starts out not skipped, so true means that a handler passed the key on.
bool char_hook_goes_on(wxWindow* window, int key_code) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = key_code;
    key.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(key);
    return key.GetSkipped();
}

TEST(WindowRules, MediaKeysDriveTheSpeechServiceUnlessGlobalKeysAreOn) {
    struct Case {
        bool global;
        bool with_speech;
        int key;
        bool goes_on;
        std::vector<std::string> calls;
        // An empty string means that no message about a media key may appear at all.
        std::string log;
    };
    const Case cases[] = {
        {false, true, WXK_MEDIA_PLAY_PAUSE, false, {"pause_or_resume"}, "Local media key handled: 'play_pause'."},
        {false, true, WXK_MEDIA_NEXT_TRACK, false, {"fastforward"}, "Local media key handled: 'next'."},
        {false, true, WXK_MEDIA_PREV_TRACK, false, {"rewind"}, "Local media key handled: 'prev'."},
        {false, false, WXK_MEDIA_PLAY_PAUSE, false, {}, ""},  // consumed, nothing to drive
        {false, true, 'a', true, {}, ""},
        {true, true, WXK_MEDIA_PLAY_PAUSE, true, {}, "Local media key 'play_pause' ignored; global mode is active."},
        {true, true, 'a', true, {}, ""},
    };
    // The expected messages are read back from the log, so the level is lowered before the first
    // case.
    set_log_level(spdlog::level::debug);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "global " << c.global << " speech " << c.with_speech << " key " << c.key);
        ScopedConfig conf;
        conf->set("reading", "enable_global_media_keys", c.global);
        MediaCalls calls;
        media_calls = &calls;
        auto* window = new BookViewerWindow(nullptr, "Lexivore");
        // Lives on the stack, so the window must be destroyed and the events pumped before the end
        // of the loop body.
        service::ServiceHandler services(window, window->reader());
        if (c.with_speech) services.register_service(service::ServiceClass{
                "text_to_speech", [] { return true; },
                [](service::View* view, EBookReader* reader) -> std::unique_ptr<service::LexivoreService> {
                    return std::make_unique<FakeSpeech>(view, reader);
                }});
        window->finalize_gui_creation(services);
        // Capturing starts after the set-up, so the text holds what the key press caused and not
        // what building the window logged.
        LogCapture log("gui.book_viewer");
        EXPECT_EQ(char_hook_goes_on(window, c.key), c.goes_on);
        EXPECT_EQ(calls.calls, c.calls);
        if (c.log.empty()) {
            EXPECT_FALSE(log.contains("media key")) << log.text();
        } else {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        // Cleared before the recorder it points to goes out of scope.
        media_calls = nullptr;
        window->Destroy();
        pump_events();
    }
}

TEST(WindowRules, TheOpenDyslexicSettingShowsTheSystemsFace) {
    // The system's copy (fonts-opendyslexic) is used as it is; no bundled file is needed.
    ASSERT_TRUE(wxFontEnumerator::IsValidFacename(gui::book_viewer::OPENDYSLEXIC_FACE))
        << "fonts-opendyslexic is not installed";
    // The path names a file that doesn't exist, so success has to come from the installed face.
    EXPECT_TRUE(gui::book_viewer::ensure_opendyslexic_font(make_temp_dir("fonts") / "none.otf"));

    ScopedConfig conf;
    conf->set("appearance", "font_facename", std::string("DejaVu Sans"));
    auto* window = new BookViewerWindow(nullptr, "Lexivore");
    window->set_content(U"text");
    // On first, then off: the second round shows that the configured face comes back.
    for (const bool dyslexic : {true, false}) {
        conf->set("appearance", "use_opendyslexic_font", dyslexic);
        // Changing the setting alone isn't relied on; this call applies the font to the text
        // already shown.
        window->set_content_view_font();
        wxTextAttr style;
        ASSERT_TRUE(window->contentTextCtrl->GetStyle(2, style));
        EXPECT_EQ(style.GetFont().GetFaceName(), dyslexic ? "OpenDyslexic" : "DejaVu Sans");
    }
}

// Counts SimulateUserActivity calls reaching a stand-in screen saver on the test's session bus.
class FakeScreenSaver {
public:
    // Returns false when there is no bus address, the connection fails or the name request gets no
    // reply. The caller must check it, since the count would otherwise just stay at zero.
    bool start() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr || *address == '\0') return false;
        // A connection of its own, not GLib's shared one, so closing it later can't cut off other
        // users of the bus in this process.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ == nullptr) return false;
        // Owning this name makes the bus deliver calls meant for the screen saver to this
        // connection.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.ScreenSaver", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        // No object is exported: the filter sees messages as they arrive, before dispatch. It
        // keeps the address of the counter, so this object must not move or go away while the
        // connection is open.
        g_dbus_connection_add_filter(connection_, &FakeScreenSaver::count, &calls_, nullptr);
        return true;
    }
    // Also runs after a failed start, when there may be no connection. Closing comes before the
    // release, so traffic ends while the counter still exists.
    ~FakeScreenSaver() {
        if (connection_ == nullptr) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    int calls() const { return calls_; }

private:
    // Counts incoming messages that match both member and interface. Returning the message
    // unchanged lets GDBus go on handling it; returning null would drop it.
    static GDBusMessage* count(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
        if (incoming && g_strcmp0(g_dbus_message_get_member(message), "SimulateUserActivity") == 0 &&
            g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.ScreenSaver") == 0) {
            ++*static_cast<std::atomic<int>*>(calls);
        }
        return message;
    }
    GDBusConnection* connection_ = nullptr;
    // Atomic because GDBus runs filters on its own worker thread while the test reads the count on
    // the GUI thread.
    std::atomic<int> calls_{0};
};

TEST(WindowRules, MovingTheCaretThroughADocumentKeepsTheSessionAwake) {
    FakeScreenSaver saver;
    // Claims the name before the window exists, so that no early call goes elsewhere.
    ASSERT_TRUE(saver.start()) << "no session bus (run under dbus-run-session)";
    ScopedConfig conf;
    auto* window = open_book(two_line_pages(2));
    ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
    // Calls queued by the opening and the focus come in first; idling adds none.
    pump_events(1s);
    const int before = saver.calls();
    // A second idle stretch with an unchanged count shows that later calls come from the caret and
    // not from a timer.
    pump_events(1s);
    EXPECT_EQ(saver.calls(), before);
    window->set_insertion_point(3);
    // Waits for any increase, not an exact number, as one move may cause more than one call. The
    // long limit allows for the trip over the bus.
    ASSERT_TRUE(pump_until([&] { return saver.calls() > before; }, 10s));
    const int after_one = saver.calls();
    // A different position from the first, so that this is a real move and must bring a call of
    // its own.
    window->set_insertion_point(5);
    EXPECT_TRUE(pump_until([&] { return saver.calls() > after_one; }, 10s));
}

}  // namespace
}  // namespace lexivore::testing
