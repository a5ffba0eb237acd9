// The two dialogs of the Wikipedia quick search: choosing the term and language, and showing
// the article's summary.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/gui/dialogs.h"

class wxChoice;
class wxTextCtrl;

namespace lexivore::webservices::gui {

class SearchWikipediaDialog : public lexivore::gui::SimpleDialog {
public:
    // `language`: the code to preselect (its parent locale, else "en").
    SearchWikipediaDialog(wxWindow* parent, std::string term, std::string language);
    // (trimmed term, language code) after OK with a term; nothing otherwise.
    std::optional<std::pair<std::string, std::string>> GetValue() const;
    wxChoice* languages() const { return languages_; }
    wxTextCtrl* term_field() const { return term_field_; }
    // The codes in the order of the choice.
    const std::vector<std::string>& codes() const { return codes_; }

protected:
    void addControls(wxPanel* pane) override;

private:
    std::string term_;
    std::string language_;
    wxTextCtrl* term_field_ = nullptr;
    wxChoice* languages_ = nullptr;
    std::vector<std::string> codes_;
};

class ViewWikipediaDefinition : public lexivore::gui::SimpleDialog {
public:
    // `open_in_reader` opens the article as a document (the dialog closes first).
    ViewWikipediaDefinition(wxWindow* parent, std::string title, std::string summary, std::string url,
                            std::function<void(const std::string&)> open_in_reader);

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    void open_in_browser();
    std::string summary_;
    std::string url_;
    std::function<void(const std::string&)> open_in_reader_;
};

}  // namespace lexivore::webservices::gui
