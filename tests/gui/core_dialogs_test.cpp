/*
 * Drives the book viewer's dialogs through its menu commands and checks the effect on the reader,
 * the caret, the stored settings and the speech output. Most tests load a small PDF or a fake
 * book, install an AnswerDialogs callback that fills in the expected dialog, send a command, then
 * pump events until the result appears. The fixture builds a fresh settings store, window and
 * services for each test and takes them down in reverse dependency order. Speech reaches a test
 * through one namespace-level pointer, so the recorder works only while a fixture has set it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/dcmemory.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/document_info.h"
#include "lexivore/gui/book_viewer/document_menu.h"
#include "lexivore/gui/book_viewer/element_list.h"
#include "lexivore/gui/book_viewer/go_to_page.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/rendered_page_view.h"
#include "lexivore/gui/book_viewer/search_dialogs.h"
#include "lexivore/gui/book_viewer/search_menu.h"
#include "lexivore/gui/components.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"
#include "support/pdf_builder.h"
#include "support/test_env.h"
#include "support/reader_fakes.h"

namespace lexivore::testing {
namespace {

using gui::book_viewer::BookRelatedMenuIds;
using gui::book_viewer::BookViewerWindow;
using gui::book_viewer::DocumentInfoDialog;
using gui::book_viewer::DocumentMenu;
using gui::book_viewer::ElementListDialog;
using gui::book_viewer::GoToPageDialog;
using gui::book_viewer::SearchBookDialog;
using gui::book_viewer::SearchMenu;
using gui::book_viewer::SearchResultsDialog;
using gui::book_viewer::ViewPageAsImageDialog;
using Ids = BookRelatedMenuIds;

// Points at the running test's list of messages. The output factory captures nothing, so this is
// how a RecordingOutput finds that list; while it is null, speech is dropped.
std::vector<std::string>* spoken = nullptr;
class RecordingOutput : public AnnouncementOutput {
    void speak(const std::string& message, bool) override {
        if (spoken != nullptr) spoken->push_back(message);
    }
    void braille(const std::string&) override {}
};

// Counts the bells instead of ringing them.
class TestWindow : public BookViewerWindow {
public:
    TestWindow() : BookViewerWindow(nullptr, "Lexivore") {}
    void notify_invalid_action() override { ++bells; }
    // With record_opens set, the address is only noted: nothing loads and the callback is not run.
    // The default argument is repeated because C++ takes defaults from the static type, and tests
    // call this through a TestWindow pointer.
    void open_uri(const document::DocumentUri& uri, std::function<void()> callback = {}) override {
        if (record_opens) {
            opened.push_back(uri);
            return;
        }
        BookViewerWindow::open_uri(uri, std::move(callback));
    }
    int bells = 0;
    bool record_opens = false;
    std::vector<document::DocumentUri> opened;
};

// Shared fixture. It owns the services, while the window is a raw pointer because wxWidgets
// deletes top-level windows itself after Destroy(). The two menu pointers are borrowed from the
// window and are valid no longer than it is.
class CoreDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings come first, in a new temporary directory, so neither the user's own settings
        // nor another test's recent terms can affect the results.
        config::set_conf(std::make_shared<config::ConfigProvider>(make_temp_dir("conf") / "lexivore.ini"));
        // Set before the factory is installed, so that speech made while the window is being built
        // is recorded too.
        spoken = &said;
        set_announcement_output_factory([] { return std::make_unique<RecordingOutput>(); });
        reset_announcement_output();
        window = new TestWindow();
        // The window's own menus, in its menu bar as start-up leaves them.
        services = std::make_unique<service::ServiceHandler>(window, window->reader());
        // Needs the services, which in turn need the window and its reader. The menu pointers
        // below are read only after this call.
        window->finalize_gui_creation(*services);
        search = window->searchMenu;
        document_menu = window->documentMenu;
    }
    void TearDown() override {
        // The window goes before its services, as at the program's end.
        window->Destroy();
        // Destroy() on a top-level window only schedules the deletion. Pumping events lets it
        // happen while the services still exist.
        pump_events();
        services.reset();
        reset_announcement_output();
        // Cleared only after the output has been reset, since `said` dies with the fixture and a
        // later message must not be written to it.
        spoken = nullptr;
        config::set_conf(nullptr);
    }

    // Sends the event straight to the window's handler, without going through the menu item, so
    // the enabled state is not consulted; tests check that with enabled(). ProcessEvent is
    // synchronous, so a dialog the handler shows modally has been answered by the time this
    // returns.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        window->GetEventHandler()->ProcessEvent(event);
    }
    bool enabled(int id) const { return window->GetMenuBar()->IsEnabled(id); }
    // Matches the whole message, not a part of it: "Results | 3" would not be found inside a
    // longer sentence.
    bool announced(const std::string& text) const {
        return std::find(said.begin(), said.end(), text) != said.end();
    }
    // Opens a PDF written from `spec` and waits for the load handlers.
    void open_pdf(const PdfSpec& spec) {
        // Each call makes its own directory, so the fixed file name cannot clash between tests.
        const auto path = make_temp_dir("pdf") / "book.pdf";
        write_file(path, make_pdf(spec));
        auto uri = document::DocumentUri::from_filename(path.string());
        uri.view_args.save_last_position = false;
        uri.view_args.add_to_recents = false;
        window->load_document(document::create_document(uri));
        // A failed ASSERT in a helper leaves only the helper. The calling test carries on, so its
        // later checks would fail as well.
        ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
        pump_events();
    }
    // Unlike open_pdf, this does not wait for the reader to become ready; one round of events is
    // enough for the in-memory book. The content is taken by value so that callers can move it in.
    void open_book(FakeBookContent content) {
        window->load_document(make_book(std::move(content), unsaved_uri()));
        pump_events();
    }
    // Answers the search form with the term (and a regular expression when asked).
    static std::function<int(wxDialog*)> search_for(const std::string& term, bool regex = false) {
        // Term and flag are captured by value because the callback outlives this function's
        // arguments.
        return [term, regex](wxDialog* dialog) {
            auto* form = dynamic_cast<SearchBookDialog*>(dialog);
            // For a modal hook in wxWidgets, wxID_NONE means "not answered here", so an unrelated
            // dialog is shown as usual instead of being dismissed with a wrong answer.
            if (form == nullptr) return static_cast<int>(wxID_NONE);
            form->search_term->SetValue(wxString::FromUTF8(term));
            form->is_regex->SetValue(regex);
            return static_cast<int>(wxID_OK);
        };
    }
    // Reads one column from top to bottom as shown. In the tests below column 0 holds the page
    // number and column 2 the section.
    static std::vector<std::string> column(SearchResultsDialog* dialog, unsigned col) {
        std::vector<std::string> cells;
        auto* list = dialog->result_list();
        for (int row = 0; row < list->GetItemCount(); ++row) {
            cells.push_back(list->GetTextValue(static_cast<unsigned>(row), col).utf8_string());
        }
        return cells;
    }

    std::vector<std::string> said;
    TestWindow* window = nullptr;
    std::unique_ptr<service::ServiceHandler> services;
    SearchMenu* search = nullptr;
    DocumentMenu* document_menu = nullptr;
};

// Five pages with three hits for "needle": one on page 2 and two on page 4. Lists show these
// one-based as 2, 4, 4, while the reader counts from zero, giving pages 1, 3, 3. Changing the text
// shifts the numbers expected in several tests.
PdfSpec needle_pdf() {
    PdfSpec spec;
    spec.pages = {pdf_lines({"Page 1", "nothing here"}), pdf_lines({"Page 2", "a needle in it"}),
                  pdf_lines({"Page 3"}), pdf_lines({"Page 4", "needle one", "filler", "needle two"}),
                  pdf_lines({"Page 5"})};
    return spec;
}

TEST_F(CoreDialogs, SearchStreamsResultsAndFindNextAndPreviousWalkThem) {
    open_pdf(needle_pdf());
    EXPECT_FALSE(enabled(Ids::findNext));
    EXPECT_TRUE(enabled(Ids::goToPage));
    // The blanks around the term are deliberate: the title and the stored history below must both
    // show it trimmed.
    AnswerDialogs answer(search_for("  needle "));
    command(Ids::searchBook);
    SearchResultsDialog* results = search->results_dialog();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->GetTitle(), "Searching For 'needle'");
    // One gauge step for each of the five pages, so the value also ends at 5 even though only two
    // pages have hits.
    EXPECT_EQ(results->progress()->GetRange(), 5);
    ASSERT_TRUE(pump_until([&] { return results->GetTitle() == "Results | 3"; }, std::chrono::seconds(20)))
        << results->GetTitle();
    EXPECT_EQ(column(results, 0), (std::vector<std::string>{"2", "4", "4"}));
    EXPECT_EQ(results->progress()->GetValue(), 5);
    // The first result is the current row, so Return shows it at once.
    EXPECT_EQ(results->result_list()->get_focused_index(), 0);
    EXPECT_TRUE(announced("Results | 3"));
    EXPECT_TRUE(enabled(Ids::findNext));
    EXPECT_EQ(config::conf()->get<std::vector<std::string>>("history", "recent_terms"),
              std::vector<std::string>{"needle"});

    // A copy, so the comparisons below stay fixed when the second search replaces the menu's own
    // results.
    const auto hits = search->latest_results();
    ASSERT_EQ(hits.size(), 3u);
    // A hit counts as reached when its page is current and the selection covers its entire line.
    // The page is compared first because r.position is an offset within that page. The selection
    // is what tells hits 1 and 2 apart, as both are on page index 3.
    const auto caret_on = [&](std::size_t hit) {
        const auto& r = hits[hit];
        return window->reader()->current_page() == static_cast<long long>(r.page) &&
               window->get_selection_range() ==
                   structured_text::TextRange(window->get_containing_line(r.position).first,
                                              window->get_containing_line(r.position).second);
    };
    // Forward from page 1 through every hit, then nothing further.
    for (std::size_t hit : {0u, 1u, 2u}) {
        command(Ids::findNext);
        ASSERT_TRUE(pump_until([&] { return caret_on(hit); })) << hit;
    }
    // There is no wrap-around: after the last hit the caret stays on it.
    command(Ids::findNext);
    pump_events();
    EXPECT_TRUE(caret_on(2));
    for (std::size_t hit : {1u, 0u}) {
        command(Ids::findPrev);
        ASSERT_TRUE(pump_until([&] { return caret_on(hit); })) << hit;
    }

    // Activating a row shows that result and ends the list.
    command(Ids::searchBook);
    // Each search makes a new dialog, so the pointer has to be fetched again.
    results = search->results_dialog();
    ASSERT_TRUE(pump_until([&] { return results->GetTitle() == "Results | 3"; }, std::chrono::seconds(20)));
    // Row 2 is the third hit, on page index 3, while the caret is back on the first hit. The jump
    // therefore cannot be mistaken for the old position.
    wxDataViewEvent activate(wxEVT_DATAVIEW_ITEM_ACTIVATED, results->result_list(), results->result_list()->RowToItem(2));
    results->result_list()->GetEventHandler()->ProcessEvent(activate);
    ASSERT_TRUE(pump_until([&] { return caret_on(2) && search->results_dialog() == nullptr; }));
}

TEST_F(CoreDialogs, ClosingTheResultsEarlyStillLetsFindNextWork) {
    open_pdf(needle_pdf());
    AnswerDialogs answer(search_for("needle"));
    command(Ids::searchBook);
    SearchResultsDialog* results = search->results_dialog();
    ASSERT_NE(results, nullptr);
    // The list goes away before the results are awaited. The search belongs to the menu rather
    // than the dialog, so it still runs to the end and stores its three hits.
    results->Close();
    results->Destroy();
    ASSERT_TRUE(pump_until([&] { return enabled(Ids::findNext); }, std::chrono::seconds(20)));
    EXPECT_EQ(search->latest_results().size(), 3u);
    command(Ids::findNext);
    // Page index 1 is page 2, where the first hit is.
    ASSERT_TRUE(pump_until([&] { return window->reader()->current_page() == 1; }));
}

TEST_F(CoreDialogs, OnlyTheLatestOfTwoEqualSearchesCompletes) {
    open_pdf(needle_pdf());
    AnswerDialogs answer(search_for("needle"));
    command(Ids::searchBook);
    SearchResultsDialog* first = search->results_dialog();
    command(Ids::searchBook);
    SearchResultsDialog* second = search->results_dialog();
    // Both dialogs exist at once here, which makes the pointer comparison meaningful.
    ASSERT_NE(first, second);
    ASSERT_TRUE(pump_until([&] { return second->GetTitle() == "Results | 3"; }, std::chrono::seconds(20)));
    // Extra time for the replaced search to report. Without it the count below could pass merely
    // because a second message had not yet arrived.
    pump_events(std::chrono::milliseconds(300));
    EXPECT_EQ(std::count(said.begin(), said.end(), "Results | 3"), 1);
    // The replaced search leaves its dialog as it was, still with the searching title.
    EXPECT_EQ(first->GetTitle(), "Searching For 'needle'");
    // The history does not merge equal terms: searching twice stores the term twice.
    EXPECT_EQ(config::conf()->get<std::vector<std::string>>("history", "recent_terms"),
              (std::vector<std::string>{"needle", "needle"}));
}

TEST_F(CoreDialogs, AnInvalidRegularExpressionIsReportedAndEndsTheGauge) {
    open_pdf(needle_pdf());
    // The second argument ticks the regular expression box. As plain text the same term would be a
    // valid search.
    AnswerDialogs answer(search_for("(unclosed", true));
    command(Ids::searchBook);
    SearchResultsDialog* results = search->results_dialog();
    ASSERT_NE(results, nullptr);
    const auto reported = [&] {
        // rfind with position 0 tests for a prefix, so any details after the fixed wording do not
        // matter.
        return std::any_of(said.begin(), said.end(),
                           [](const std::string& s) { return s.rfind("Search failed: Invalid regular expression", 0) == 0; });
    };
    ASSERT_TRUE(pump_until(reported, std::chrono::seconds(20))) << ::testing::PrintToString(said);
    // A failed search must also fill the gauge, otherwise it would look as if the search were
    // still running.
    EXPECT_EQ(results->progress()->GetValue(), results->progress()->GetRange());
    EXPECT_NE(results->GetTitle(), "Searching For '(unclosed'");
    EXPECT_FALSE(enabled(Ids::findNext));
    EXPECT_TRUE(search->latest_results().empty());
}

TEST_F(CoreDialogs, ASinglePageDocumentListsEachHitWithItsSection) {
    // Lines start at 0, 8, 16 and 20. "First" covers 0 to 16 and "Second" the rest, so the hits at
    // 0 and 8 fall in the first section and the one at 20 in the second.
    const std::u32string text = U"cat one\ncat two\ndog\ncat three";
    auto toc = document::Section::create(
        "", {.text_range = TextRange(0, text.size())},
        {document::Section::create("First", {.text_range = TextRange(0, 16)}),
         document::Section::create("Second", {.text_range = TextRange(16, text.size())})});
    window->load_document(std::make_shared<FakeArticle>(unsaved_uri("article"), text, toc));
    pump_events();
    AnswerDialogs answer(search_for("cat"));
    command(Ids::searchBook);
    SearchResultsDialog* results = search->results_dialog();
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(pump_until([&] { return results->GetTitle() == "Results | 3"; }, std::chrono::seconds(20)))
        << results->GetTitle();
    // With a single page there is no page number to show, so the cells stay empty and the section
    // tells the hits apart.
    EXPECT_EQ(column(results, 0), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(column(results, 2), (std::vector<std::string>{"First", "First", "Second"}));
    EXPECT_EQ(results->result_list()->get_focused_index(), 0);
    // The pulsing gauge ends full with the search.
    EXPECT_EQ(results->progress()->GetValue(), results->progress()->GetRange());
    // The hit at 0 is where the caret already stands, so the next one is the line from 8 to 15,
    // "cat two" without its line break.
    command(Ids::findNext);
    ASSERT_TRUE(pump_until([&] { return window->get_selection_range() == TextRange(8, 15); }));
}

TEST_F(CoreDialogs, RecentTermsKeepTheNewestTen) {
    open_pdf(needle_pdf());
    std::vector<std::string> stored;
    // Fills the history with t0 to t9, newest first, so that one more term has to push one out.
    for (int i = 0; i < 10; ++i) stored.push_back("t" + std::to_string(i));
    config::conf()->set("history", "recent_terms", stored);
    std::vector<std::string> offered;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* form = dynamic_cast<SearchBookDialog*>(dialog);
        if (form == nullptr) return static_cast<int>(wxID_NONE);
        for (unsigned i = 0; i < form->search_term->GetCount(); ++i) offered.push_back(form->search_term->GetString(i).utf8_string());
        // A pattern brings its own word boundaries.
        form->whole_word->SetValue(true);
        form->is_regex->SetValue(true);
        // SetValue on a checkbox sends no event, so the handler that switches off the whole-word
        // box has to be triggered by hand.
        wxCommandEvent checked(wxEVT_CHECKBOX, form->is_regex->GetId());
        checked.SetInt(1);
        form->is_regex->GetEventHandler()->ProcessEvent(checked);
        EXPECT_FALSE(form->whole_word->GetValue());
        EXPECT_FALSE(form->whole_word->IsEnabled());
        form->search_term->SetValue("new");
        return static_cast<int>(wxID_OK);
    });
    command(Ids::searchBook);
    EXPECT_EQ(offered, stored);
    std::vector<std::string> expected{"new"};
    // "new" goes to the front and the first nine old terms follow, t0 to t8. t9 drops out and the
    // list stays at ten.
    expected.insert(expected.end(), stored.begin(), stored.begin() + 9);
    EXPECT_EQ(config::conf()->get<std::vector<std::string>>("history", "recent_terms"), expected);
    // None of the pages contains "new", so find next becomes available once a search completes,
    // even without hits. Waiting here also keeps the search from running on into TearDown.
    EXPECT_TRUE(pump_until([&] { return enabled(Ids::findNext); }, std::chrono::seconds(20)));
}

// Labels differ from page numbers on purpose: label "3" is the fifth page, index 4. The first
// page's lines start at 0, 6, 18, 29, 39 and 51, and the ranges below are half-open offsets into
// that text.
FakeBookContent labelled_book() {
    FakeBookContent content = paged_content(5);
    const char* labels[] = {"i", "ii", "1", "2", "3"};
    for (std::size_t i = 0; i < 5; ++i) content.pages[i].label = labels[i];
    content.pages[0].text = U"Intro\nA link here\nFirst part\nbody text\nSecond part\nend";
    // 39 to 50 is "Second part". The heading 6 to 17 is "A link here", and the link 8 to 12 lies
    // inside it, so one line yields both a heading and a link.
    content.pages[0].structure[SemanticElementType::HEADING_2] = {{39, 50}};
    content.pages[0].structure[SemanticElementType::HEADING_1] = {{6, 17}};
    content.pages[0].structure[SemanticElementType::LINK] = {{8, 12}};
    return content;
}

TEST_F(CoreDialogs, GoToPageByNumberAndByLabel) {
    open_book(labelled_book());
    EXPECT_TRUE(enabled(Ids::goToPageByLabel));
    int asked_total = 0;
    AnswerDialogs number([&](wxDialog* dialog) {
        auto* form = dynamic_cast<GoToPageDialog*>(dialog);
        if (form == nullptr) return static_cast<int>(wxID_NONE);
        // The dialog counts from one: five pages, currently on 1. Entering 4 therefore leads to
        // page index 3.
        asked_total = form->page_number()->GetMax();
        EXPECT_EQ(form->page_number()->GetValue(), 1);
        form->page_number()->SetValue(4);
        return static_cast<int>(wxID_OK);
    });
    command(Ids::goToPage);
    EXPECT_EQ(asked_total, 5);
    EXPECT_EQ(window->reader()->current_page(), 3);

    struct Case {
        std::string label;
        long long page;
        int bells;
    };
    // The cases depend on their order, as each starts from the page the previous one left. The
    // unknown label must stay on index 4, where label "3" led, and ring the bell once.
    for (const Case& c : {Case{"ii", 1, 0}, Case{"3", 4, 0}, Case{"nowhere", 4, 1}}) {
        // The earlier `number` callback is still installed. The two do not interfere because each
        // returns wxID_NONE for a dialog type other than its own.
        AnswerDialogs label([&](wxDialog* dialog) {
            auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
            if (entry == nullptr) return static_cast<int>(wxID_NONE);
            EXPECT_EQ(entry->GetTitle(), "Go To Page By Label");
            entry->SetValue(c.label);
            return static_cast<int>(wxID_OK);
        });
        window->bells = 0;
        command(Ids::goToPageByLabel);
        EXPECT_EQ(window->reader()->current_page(), c.page) << c.label;
        EXPECT_EQ(window->bells, c.bells) << c.label;
    }
}

TEST_F(CoreDialogs, JumpToLineCountsContentViewLines) {
    open_book(labelled_book());
    wxString texts;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* entry = dynamic_cast<wxNumberEntryDialog*>(dialog);
        if (entry == nullptr) return static_cast<int>(wxID_NONE);
        // wxNumberEntryDialog offers no access to its prompt or spin control, so both are found
        // among its child windows.
        for (wxWindow* child : entry->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child)) texts += text->GetLabel() + "|";
            if (auto* spin = dynamic_cast<wxSpinCtrl*>(child)) {
                // Numbers run one ahead of the page's own lines: the first of the six lines is 2
                // and the last is 7. Entering 4 means the third line, "First part", which starts
                // at offset 18.
                EXPECT_EQ(spin->GetValue(), 2);
                EXPECT_EQ(spin->GetMax(), 7);
                spin->SetValue(4);
            }
        }
        return static_cast<int>(wxID_OK);
    });
    command(Ids::goToLine);
    EXPECT_NE(texts.Find("You are here: 2"), wxNOT_FOUND) << texts;
    EXPECT_NE(texts.Find("You can't go further than: 7"), wxNOT_FOUND) << texts;
    // Number 4 is the content view's line 3, the third line of the page text.
    EXPECT_EQ(window->get_insertion_point(), 18u);
}

TEST_F(CoreDialogs, ElementListJumpsToTheChosenElementAndCancelLeavesTheCaret) {
    open_book(labelled_book());
    EXPECT_TRUE(enabled(Ids::element_list));
    // The fake book has neither rendered pages nor other reading modes, so these commands are off.
    // The PDF used further down has both.
    EXPECT_FALSE(enabled(Ids::viewRenderedAsImage));
    EXPECT_FALSE(enabled(Ids::changeReadingMode));
    std::vector<std::string> headings;
    std::vector<std::string> links;
    // Captured by reference, so the second run of the same callback can cancel instead of
    // accepting.
    int answer_with = wxID_OK;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* list = dynamic_cast<ElementListDialog*>(dialog);
        if (list == nullptr) return static_cast<int>(wxID_NONE);
        EXPECT_EQ(list->GetTitle(), "Element List");
        EXPECT_EQ(list->element_type()->GetCount(), 5u);
        EXPECT_EQ(list->element_type()->GetString(0), "Heading");
        // The list opens without a focused row, so an element has to be chosen explicitly before
        // accepting.
        EXPECT_EQ(list->elements()->get_focused_index(), -1);
        headings.clear();
        for (const auto& e : list->elements()->objects()) headings.push_back(e.name);
        // Changing the type refills the same list, so the heading names are copied out first.
        // Switching back afterwards makes row 1 a heading again.
        list->show_type(structured_text::SemanticElementType::LINK);
        links.clear();
        for (const auto& e : list->elements()->objects()) links.push_back(e.name);
        list->show_type(structured_text::SemanticElementType::HEADING);
        list->elements()->set_focused_item(1);
        return answer_with;
    });
    command(Ids::element_list);
    // Headings speak their whole line, links their own text.
    EXPECT_EQ(headings, (std::vector<std::string>{"A link here", "Second part"}));
    EXPECT_EQ(links, (std::vector<std::string>{"link"}));
    // Row 1 is "Second part", which starts at 39.
    EXPECT_EQ(window->get_insertion_point(), 39u);

    // Moves the caret away first. The cancelled run chooses the same row, so a jump would show up
    // as 39 instead of 0.
    window->set_insertion_point(0);
    answer_with = wxID_CANCEL;
    command(Ids::element_list);
    EXPECT_EQ(window->get_insertion_point(), 0u);
}

TEST_F(CoreDialogs, DocumentInfoShowsTheFieldsThereAre) {
    // The authors are either one string or a list, and the label follows the type rather than the
    // count: a list holding one name still says "Authors". Names are trimmed and put on separate
    // lines, and an empty string leaves the field out.
    struct Case {
        document::DocumentInfo::Authors authors;
        std::vector<std::string> labels;
        std::string authors_text;
    };
    const std::vector<Case> cases = {
        {std::string("Ann Author"), {"Title", "Author", "Number of Pages", "Language"}, "Ann Author"},
        {std::vector<std::string>{" Solo "}, {"Title", "Authors", "Number of Pages", "Language"}, "Solo"},
        {std::vector<std::string>{"One", "Two "}, {"Title", "Authors", "Number of Pages", "Language"}, "One\nTwo"},
        {std::string(), {"Title", "Number of Pages", "Language"}, ""},
    };
    for (const auto& c : cases) {
        document::DocumentInfo info;
        info.title = "A Title";
        info.language = "fr";
        info.number_of_pages = 12;
        // Zero sections means the field is left out, which is why no label for it appears in any
        // of the cases.
        info.number_of_sections = 0;
        info.authors = c.authors;
        auto* dialog = new DocumentInfoDialog(nullptr, info);
        std::vector<std::string> labels;
        for (const auto& field : dialog->fields()) {
            labels.push_back(field.label.utf8_string());
            EXPECT_FALSE(field.box->IsEditable());
            EXPECT_EQ(gui::get_accessible_name(field.box), field.label);
            // The prefix covers both "Author" and "Authors".
            if (field.label.StartsWith("Author")) {
                EXPECT_EQ(field.box->GetValue().utf8_string(), c.authors_text);
            }
        }
        EXPECT_EQ(labels, c.labels);
        // The language code "fr" is shown as the language's own name, in the last field.
        EXPECT_EQ(dialog->fields().back().box->GetValue(), wxString::FromUTF8("Français"));
        dialog->Destroy();
    }

    FakeBookContent content = labelled_book();
    content.metadata.title = "Fake Title";
    content.metadata.publisher = "House";
    open_book(std::move(content));
    std::vector<std::string> shown;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* info = dynamic_cast<DocumentInfoDialog*>(dialog);
        if (info == nullptr) return static_cast<int>(wxID_NONE);
        EXPECT_EQ(info->GetTitle(), "Document Info");
        for (const auto& field : info->fields()) shown.push_back(field.label.utf8_string() + "=" + field.box->GetValue().utf8_string());
        return static_cast<int>(wxID_CANCEL);
    });
    command(Ids::document_info);
    // Must be a fatal check, because front() on an empty vector is undefined.
    ASSERT_FALSE(shown.empty()) << "the information dialog was shown";
    EXPECT_EQ(shown.front(), "Title=Fake Title");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Publisher=House"), shown.end()) << ::testing::PrintToString(shown);
}

TEST_F(CoreDialogs, OpenClosesTheInformationAndOpensTheDocumentInTheWindow) {
    // Keeps the window from really loading the made-up address; only the request matters here.
    window->record_opens = true;
    document::DocumentInfo info;
    info.uri = unsaved_uri("shelf-book");
    info.title = "On the shelf";
    info.language = "en";
    auto* dialog = new DocumentInfoDialog(window, info, window, true);
    // Fatal, because the queued press below dereferences the button.
    ASSERT_NE(dialog->FindWindow(wxID_OPEN), nullptr);
    // Pressed from inside the modal run.
    dialog->CallAfter([dialog] {
        wxCommandEvent pressed(wxEVT_BUTTON, wxID_OPEN);
        dialog->FindWindow(wxID_OPEN)->GetEventHandler()->ProcessEvent(pressed);
    });
    // No callback answers dialogs in this test, so a real modal loop runs. It is the loop that
    // delivers the queued press, and the press is what ends it.
    EXPECT_EQ(dialog->ShowModal(), wxID_OPEN);
    dialog->Destroy();
    ASSERT_TRUE(pump_until([&] { return !window->opened.empty(); }));
    EXPECT_EQ(window->opened, std::vector<document::DocumentUri>{info.uri});
}

TEST_F(CoreDialogs, AnotherReadingModeReopensAtTheSamePage) {
    open_pdf(needle_pdf());
    EXPECT_TRUE(enabled(Ids::changeReadingMode));
    EXPECT_TRUE(enabled(Ids::viewRenderedAsImage));
    // Not the first page, so a reopened document that forgot its position would be noticed.
    window->reader()->go_to_page(3);
    const auto before = window->reader()->document();
    wxString caption;
    // Captured by reference: 0 picks the current mode in the first run, 1 another mode in the
    // second.
    int choose = 0;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog);
        if (choice == nullptr) return static_cast<int>(wxID_NONE);
        caption = choice->GetTitle();
        EXPECT_EQ(choice->GetSelection(), 0);
        choice->SetSelection(choose);
        return static_cast<int>(wxID_OK);
    });
    // The current mode again changes nothing.
    command(Ids::changeReadingMode);
    // Without the catalogued caption's trailing blank, which the screen reader would read.
    EXPECT_EQ(caption, "Select Reading Mode");
    pump_events();
    EXPECT_EQ(window->reader()->document(), before);

    choose = 1;
    command(Ids::changeReadingMode);
    // ready() alone would be true at once, since the old document is still loaded. The changed
    // document and the restored page show that the reopening has finished.
    ASSERT_TRUE(pump_until([&] {
        return window->reader()->ready() && window->reader()->document() != before &&
               window->reader()->current_page() == 3;
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(window->reader()->document()->uri().openner_args.contains("reading_mode"));
}

// Adds a four-page PDF to the base fixture. The base SetUp has to run first because opening the
// document needs the window.
class RenderedPage : public CoreDialogs {
protected:
    void SetUp() override {
        CoreDialogs::SetUp();
        PdfSpec spec;
        spec.pages = numbered_pages(4);
        open_pdf(spec);
    }
    std::string panel_name(ViewPageAsImageDialog* view) {
        return gui::get_accessible_name(view->image_panel()).utf8_string();
    }
};

TEST_F(RenderedPage, ZoomStaysWithinItsLimitsAndSaysTheExactFigure) {
    auto* view = new ViewPageAsImageDialog(window, *window->reader(), "Rendered Page");
    EXPECT_EQ(panel_name(view), "Page 1");
    EXPECT_EQ(view->zoom_percent(), 150);
    // 612 × 1.5 = 918, so the control's size follows the zoom exactly.
    EXPECT_EQ(view->image_control()->GetBestSize().GetWidth(), 918);  // 612 pt at 150 %
    // Each step is 20 points: 150, 130, 110.
    view->zoom(-1);
    view->zoom(-1);
    EXPECT_EQ(view->zoom_percent(), 110);
    view->zoom(-1);  // 90 % is below the limit
    EXPECT_EQ(view->zoom_percent(), 110);
    // Zero is not a step but a reset to 100 %, where one point takes one pixel.
    view->zoom(0);
    EXPECT_EQ(view->image_control()->GetBestSize().GetWidth(), 612);
    view->set_zoom(1000);
    view->zoom(1);  // past the upper limit
    EXPECT_EQ(view->zoom_percent(), 1000);
    pump_events();
    // Four messages for seven calls. The first two steps, the reset and the direct setting speak;
    // the steps stopped at either limit say nothing. The seventh call's silence leaves the 1000
    // message as the last one.
    EXPECT_EQ(said, (std::vector<std::string>{"Zoom is at 130 percent", "Zoom is at 110 percent",
                                              "Zoom is at 100 percent", "Zoom is at 1000 percent"}));
    view->Destroy();
}

TEST_F(RenderedPage, FollowsPageTurnsFromItsKeysAndFromElsewhere) {
    auto* view = new ViewPageAsImageDialog(window, *window->reader(), "Rendered Page");
    // The simulator sends real key presses to whichever window has the focus, so the keys below
    // mean nothing unless this succeeds.
    ASSERT_TRUE(show_and_focus(view, view->image_panel()));
    window->reader()->go_to_page(2);
    ASSERT_TRUE(pump_until([&] { return view->rendered_page() == 2; }));
    // The rendered page counts from zero, the name a screen reader gets from one.
    EXPECT_EQ(panel_name(view), "Page 3");

    wxUIActionSimulator sim;
    sim.Char(WXK_SPACE);
    ASSERT_TRUE(pump_until([&] { return view->rendered_page() == 3; }));
    EXPECT_EQ(window->reader()->current_page(), 3);
    sim.Char(WXK_BACK);
    ASSERT_TRUE(pump_until([&] { return view->rendered_page() == 2; }));
    // Tab must leave the focus on the image panel, which is its check further down; the zoom key
    // after it is also received there, raising 150 to 170.
    sim.Char(WXK_TAB);
    sim.Char('=', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return view->zoom_percent() == 170; }));
    EXPECT_EQ(wxWindow::FindFocus(), view->image_panel());
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return !view->IsShown(); }));
    // Closed, it no longer follows the reader.
    window->reader()->go_to_page(0);
    pump_events();
    // Still index 2, the page shown when the view was closed, although the reader has moved to 0.
    EXPECT_EQ(view->rendered_page(), 2);
    view->Destroy();
}

TEST_F(RenderedPage, HighContrastShowsTheInvertedGreyPageOnDark) {
    struct Case {
        bool high_contrast;
        wxColour background;
        unsigned char paper;  // the page's white margin as shown
    };
    for (const Case& c : {Case{false, wxColour(215, 215, 215), 255}, Case{true, wxColour(30, 30, 30), 0}}) {
        auto* view = new ViewPageAsImageDialog(window, *window->reader(), "Rendered Page", wxCAPTION | wxCLOSE_BOX,
                                               c.high_contrast);
        EXPECT_EQ(view->image_panel()->GetBackgroundColour(), c.background);
        // The control is painted into a bitmap rather than read from the screen, so the result
        // does not depend on the window being visible.
        wxBitmap drawn(view->image_control()->GetBestSize());
        {
            // The inner block ends the device context before the bitmap is converted; a bitmap
            // should not be read while it is still selected into one.
            wxMemoryDC dc(drawn);
            view->image_control()->paint(dc);
        }
        const wxImage shown = drawn.ConvertToImage();
        // The point 5, 5 lies in the page's margin. White paper stays 255 normally and becomes 0
        // when inverted; equal red and blue values fit a grey image.
        EXPECT_EQ(shown.GetRed(5, 5), c.paper) << c.high_contrast;
        EXPECT_EQ(shown.GetRed(5, 5), shown.GetBlue(5, 5));
        view->Destroy();
    }
}

TEST_F(RenderedPage, TheMenuShowsItModallyOverTheWindow) {
    wxString title;
    AnswerDialogs answer([&](wxDialog* dialog) {
        auto* view = dynamic_cast<ViewPageAsImageDialog*>(dialog);
        if (view == nullptr) return static_cast<int>(wxID_NONE);
        title = view->GetTitle();
        EXPECT_EQ(view->GetParent(), window);
        return static_cast<int>(wxID_CANCEL);
    });
    command(Ids::viewRenderedAsImage);
    EXPECT_EQ(title, "Rendered Page");
}

TEST_F(CoreDialogs, UnloadingResetsTheSearchAndSinglePageDocumentsHaveNoGoToPage) {
    open_pdf(needle_pdf());
    AnswerDialogs answer(search_for("needle"));
    command(Ids::searchBook);
    // Results must exist before the unloading, otherwise the emptiness checked below would prove
    // nothing.
    ASSERT_TRUE(pump_until([&] { return enabled(Ids::findNext); }, std::chrono::seconds(20)));
    window->unloadCurrentEbook();
    EXPECT_TRUE(search->latest_results().empty());
    EXPECT_TRUE(search->recent_search_term().empty());

    auto toc = document::Section::create("", {.text_range = TextRange(0, 10)});
    window->load_document(std::make_shared<FakeArticle>(unsaved_uri("article"), U"0123456789", toc));
    pump_events();
    EXPECT_FALSE(enabled(Ids::goToPage));
    EXPECT_FALSE(enabled(Ids::findNext));
    EXPECT_FALSE(enabled(Ids::goToPageByLabel));
}

TEST_F(CoreDialogs, TheOpeningAsksForTheMemberOfAnArchiveAndAboutTheListsThroughTheWindow) {
    const auto dir = make_temp_dir("ladder");
    {
        // The block closes the writer before the archive is opened for reading.
        document::ZipWriter zip(dir / "two.zip");
        zip.add("a.txt", "first text");
        zip.add("b.txt", "second text");
        zip.commit();
    }
    std::vector<std::string> captions;
    std::vector<std::string> offered;
    // The busy notice of a slow read is shown for real.
    AnswerDialogs answer([&](wxDialog* dialog) {
        // Only choice and message dialogs are answered and noted, so a busy notice does not add to
        // the captions compared below.
        if (dynamic_cast<wxSingleChoiceDialog*>(dialog) == nullptr &&
            dynamic_cast<wxMessageDialog*>(dialog) == nullptr) {
            return static_cast<int>(wxID_NONE);
        }
        captions.push_back(dialog->GetTitle().utf8_string());
        if (auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog)) {
            // wxSingleChoiceDialog has no getter for its choices, so they are read from the list
            // box inside it.
            for (wxWindow* child : choice->GetChildren()) {
                auto* list = dynamic_cast<wxListBox*>(child);
                if (list == nullptr) continue;
                for (const auto& item : list->GetStrings()) offered.push_back(item.utf8_string());
            }
            // Index 1 is b.txt. Picking the second entry shows that the choice is honoured and not
            // just the first member opened.
            choice->SetSelection(1);
            return static_cast<int>(wxID_OK);
        }
        // The question about the lists is answered No; the message after it is dismissed.
        return static_cast<int>(dialog->GetTitle() == "Remove from lists?" ? wxID_NO : wxID_OK);
    });
    auto archive = document::DocumentUri::from_filename((dir / "two.zip").string());
    archive.view_args.save_last_position = false;
    archive.view_args.add_to_recents = false;
    window->open_uri(archive);
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }, std::chrono::seconds(20)));
    EXPECT_EQ(window->reader()->document()->uri().view_args.member, "b.txt");
    EXPECT_EQ(captions, std::vector<std::string>{"Multiple documents found"});
    EXPECT_EQ(offered, (std::vector<std::string>{"a.txt", "b.txt"}));

    captions.clear();
    // gone.txt is never written. Marking the address as coming from a list is what brings up the
    // question about removing it before the not-found message.
    auto listed = document::DocumentUri::from_filename((dir / "gone.txt").string());
    listed.view_args.from_list = true;
    window->open_uri(listed);
    ASSERT_TRUE(pump_until([&] { return captions.size() == 2; }));
    EXPECT_EQ(captions, (std::vector<std::string>{"Remove from lists?", "Document not found"}));
    // The member opened earlier must not remain loaded after the failed opening.
    EXPECT_FALSE(window->reader()->ready());
}

TEST_F(CoreDialogs, ClosingADocumentIsAnnouncedUnlessAnotherOneReplacesIt) {
    open_pdf(needle_pdf());
    // Drops what was spoken while the first document loaded, so the checks cover only the
    // replacement and the final close.
    said.clear();
    // The new document's first line is what the user hears; the old one's close would follow it.
    window->open_document(make_book(paged_content(2), unsaved_uri()));
    ASSERT_TRUE(pump_until([&] { return window->reader()->ready(); }));
    pump_events();
    EXPECT_FALSE(announced("Document closed.")) << ::testing::PrintToString(said);
    window->unloadCurrentEbook();
    EXPECT_TRUE(announced("Document closed."));
}

}  // namespace
}  // namespace lexivore::testing
