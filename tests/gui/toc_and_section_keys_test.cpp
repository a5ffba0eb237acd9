// The table of contents, the section keys and link activation through the real window and real
// key presses: each moves the reading to the right place and leaves the focus in the text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/dataview.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/database.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/pdf_builder.h"
#include "support/test_env.h"
#include "unit/documents/epub_fixtures.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;
using gui::book_viewer::BookViewerWindow;

// Three headed parts; the first links to the third.
const char* const kGuide =
    "<html><head><title>Guide</title></head><body>"
    "<h1>Alpha</h1><p>Alpha opens. See <a href=\"#gamma\">the third part</a> later.</p>"
    "<h1>Beta</h1><p>Beta is in the middle.</p>"
    "<h1 id=\"gamma\">Gamma</h1><p>Gamma closes.</p>"
    "</body></html>";

class ReadingWindow : public ::testing::Test {
  protected:
    void open(const std::string& name, const std::string& bytes) {
        const auto dir = use_fresh_settings_and_database("toc-keys");
        auto uri = document::DocumentUri::from_filename(write_file(dir / name, bytes).string());
        uri.view_args.save_last_position = false;
        uri.view_args.add_to_recents = false;
        // The window as start-up leaves it, with its menus and their keys.
        window = new BookViewerWindow(nullptr, "Lexivore");
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        window->finalize_gui_creation(*services);
        // Shown first, as at start-up: the tree is built on screen.
        window->Show();
        ASSERT_TRUE(pump_until([&] { return window->tocTreeCtrl->IsShownOnScreen(); }));
        window->load_document(document::create_document(uri));
        ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
        ASSERT_TRUE(show_and_focus(window, window->contentTextCtrl));
        pump_events(300ms);  // whatever the opening queued has run
    }
    void TearDown() override {
        // The window goes before its services, as at the program's end.
        if (window != nullptr) window->Destroy();
        pump_events();
        services.reset();
        config::set_conf(nullptr);
    }

    std::string active_title() {
        const auto& section = window->reader()->active_section();
        return section ? section->title : "(none)";
    }
    std::size_t caret() { return window->get_insertion_point(); }
    std::size_t text_position(const std::string& text) const {
        const auto at = window->contentTextCtrl->GetValue().ToStdString().find(text);
        EXPECT_NE(at, std::string::npos) << text;
        return at - 1;  // the content view leads with a newline
    }
    bool focus_in_text() const { return wxWindow::FindFocus() == window->contentTextCtrl; }
    std::string tree_entry() const {
        const wxDataViewItem item = window->tocTreeCtrl->GetCurrentItem();
        return item.IsOk() ? window->tocTreeCtrl->GetItemText(item).ToStdString() : "(none)";
    }
    void close() {
        TearDown();
        window = nullptr;
    }

    BookViewerWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    wxUIActionSimulator sim;
};

using TocTreeFlow = ReadingWindow;

TEST_F(TocTreeFlow, CtrlTFocusesTheTreeAndActivatingAnEntryReadsItsSection) {
    open("guide.html", kGuide);
    auto* tree = window->tocTreeCtrl;
    ASSERT_TRUE(tree->IsEnabled());
    const auto entry = [&] { return tree->GetItemText(tree->GetCurrentItem()); };

    sim.Char('t', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == tree; }))
        << "Ctrl+T left the focus";
    ASSERT_TRUE(pump_until([&] { return tree->GetCurrentItem().IsOk(); }))
        << "the tree shows no section";

    // Down through the entries to the last part, then Return on it.
    for (int presses = 0; presses < 5 && entry() != "Gamma"; ++presses) {
        const wxDataViewItem before = tree->GetCurrentItem();
        sim.Char(WXK_DOWN);
        pump_until([&] { return tree->GetCurrentItem() != before; }, 1s);
    }
    ASSERT_EQ(entry(), "Gamma");
    EXPECT_EQ(active_title(), "Alpha") << "moving in the tree moved the reading";
    sim.Char(WXK_RETURN);

    ASSERT_TRUE(pump_until([&] { return focus_in_text(); })) << "the focus stayed in the tree";
    EXPECT_EQ(active_title(), "Gamma");
    EXPECT_EQ(caret(), text_position("Gamma\nGamma closes."))
        << "the caret is not at the section's heading";

    // Back in the tree, the entry of the section being read is the current one.
    sim.Char('t', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == tree; }));
    pump_events(200ms);
    EXPECT_EQ(entry(), "Gamma");
    EXPECT_EQ(active_title(), "Gamma") << "focusing the tree moved the reading";
}

// What the tree holds as its current entry is what a screen reader says on entering it: the
// section being read, from the moment the document opens.
TEST_F(TocTreeFlow, TheTreeEntryFollowsTheSectionAtTheCaret) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    epub::Book book;
    book.chapters = {
        {"c1", "one.xhtml", "", epub::xhtml("First", "<h1>First</h1><p>The first part.</p>")},
        {"c2", "two.xhtml", "", epub::xhtml("Second", "<h1>Second</h1><p>The second part.</p>")}};
    book.toc = {{"First", "one.xhtml", {}}, {"Second", "two.xhtml", {}}};
    const auto made = use_fresh_settings_and_database("toc-book") / "made.epub";
    const std::vector<Case> cases = {
        {"parts.epub", read_file(epub::make_epub(made, book))},
        {"parts.html",
         "<html><head><title>Parts</title></head><body>"
         "<h1>First</h1><p>The first part.</p><h1>Second</h1><p>The second "
         "part.</p></body></html>"},
        // Its first heading is the title, so the root itself is "First".
        {"parts.md", "# First\n\nThe first part.\n\n# Second\n\nThe second part.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.name, c.bytes);
        auto* tree = window->tocTreeCtrl;
        EXPECT_EQ(tree_entry(), "First") << "just after opening";
        EXPECT_EQ(tree->GetSelection(), tree->GetCurrentItem());

        window->set_insertion_point(text_position("The second part.") + 4);
        EXPECT_TRUE(pump_until([&] { return tree_entry() == "Second"; }, 2s))
            << "after the caret moved into the second part: " << tree_entry();
        EXPECT_EQ(tree->GetSelection(), tree->GetCurrentItem());

        // Down on the last line puts the caret after the page text, still in its last section.
        window->contentTextCtrl->SetInsertionPointEnd();
        pump_events(100ms);
        EXPECT_EQ(tree_entry(), "Second") << "with the caret after the last line";

        sim.Char('t', wxMOD_CONTROL);
        ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == tree; }));
        pump_events(200ms);
        EXPECT_EQ(tree_entry(), "Second") << "on entering the tree";
        EXPECT_EQ(active_title(), "Second");
        close();
    }
}

using LinkKeys = ReadingWindow;

TEST_F(LinkKeys, CtrlReturnFollowsTheLinkAtTheCaretAndCtrlShiftReturnComesBack) {
    open("guide.html", kGuide);
    const std::size_t link = text_position("third part");
    window->set_insertion_point(link);
    pump_events(100ms);

    sim.Char(WXK_RETURN, wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return caret() != link; })) << "Ctrl+Return on a link did nothing";
    EXPECT_EQ(caret(), text_position("Gamma\nGamma closes."));
    EXPECT_TRUE(focus_in_text());

    sim.Char(WXK_RETURN, wxMOD_CONTROL | wxMOD_SHIFT);
    ASSERT_TRUE(pump_until([&] { return caret() != text_position("Gamma\nGamma closes."); }));
    EXPECT_EQ(caret(), text_position("the third part")) << "back lands at the link's start";

    // Nothing left to go back to, and no link at this caret: both keys leave the place.
    const std::size_t plain = text_position("in the middle");
    window->set_insertion_point(plain);
    pump_events(100ms);
    sim.Char(WXK_RETURN, wxMOD_CONTROL | wxMOD_SHIFT);
    sim.Char(WXK_RETURN, wxMOD_CONTROL);
    pump_events(300ms);
    EXPECT_EQ(caret(), plain);
    EXPECT_TRUE(focus_in_text());
}

// Two chapters of several pages each: the section keys go to a chapter's edges and across.
std::string chapters_pdf() {
    PdfSpec spec;
    for (int page = 0; page < 5; ++page)
        spec.pages.push_back(pdf_lines({"Page " + std::to_string(page + 1) + "."}));
    spec.outline = {{"Chapter 1", 0}, {"Chapter 2", 3}};
    return make_pdf(spec);
}

struct SectionKey {
    int key;
    long long page;
    const char* section;
};

using SectionKeys = ReadingWindow;

TEST_F(SectionKeys, AltWithHomeEndPageUpAndPageDownMoveBySection) {
    open("chapters.pdf", chapters_pdf());
    ASSERT_EQ(window->reader()->current_page(), 0);
    ASSERT_EQ(active_title(), "Chapter 1");
    const std::vector<SectionKey> steps = {
        {WXK_END, 2, "Chapter 1"},    {WXK_HOME, 0, "Chapter 1"}, {WXK_PAGEDOWN, 3, "Chapter 2"},
        {WXK_END, 4, "Chapter 2"},    {WXK_HOME, 3, "Chapter 2"}, {WXK_PAGEDOWN, 3, "Chapter 2"},
        {WXK_PAGEUP, 0, "Chapter 1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << "key " << step.key << " to page " << step.page);
        const long long from = window->reader()->current_page();
        sim.Char(step.key, wxMOD_ALT);
        if (step.page != from) {
            ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() != from; }));
        }
        pump_events(200ms);
        EXPECT_EQ(window->reader()->current_page(), step.page);
        EXPECT_EQ(active_title(), step.section);
        EXPECT_TRUE(focus_in_text());
    }
}

}  // namespace
}  // namespace lexivore::testing
