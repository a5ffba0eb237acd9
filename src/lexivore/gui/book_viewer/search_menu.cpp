/*
 * Turns the Search menu's commands into reader moves and background searches. A search gets a
 * sequence number on the GUI thread, then a worker pulls results page by page and hands each page
 * to the modeless results dialog through call_after. The complete list comes back the same way and
 * is kept only if its number is still the latest, and from then on Find Next and Find Previous
 * walk that stored list without searching again. Starting another search, closing the document or
 * destroying the menu changes the shared atomic number, which the worker compares after each page.
 * Queued work reaches the menu through a weak pointer, so it does nothing once the menu is gone.
 */
#include "lexivore/gui/book_viewer/search_menu.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/numdlg.h>
#include <wx/spinctrl.h>
#include <wx/toolbar.h>

#include "lexivore/announce.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/go_to_page.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/search_dialogs.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/sounds.h"

namespace lexivore::gui::book_viewer {

using document::SearchRequest;
using document::SearchResult;
using Ids = BookRelatedMenuIds;

namespace {

// Terms kept from the stored list before the new one goes in front, so at most ten are saved: with
// ten stored, the last is dropped and the new term becomes the first of ten.
constexpr std::size_t kKeptRecentTerms = 9;

// Saving the history is optional to a search: without a configuration provider nothing happens,
// and an exception is logged here so that onSearchBook still goes on to start the search.
void remember_term(const std::string& term) {
    const auto provider = config::conf();
    if (!provider) return;
    try {
        auto terms = provider->get<std::vector<std::string>>("history", "recent_terms");
        if (terms.size() > kKeptRecentTerms) terms.resize(kKeptRecentTerms);
        terms.insert(terms.begin(), term);
        provider->set("history", "recent_terms", terms);
        provider->save();
    } catch (const std::exception& e) {
        get_logger("gui")->warn("The recent search terms were not saved: {}", e.what());
    }
}

// The number the user chose in a number entry dialog: its spin control's value (the dialog
// keeps its own copy only when its OK button was pressed).
long number_entry_value(wxNumberEntryDialog& dialog) {
    // The spin control is looked up among the dialog's children by type; the dialog's own value is
    // only the fallback when none is found.
    for (wxWindow* child : dialog.GetChildren()) {
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(child)) return spin->GetValue();
    }
    return dialog.GetValue();
}

}  // namespace

// The load handler holds a weak pointer rather than this, because it stays registered with the
// window when the menu is destroyed. On each load it turns Find Next and Find Previous off until a
// search of the new document finishes.
SearchMenu::SearchMenu(BookViewerWindow& view)
    : BaseMenu(view), alive_(std::make_shared<SearchMenu*>(this)), current_search_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    create();
    for (const int id : {Ids::searchBook, Ids::findNext, Ids::findPrev, Ids::goToLine, Ids::goToPage,
                         Ids::goToPageByLabel}) {
        view.Bind(wxEVT_MENU, &SearchMenu::on_command, this, id);
    }
    view.add_load_handler([alive = std::weak_ptr<SearchMenu*>(alive_)](EBookReader& reader) {
        const auto menu = alive.lock();
        if (!menu) return;
        (*menu)->maintain_state(false);
        // The ready test comes first, so the document is not asked anything when none is open. Go
        // To Page is enabled only for documents that have more than a single-page form.
        const bool paged = reader.ready() && !reader.document()->is_single_page_document();
        (*menu)->view().synchronise_menu({Ids::goToPage}, paged);
    });
    unloaded_ = signals::reader_book_unloaded.connect([this] { reset_search_state(); }, view.reader());
}

SearchMenu::~SearchMenu() {
    // Zero matches no search, since sequences start at 1, so a running worker returns after the
    // page it is on. Releasing alive_ then makes every closure still queued for the GUI thread
    // find an expired pointer.
    current_search_->store(0);
    alive_.reset();
    for (const int id : {Ids::searchBook, Ids::findNext, Ids::findPrev, Ids::goToLine, Ids::goToPage,
                         Ids::goToPageByLabel}) {
        view().Unbind(wxEVT_MENU, &SearchMenu::on_command, this, id);
    }
}

void SearchMenu::create() {
    Append(Ids::searchBook, to_wx(_("&Find in Document...\tCtrl-F")), to_wx(_("Search this document.")));
    Append(Ids::findNext, to_wx(_("Find &Next\tF3")), to_wx(_("Find next occurrence.")));
    Append(Ids::findPrev, to_wx(_("Find &Previous\tShift-F3")), to_wx(_("Find previous occurrence.")));
    Append(Ids::goToLine, to_wx(_("&Jump to Line...\tCtrl-L")),
           to_wx(_("Jump to a line within the current page or document")));
    Append(Ids::goToPage, to_wx(_("&Go To Page...\tCtrl-G")), to_wx(_("Go to page")));
    Append(Ids::goToPageByLabel, to_wx(_("&Go To Page By Label...\tCtrl-Shift-G")),
           to_wx(_("Go to a page using its label")));
}

void SearchMenu::on_command(wxCommandEvent& event) {
    // Without an open document the command is dropped here, so the handlers below can use the
    // document without testing for it.
    if (!reader().ready()) return;
    switch (event.GetId()) {
        case Ids::searchBook: return onSearchBook();
        case Ids::findNext: return onFindNext();
        case Ids::findPrev: return onFindPrev();
        case Ids::goToLine: return onGoToLine();
        case Ids::goToPage: return onGoToPage();
        case Ids::goToPageByLabel: return onGoToPageByLabel();
        default: event.Skip();
    }
}

// Safe to call from any thread: on the GUI thread the change is made before the call returns,
// elsewhere it is queued and may find the menu gone.
void SearchMenu::maintain_state(bool enable) {
    auto apply = [alive = std::weak_ptr<SearchMenu*>(alive_), enable] {
        const auto menu = alive.lock();
        if (!menu) return;
        SearchMenu& self = **menu;
        const auto& document = self.reader().document();
        // The reader's state is tested before the document is dereferenced, since the pointer may
        // hold nothing while no book is open.
        const bool labels = self.reader().ready() && document->info().has(document::DocumentCapability::PAGE_LABELS);
        self.view().synchronise_menu({Ids::goToPageByLabel}, labels);
        self.view().synchronise_menu({Ids::findNext, Ids::findPrev}, enable);
    };
    if (is_gui_thread()) {
        apply();
    } else {
        call_after(std::move(apply));
    }
}

// Clearing latest_request_ makes is_latest answer false for every sequence, so a completion
// already queued for the old search is ignored when it runs.
void SearchMenu::reset_search_state() {
    std::lock_guard lock(search_lock_);
    latest_results_.clear();
    recent_search_term_.clear();
    latest_request_.reset();
    // A search still running for the old request stops at its next page.
    current_search_->store(0);
}

// Returns a copy made under the lock, so the caller can go through the results while a later
// search replaces them.
std::vector<SearchResult> SearchMenu::latest_results() const {
    std::lock_guard lock(search_lock_);
    return latest_results_;
}

bool SearchMenu::is_latest(std::uint64_t sequence) const {
    // Called by search_finished and search_failed while they hold this lock, which is why the
    // mutex has to be recursive.
    std::lock_guard lock(search_lock_);
    return latest_request_ && latest_request_->sequence == sequence;
}

void SearchMenu::onSearchBook() {
    const auto document = reader().document();
    SearchBookDialog dialog(&view(), *document, to_wx(_("Search Document")));
    if (dialog.ShowModal() != wxID_OK) return;
    const SearchRequest request = dialog.GetValue();
    if (request.term.empty()) return;
    remember_term(request.term);
    start_search(request);
}

void SearchMenu::start_search(const SearchRequest& request) {
    maintain_state(false);
    // Must come before the new term and sequence are stored, because it clears the term and sets
    // the current sequence to zero.
    reset_search_state();
    recent_search_term_ = request.term;
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(search_lock_);
        // Every search is a request of its own, even one equal to the last.
        sequence = ++request_counter_;
        latest_request_ = Request{sequence, request};
        current_search_->store(sequence);
    }
    const auto document = reader().document();
    const std::size_t from_page = request.from_page.value_or(0);
    // Page indexes are zero-based and both ends are included, so a search from 4 to 9 has 9 - 4 +
    // 1 = 6 steps for the gauge. A reversed range counts as one step.
    const std::size_t to_page = request.to_page.value_or(document->page_count() - 1);
    const int steps = static_cast<int>(to_page >= from_page ? to_page - from_page + 1 : 1);
    auto* dialog = new SearchResultsDialog(
        [alive = std::weak_ptr<SearchMenu*>(alive_)](std::size_t page, std::size_t position) {
            if (const auto menu = alive.lock()) (*menu)->highlight_search_result(page, position);
        },
        steps, document, &view(),
        to_wx(fmt::format(fmt::runtime(_("Searching For '{term}'")), fmt::arg("term", request.term))));
    dialog->Show();
    // A weak reference, because the user may close the modeless dialog at any time; it becomes
    // null when the window is destroyed.
    results_dialog_ = dialog;
    // Dereferenced on the GUI thread only; the worker just passes it on.
    auto shown = std::make_shared<wxWeakRef<SearchResultsDialog>>(dialog);
    // Made here, started by the first page asked for on the worker.
    auto pages = std::make_shared<Generator<std::vector<SearchResult>>>(document->search(request));
    std::weak_ptr<SearchMenu*> alive = alive_;
    // The worker holds its own share of the atomic, so it can still read it after the menu is
    // destroyed. The menu itself is reached only inside closures that run on the GUI thread.
    threaded_worker().submit([pages, shown, alive, sequence, current = current_search_] {
        std::vector<SearchResult> all;
        try {
            while (auto page = pages->next()) {
                // Superseded or the document closed: stop the child now.
                if (current->load() != sequence) return;
                // Copied into the full list before the page is moved into the closure below; the
                // other way round, the full list would miss these results.
                all.insert(all.end(), page->begin(), page->end());
                call_after([shown, page = std::move(*page)] {
                    if (SearchResultsDialog* d = shown->get(); d != nullptr && d->IsShown()) d->addResultSet(page);
                });
            }
            call_after([alive, sequence, all = std::move(all)]() mutable {
                if (const auto menu = alive.lock()) (*menu)->search_finished(sequence, std::move(all));
            });
        } catch (const std::exception& e) {
            // A pattern that does not compile ends here too: say so rather than leave the list waiting.
            log_exception(*get_logger("gui"), "The search failed", e);
            call_after([alive, sequence, message = fmt::format(fmt::runtime(_("Search failed: {error}")),
                                                               fmt::arg("error", e.what()))] {
                if (const auto menu = alive.lock()) (*menu)->search_failed(sequence, message);
            });
        }
    });
}

void SearchMenu::search_finished(std::uint64_t sequence, std::vector<SearchResult> results) {
    std::lock_guard lock(search_lock_);
    if (!is_latest(sequence)) return;
    // The count is taken before the results are moved into latest_results_ further down.
    const std::string message = fmt::format(fmt::runtime(_("Results | {total}")), fmt::arg("total", results.size()));
    announce(message, true);
    play_sound("ready");
    if (SearchResultsDialog* dialog = results_dialog_.get(); dialog != nullptr && dialog->IsShown()) {
        dialog->search_finished(to_wx(message));
    }
    latest_results_ = std::move(results);
    // Enabled only after the results are stored. A failed search does not get here, so Find Next
    // and Find Previous stay off as start_search left them.
    maintain_state(true);
}

void SearchMenu::search_failed(std::uint64_t sequence, const std::string& message) {
    std::lock_guard lock(search_lock_);
    if (!is_latest(sequence)) return;
    announce(message, true);
    if (SearchResultsDialog* dialog = results_dialog_.get()) dialog->search_failed(to_wx(message));
}

void SearchMenu::highlight_search_result(std::size_t page, std::size_t position) {
    call_after([alive = std::weak_ptr<SearchMenu*>(alive_), page, position] {
        const auto menu = alive.lock();
        if (!menu) return;
        SearchMenu& self = **menu;
        if (!self.reader().ready()) return;
        // The page is turned first, because the position is looked up in the text the view shows,
        // and the line found there is the one selected.
        self.reader().go_to_page(static_cast<long long>(page));
        const auto [start, end] = self.view().get_containing_line(position);
        self.view().select_text(start, end);
    });
}

void SearchMenu::onFindNext() { find_adjacent(true); }
void SearchMenu::onFindPrev() { find_adjacent(false); }

void SearchMenu::find_adjacent(bool forward) {
    // A negative current page is taken as page 0 before the conversion to an unsigned index, where
    // it would become a huge number.
    const auto page = static_cast<std::size_t>(std::max<long long>(reader().current_page(), 0));
    const auto [line_start, line_end] = view().get_containing_line(view().get_insertion_point());
    const std::vector<SearchResult> results = latest_results();
    std::optional<SearchResult> found;
    // Both directions step by line and rely on results being in reading order. With the caret's
    // line spanning 100 to 140 on page 3, a hit at 120 is passed over both ways; forward takes 150
    // on page 3 or else the first hit on a later page, backward takes 90 or else the last hit on
    // an earlier page.
    if (forward) {
        const auto it = std::find_if(results.begin(), results.end(), [&](const SearchResult& r) {
            return (r.page == page && r.position > line_end) || r.page > page;
        });
        if (it != results.end()) found = *it;
    } else {
        const auto it = std::find_if(results.rbegin(), results.rend(), [&](const SearchResult& r) {
            return (r.page == page && r.position < line_start) || r.page < page;
        });
        if (it != results.rend()) found = *it;
    }
    // There is no wrapping round: past the last or first result, or with no results at all, only
    // the sound is played.
    if (!found) return play_sound("navigation");
    highlight_search_result(found->page, found->position);
    signals::ReadingPositionChange change;
    change.position = found->position;
    change.tts_speech_prefix = _("Search Result");
    signals::reading_position_change.send(view().as_sender(), change);
}

void SearchMenu::onGoToLine() {
    // The view counts lines from 0 and the user from 1, so one is added here and taken off again
    // before the line's start is looked up: entering 12 goes to index 11.
    const long last = static_cast<long>(view().get_line_number(view().get_last_position())) + 1;
    const long current = static_cast<long>(view().get_line_number()) + 1;
    const std::string message =
        fmt::format(fmt::runtime(_("You are here: {current_line}\nYou can't go further than: {last_line}")),
                    fmt::arg("current_line", current), fmt::arg("last_line", last));
    wxNumberEntryDialog dialog(&view(), to_wx(message), to_wx(_("Line number")), to_wx(_("Jump to line")), current, 1,
                               last);
    if (dialog.ShowModal() != wxID_OK) return;
    // The spin control's value is read directly, so it is limited again here; the lower bound of 1
    // keeps number - 1 from going below zero.
    const long number = std::clamp(number_entry_value(dialog), 1L, last);
    view().focus_content_view();
    view().set_insertion_point(view().get_start_of_line(static_cast<std::size_t>(number - 1)));
}

void SearchMenu::onGoToPage() {
    const auto document = reader().document();
    GoToPageDialog dialog(&view(), document->page_count(),
                          static_cast<std::size_t>(std::max<long long>(reader().current_page(), 0)),
                          to_wx(_("Go To Page")));
    if (dialog.ShowModal() != wxID_OK) return;
    reader().go_to_page(static_cast<long long>(dialog.GetValue()));
}

void SearchMenu::onGoToPageByLabel() {
    const auto label = view().get_text_from_user(_("Go To Page By Label"), _("Page Label"));
    // No value means the prompt was cancelled, which ends quietly, unlike a label that is not
    // found.
    if (!label) return;
    bool found = false;
    try {
        // An exception leaves found false, so a document without usable labels gives the user the
        // same signal as an unknown label.
        found = reader().go_to_page_by_label(*label);
    } catch (const std::exception& e) {
        get_logger("gui")->info("No page labels: {}", e.what());
    }
    if (!found) view().notify_invalid_action();
}

}  // namespace lexivore::gui::book_viewer
