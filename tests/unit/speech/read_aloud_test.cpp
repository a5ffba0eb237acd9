/*
 * Runs a ReadAloudController on a scripted engine and an in-memory document, then checks which
 * bookmarks were spoken, which page it ended on and what it did to the view. Callbacks the
 * controller posts land in a queue, so a test decides when they run: speech is started, play_next
 * plays an utterance, and drain handles what that posted. The spoken SSML is read back from a log
 * and its bookmarks are turned into short codes that can be compared in order. Script and log are
 * looked up by engine name and outlive a single test, so the fixture empties the log before each
 * one.
 */
#include <gtest/gtest.h>

#include <regex>

#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/speechdriver/read_aloud.h"
#include "lexivore/utils/text.h"
#include "support/fake_view.h"
#include "support/test_env.h"

namespace lexivore::speechdriver {
namespace {

namespace fs = std::filesystem;
using document::Section;

// Pages of text; page i belongs to sections[i] (children of one root).
struct FakeDocument : ReadAloudDocument {
    // Parallel to page_sections: the same index is used in both, so they must have equal length.
    std::vector<std::u32string> pages;
    std::vector<std::shared_ptr<Section>> page_sections;
    std::size_t index = 0;
    bool single = false;
    std::function<void()> on_page_change;
    // go_to_next writes through this pointer, so it has to be set before the first page turn.
    testing::FakeView* view = nullptr;

    bool has_document() override { return true; }
    std::size_t page_index() override { return index; }
    std::size_t page_count() override { return pages.size(); }
    bool is_single_page() override { return single; }
    std::string language() override { return "en"; }
    std::shared_ptr<Section> page_section() override { return page_sections.at(index); }
    // Sections are compared by pointer. With pages in One, One, Two this is true for pages 0 and 2
    // and false for page 1, while page_is_last_of_section gives false, true, true.
    bool page_is_first_of_section() override {
        return index == 0 || page_sections[index - 1] != page_sections[index];
    }
    bool page_is_last_of_section() override {
        return index + 1 == pages.size() || page_sections[index + 1] != page_sections[index];
    }
    // The position is ignored, since a whole page belongs to one section here.
    std::shared_ptr<Section> section_at(std::size_t) override { return page_sections.at(index); }
    // On the last page this returns false and changes nothing. Otherwise index, content and caret
    // are updated before the callback, because the callback makes the controller start on the new
    // page and must find it in place.
    bool go_to_next() override {
        if (index + 1 >= pages.size()) return false;
        ++index;
        view->content = pages[index];
        view->caret = 0;
        if (on_page_change) on_page_change();
        return true;
    }
};

struct ReadAloudTest : ::testing::Test {
    fs::path dir = testing::make_temp_dir("read");
    // Built from dir, and needed by manager below, so the declaration order of these three members
    // matters.
    std::shared_ptr<config::ConfigProvider> conf = [this] {
        auto spec = config::base_spec();
        spec.merge(tts_config_spec());
        return std::make_shared<config::ConfigProvider>(dir / "lexivore.ini",
                                                        config::ConfigAccess::ReadWrite, spec);
    }();
    TTSConfigManager manager{conf, dir / "voice_profiles"};
    testing::FakeView view;
    FakeDocument doc;
    std::deque<std::function<void()>> posted;
    // With auto_play off, an utterance stays queued until a test calls play_next.
    const EngineClass* fake_class = [] {
        auto& script = fake_engine_script("read-aloud");
        script.auto_play = false;
        return fake_engine_class("read-aloud");
    }();
    // Declared after the view, document, manager and queue it works with, so it is destroyed
    // before them.
    std::unique_ptr<ReadAloudController> tts;

    void SetUp() override {
        // Chosen before the controller exists, so that its first engine is the fake one.
        conf->set("speech", "engine", std::string("read-aloud"));
        doc.view = &view;
        auto root = Section::create("Book");
        root->append(Section::create("One"));
        root->append(Section::create("Two"));
        doc.pages = {U"First page.\n\nIts second line.\n", U"Second page.\n", U"Third page.\n"};
        // Pages 0 and 1 share section One, and page 2 is alone in section Two.
        doc.page_sections = {(*root)[0], (*root)[0], (*root)[1]};
        // The pages hold just the child sections; this keeps their root alive for the whole test.
        keep_root = root;
        view.content = doc.pages[0];
        tts = std::make_unique<ReadAloudController>(
            view, doc, manager, *conf, std::vector{fake_class},
            [this](std::function<void()> fn) { posted.push_back(std::move(fn)); });
        // Stands in for the reader's page-change handling. The lambda uses tts when it is called,
        // so no page may be turned before the controller is created.
        doc.on_page_change = [this] { tts->_change_page_for_tts(); };
        take_fake_engine_log("read-aloud");
    }
    // The cast is unchecked: call this only while an engine exists and is the fake one, not the
    // dummy.
    FakeSpeechEngine& engine() { return *static_cast<FakeSpeechEngine*>(tts->engine()); }
    // Each function is taken off the queue before it runs, because it may post more; those are run
    // in the same loop.
    void drain() {
        while (!posted.empty()) {
            auto fn = std::move(posted.front());
            posted.pop_front();
            fn();
        }
    }
    // Speaks until nothing is left, as an engine would.
    void run() {
        // Handling an utterance's marks can queue the next utterance, so the posted work is
        // drained after each play_next. The loop ends once the engine is gone or has nothing left
        // to play.
        drain();
        while (tts->engine() && engine().play_next()) drain();
    }
    std::shared_ptr<Section> keep_root;
};

// The codes (and ranges) of the marks in the spoken SSML, in order.
std::vector<std::string> codes(const std::vector<std::string>& ssml) {
    std::vector<std::string> out;
    const std::regex mark("<mark name=\"([^\"]*)\"/>");
    for (const auto& s : ssml) {
        for (std::sregex_iterator it(s.begin(), s.end(), mark), end; it != end; ++it) {
            const auto b = decode_bookmark((*it)[1].str());
            std::string c = b.t;
            // A mark pb with the range 6 to 11 becomes "pb[6,11]"; a mark without a range keeps
            // its bare code.
            if (b.txr) c += fmt::format("[{},{}]", b.txr->first, b.txr->second);
            // Unset flags add nothing, so "gb" and "gb-" are different results: the first has no
            // flag, the second has one that is false.
            if (b.isf) c += *b.isf ? "+" : "-";
            if (b.isl) c += *b.isl ? "+" : "-";
            out.push_back(c);
        }
    }
    return out;
}

std::size_t count(const std::vector<std::string>& v, const std::string& x) {
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), x));
}

TEST(SpeechBookmarks, GoldenPayloads) {
    // Literal strings pin the encoding itself, which a mere round trip would not do. The pb
    // payload is also decoded, so both directions are held to the same form.
    EXPECT_EQ(encode_bookmark({.t = "ue"}), "gaF0onVl");
    EXPECT_EQ(encode_bookmark({.t = "pb", .txr = std::pair<std::size_t, std::size_t>(0, 42)}),
              "gqF0onBio3R4cpIAKg==");
    EXPECT_EQ(encode_bookmark({.t = "ge", .isl = false}), "gqF0omdlo2lzbMI=");
    EXPECT_EQ(decode_bookmark("gqF0onBio3R4cpIAKg=="),
              (SpeechBookmark{.t = "pb", .txr = std::pair<std::size_t, std::size_t>(0, 42)}));
    for (const char* bad : {"", "not base64!", "gaF0", "kQ=="})
        EXPECT_THROW(decode_bookmark(bad), ValueError) << bad;
}

TEST_F(ReadAloudTest, FromMidLineThenTheWholeBook) {
    // The first line spans offsets 0 to 11, so starting at 6 leaves the range [6,11]. The blank
    // line after it adds no paragraph, and the second line runs from 13 to 29.
    view.caret = 6;  // "page."
    tts->play_or_resume();
    ASSERT_TRUE(tts->is_engine_ready());
    const auto first = take_fake_engine_log("read-aloud");
    // One utterance is handed over at first; the following ones come as its marks are handled in
    // run.
    ASSERT_EQ(first.size(), 1u);
    // Starting in the middle of a page gives no page-opening or section-opening mark.
    EXPECT_EQ(codes(first), (std::vector<std::string>{"ub", "pb[6,11]", "pe[6,11]", "ue"}));
    run();
    const auto all = codes(take_fake_engine_log("read-aloud"));
    // Page 1's rest, then pages 2 and 3 from their start, each opened once.
    EXPECT_EQ(count(all, "pb[13,29]"), 1u);
    EXPECT_EQ(count(all, "gb-"), 1u);  // page 2: not the first of its section
    EXPECT_EQ(count(all, "gb+"), 1u);  // page 3 opens section "Two"
    EXPECT_EQ(count(all, "sb"), 1u);
    EXPECT_EQ(count(all, "ge+"), 2u);  // pages 2 and 3 end their sections
    EXPECT_EQ(doc.index, 2u);
    EXPECT_EQ(view.caret, 0u);
    EXPECT_TRUE(tts->highlighted_ranges().empty());  // the last ready cleared them
}

TEST_F(ReadAloudTest, ReadingModesAndAReceiverThatSaysNo) {
    struct Case {
        int mode;
        std::size_t last_page;
    };
    // Mode 2 stops after the starting page, mode 1 goes on to the end of section One at page 1,
    // and mode 0 reads through to page 2.
    for (const auto& c : {Case{2, 0}, Case{1, 1}, Case{0, 2}}) {
        conf->set("reading", "reading_mode", std::int64_t{c.mode});
        doc.index = 0;
        view.content = doc.pages[0];
        view.caret = 0;
        // speak_page is called directly, so an engine has to be ready; the check skips the setup
        // if the previous case left one.
        if (!tts->is_engine_ready()) tts->initialize_engine();
        tts->speak_page();
        run();
        EXPECT_EQ(doc.index, c.last_page) << "mode " << c.mode;
    }
    conf->set("reading", "reading_mode", std::int64_t{0});
    doc.index = 0;
    view.content = doc.pages[0];
    // One receiver answering false is enough to stay on page 0, although mode 0 read the same
    // pages to the end above.
    const auto no = signals::should_auto_navigate_to_next_page.connect([] { return false; });
    tts->speak_page();
    run();
    EXPECT_EQ(doc.index, 0u);
}

TEST_F(ReadAloudTest, StaleMarksAreDropped) {
    tts->play_or_resume();
    take_fake_engine_log("read-aloud");
    engine().play_next();  // its marks are posted, not yet handled
    // The callbacks are already in the test's queue and will still run, so the controller has to
    // recognise them as outdated when they do.
    tts->stop_speech(true);
    view.calls.clear();
    drain();
    EXPECT_EQ(view.count("set_insertion_point"), 0u);
    EXPECT_EQ(view.count("highlight_range"), 0u);
    EXPECT_EQ(engine().queued(), 0u);  // no "ue" chained a next utterance
    EXPECT_FALSE(tts->play_requested());

    // After a page turn by the user, marks of the old page change nothing either.
    tts->play_or_resume();
    engine().play_next();
    doc.go_to_next();  // the reader's page change: the new page starts
    // Counted after the page turn, which may itself queue speech; what matters is that the old
    // marks add nothing to it.
    const auto queued = engine().queued();
    view.calls.clear();
    drain();
    EXPECT_EQ(view.count("highlight_range"), 0u);
    EXPECT_EQ(engine().queued(), queued);
}

TEST_F(ReadAloudTest, PagesOfBlankLinesAndBadBookmarks) {
    conf->set("reading", "reading_mode", std::int64_t{2});
    view.content = U"\n   \n\n";
    // Both copies are set, because the fake document copies a page into the view just when a page
    // is turned.
    doc.pages[0] = view.content;
    tts->play_or_resume();
    run();
    auto spoken = codes(take_fake_engine_log("read-aloud"));
    EXPECT_EQ(std::count_if(spoken.begin(), spoken.end(),
                            [](const auto& c) { return c.starts_with("pb"); }),
              0);
    // The page is still opened with its mark even though it has no paragraph to speak.
    EXPECT_EQ(count(spoken, "gb+"), 1u);

    // Text with markup-like and control characters reaches the engine as safe text.
    view.content = U"a [[b]] <c> & \f d\u0001\n";
    tts->speak_page(0);
    run();
    const auto ssml = take_fake_engine_log("read-aloud");
    bool found = false;
    // Angle brackets and the ampersand must arrive as entities, while the doubled square brackets
    // pass unchanged. The text may be in any of the logged utterances, so all are searched.
    for (const auto& s : ssml)
        found = found || s.find("a [[b]] &lt;c&gt; &amp;") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(ReadAloudTest, AnEngineThatFailsFallsBackForThisRunOnly) {
    // One name is unknown and the other is the dummy, which cannot be chosen by name; both end at
    // the listed engine.
    for (const std::string name : {"garbage", "dummy"}) {
        conf->set("speech", "engine", name);
        tts->close();
        tts->initialize_engine();
        ASSERT_TRUE(tts->is_engine_ready());
        EXPECT_EQ(tts->engine()->name(), "read-aloud");
        EXPECT_EQ(conf->get<std::string>("speech", "engine"), name);  // nothing persisted
        // The notice to the user is posted, so it reaches the view during drain. Calls are not
        // cleared between rounds, hence a count of 1 and then 2.
        drain();
        EXPECT_EQ(view.count("notify_user"), name == "garbage" ? 1u : 2u);
    }
    // No engine at all: the dummy is the last resort, and it is never stored.
    fake_engine_script("read-aloud").available = false;
    tts->close();
    tts->initialize_engine();
    EXPECT_EQ(tts->engine()->name(), "dummy");
    // The script is shared by name and survives this test, and the fixture resets just auto_play,
    // so availability must be restored here.
    fake_engine_script("read-aloud").available = true;
}

}  // namespace
}  // namespace lexivore::speechdriver
