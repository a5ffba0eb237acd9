// The Search menu: find in the document, find next and previous, jump to a line, go to a page by
// number or by label.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/weakref.h>

#include "lexivore/document/search.h"
#include "lexivore/gui/book_viewer/base_menu.h"
#include "lexivore/signals.h"

class wxCommandEvent;

namespace lexivore::gui::book_viewer {

class SearchResultsDialog;

class SearchMenu : public BaseMenu {
public:
    explicit SearchMenu(BookViewerWindow& view);
    ~SearchMenu() override;

    // Go To Page By Label follows the document's page labels; Find Next and Previous `enable`.
    void maintain_state(bool enable);
    // Goes to the page and selects the line holding the position (on the GUI thread's next turn).
    void highlight_search_result(std::size_t page, std::size_t position);
    void reset_search_state();

    void onSearchBook();
    void onFindNext();
    void onFindPrev();
    void onGoToLine();
    void onGoToPage();
    void onGoToPageByLabel();

    std::vector<document::SearchResult> latest_results() const;
    const std::string& recent_search_term() const { return recent_search_term_; }
    // The dialog of the search started last, while it is shown.
    SearchResultsDialog* results_dialog() const { return results_dialog_.get(); }

protected:
    void create() override;

private:
    struct Request {
        std::uint64_t sequence;
        document::SearchRequest request;
    };

    void on_command(wxCommandEvent& event);
    void start_search(const document::SearchRequest& request);
    void search_finished(std::uint64_t sequence, std::vector<document::SearchResult> results);
    void search_failed(std::uint64_t sequence, const std::string& message);
    void find_adjacent(bool forward);
    bool is_latest(std::uint64_t sequence) const;

    mutable std::recursive_mutex search_lock_;
    std::vector<document::SearchResult> latest_results_;
    std::string recent_search_term_;
    std::optional<Request> latest_request_;
    std::uint64_t request_counter_ = 0;
    wxWeakRef<SearchResultsDialog> results_dialog_;
    // Work queued for the GUI thread checks it, so nothing reaches a destroyed menu.
    std::shared_ptr<SearchMenu*> alive_;
    // The sequence number of the search that may still run; 0 for none.
    std::shared_ptr<std::atomic<std::uint64_t>> current_search_;
    signals::Connection unloaded_;
};

}  // namespace lexivore::gui::book_viewer
