// The search form and the modeless list that fills with results while the search goes on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lexivore/document/search.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/list_views.h"
#include "lexivore/gui/page_range.h"

class wxCheckBox;
class wxComboBox;
class wxGauge;

namespace lexivore::document {
class BaseDocument;
}

namespace lexivore::gui::book_viewer {

class SearchBookDialog : public SimpleDialog {
public:
    SearchBookDialog(wxWindow* parent, document::BaseDocument& document, const wxString& title);
    ~SearchBookDialog() override;

    document::SearchRequest GetValue() const;

    wxComboBox* search_term = nullptr;
    wxCheckBox* case_sensitive = nullptr;
    wxCheckBox* whole_word = nullptr;
    wxCheckBox* is_regex = nullptr;
    PageRangeControl* search_range() const { return range_.get(); }

protected:
    void addControls(wxPanel* pane) override;

private:
    void on_regex(wxCommandEvent& event);
    void on_cancel(wxCommandEvent& event);

    document::BaseDocument& document_;
    std::unique_ptr<PageRangeControl> range_;
};

class SearchResultsDialog : public Dialog {
public:
    // (page index, position) of a result to show.
    using ShowFunction = std::function<void(std::size_t, std::size_t)>;

    // `document` answers the section of a single-page document's results.
    SearchResultsDialog(ShowFunction show, int num_steps, std::shared_ptr<document::BaseDocument> document,
                        wxWindow* parent, const wxString& title);

    void addResultSet(const std::vector<document::SearchResult>& results);
    void addResult(const document::SearchResult& result);
    // The search could not run: the gauge stops, the title tells why.
    // The search has ended: the gauge is full and the title tells the outcome.
    void search_finished(const wxString& title);
    void search_failed(const wxString& message);

    DialogListCtrl* result_list() const { return list_; }
    wxGauge* progress() const { return gauge_; }

protected:
    void addControls(wxSizer* sizer, wxWindow* parent) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    void on_activated(wxDataViewEvent& event);

    ShowFunction show_;
    int num_steps_;
    std::shared_ptr<document::BaseDocument> document_;
    bool is_single_page_;
    bool has_sections_;
    std::recursive_mutex list_lock_;
    DialogListCtrl* list_ = nullptr;
    wxGauge* gauge_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer
