// The bookshelf's form dialogs: the reading list and collections of documents being added or
// reclassified, the folder to import, the full-text query, its results and the bundle errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_prompts.h"
#include "lexivore/gui/dialogs.h"

class wxCheckBox;
class wxComboBox;
class wxNotebook;
class wxTextCtrl;

namespace lexivore::document {
class DocumentUri;
}

namespace lexivore::bookshelf::gui {

class EditDocumentClassificationDialog : public ::lexivore::gui::SimpleDialog {
public:
    // No `categories`: every stored reading list.
    EditDocumentClassificationDialog(wxWindow* parent, const wxString& title,
                                     std::optional<std::vector<std::string>> categories = std::nullopt,
                                     std::optional<std::string> given_category = std::nullopt,
                                     std::vector<std::string> tags_names = {}, bool can_fts_index = true);

    // (reading list trimmed, collections, index) on OK.
    std::optional<local_bookshelf::Classification> ShowModal_result();

    wxComboBox* category_combo = nullptr;
    wxTextCtrl* tags_text = nullptr;
    wxCheckBox* index_check = nullptr;

protected:
    void addControls(wxPanel* pane) override;

private:
    std::vector<std::string> categories_;
    std::optional<std::string> given_category_;
    std::vector<std::string> tags_names_;
    bool can_fts_index_;
};

// The collections typed in a text: split at every single space, each part trimmed, blanks dropped.
std::vector<std::string> split_collection_names(const std::string& text);

class AddFolderToLocalBookshelfDialog : public ::lexivore::gui::SimpleDialog {
public:
    AddFolderToLocalBookshelfDialog(wxWindow* parent, const wxString& title,
                                    std::vector<std::string> categories);
    // (folder, reading list trimmed, index) on OK when the folder exists.
    std::optional<local_bookshelf::FolderImport> ShowModal_result();

    wxTextCtrl* folder_text = nullptr;
    wxComboBox* category_combo = nullptr;
    wxCheckBox* index_check = nullptr;

protected:
    void addControls(wxPanel* pane) override;

private:
    std::vector<std::string> categories_;
};

class SearchBookshelfDialog : public ::lexivore::gui::SimpleDialog {
public:
    SearchBookshelfDialog(wxWindow* parent, const wxString& title);
    // None for a blank query.
    std::optional<local_bookshelf::SearchQuery> ShowModal_result();

    wxTextCtrl* query_text = nullptr;
    wxCheckBox* title_check = nullptr;
    wxCheckBox* content_check = nullptr;

protected:
    void addControls(wxPanel* pane) override;
};

// The URI a hit opens at: title hits at page 0 (their best page may be empty), content hits at
// their page and where their snippet starts. None when the hit's document is gone.
std::optional<document::DocumentUri> search_result_uri(const FullTextSearchResult& result, bool title_hit);

class BookshelfSearchResultsDialog : public ::lexivore::gui::SimpleDialog {
public:
    BookshelfSearchResultsDialog(wxWindow* parent, const wxString& title,
                                 std::vector<FullTextSearchResult> title_search_results = {},
                                 std::vector<FullTextSearchResult> content_search_results = {});

    wxNotebook* notebook = nullptr;

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    std::vector<FullTextSearchResult> title_results_;
    std::vector<FullTextSearchResult> content_results_;
};

class BundleErrorsDialog : public ::lexivore::gui::SimpleDialog {
public:
    BundleErrorsDialog(wxWindow* parent, const wxString& title,
                       std::vector<std::pair<std::string, std::string>> info);

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    std::vector<std::pair<std::string, std::string>> info_;
};

}  // namespace lexivore::bookshelf::gui
