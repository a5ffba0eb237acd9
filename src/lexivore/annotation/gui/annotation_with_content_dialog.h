// The managers of comments and highlights: filter, sort, view, edit, tag, delete, copy, export.
// With a document open they list its annotations; without one every book's, and choosing one
// opens its book.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/annotation/content_annotations.h"
#include "lexivore/annotation/filter_and_sort_state.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/list_views.h"

class wxButton;
class wxToggleButton;

namespace lexivore::annotation::gui {

class AnnotationFilterPanel;
class AnnotationService;

class AnnotationWithContentDialog : public ::lexivore::gui::SimpleDialog {
  public:
    using ListView = ::lexivore::gui::ImmutableObjectListView<ContentItem>;

    AnnotationWithContentDialog(wxWindow* parent, const wxString& title, EBookReader& reader,
                                std::unique_ptr<ContentAnnotations> annotator,
                                bool editable = false);

    // After the modal run: goes to the item the user activated, if any.
    void go_to_activated();

    const FilterAndSortState& state() const { return state_; }
    ListView* list() const { return list_; }
    AnnotationFilterPanel* filter_panel() const { return filter_panel_; }
    const std::vector<wxButton*>& item_buttons() const { return item_buttons_; }
    bool by_book() const { return by_book_; }

    void refresh();
    void press_sort(AnnotationSortCriteria sort);
    void set_ascending(bool asc);
    void view_selected(bool edit);
    void delete_selected();
    void edit_tags_selected();
    void copy_selected();
    void export_items();
    void activate_selected();

  protected:
    void addControls(wxPanel* pane) override;
    // Where an activated item leads.
    virtual void go_to(const ContentItem& item) = 0;
    AnnotationService* service() const;

    EBookReader& reader_;
    std::unique_ptr<ContentAnnotations> annotator_;

  private:
    void on_char_hook(wxKeyEvent& event);
    void refresh_choices();

    wxString title_;
    bool editable_;
    bool by_book_;
    FilterAndSortState state_;
    AnnotationFilterPanel* filter_panel_ = nullptr;
    std::vector<std::pair<AnnotationSortCriteria, wxToggleButton*>> sort_toggles_;
    wxToggleButton* ascending_ = nullptr;
    ListView* list_ = nullptr;
    std::vector<wxButton*> item_buttons_;
    std::optional<ContentItem> activated_;
};

// The open book's comments (editable).
class CommentsDialog : public AnnotationWithContentDialog {
  public:
    using AnnotationWithContentDialog::AnnotationWithContentDialog;

  protected:
    void go_to(const ContentItem& item) override;
};

// The open book's highlights (read-only).
class QuotesDialog : public AnnotationWithContentDialog {
  public:
    using AnnotationWithContentDialog::AnnotationWithContentDialog;

  protected:
    void go_to(const ContentItem& item) override;
};

// Every book's comments or highlights, when no document is open.
class GenericAnnotationWithContentDialog : public AnnotationWithContentDialog {
  public:
    using AnnotationWithContentDialog::AnnotationWithContentDialog;

  protected:
    void go_to(const ContentItem& item) override;
};

}  // namespace lexivore::annotation::gui
