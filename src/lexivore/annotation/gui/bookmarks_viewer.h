// The open book's bookmarks: jump to one, rename it in place (F2), remove it.
#pragma once

#include <optional>

#include "lexivore/annotation/annotator.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/list_views.h"

class wxButton;
class wxDataViewEvent;

namespace lexivore::annotation::gui {

class AnnotationService;

class BookmarksViewer : public ::lexivore::gui::SimpleDialog {
  public:
    using ListView = ::lexivore::gui::ImmutableObjectListView<Bookmark>;

    BookmarksViewer(wxWindow* parent, EBookReader& reader, const wxString& title,
                    AnnotationService* service = nullptr);

    ListView* list() const { return list_; }
    wxButton* remove_button() const { return remove_; }

    void fill(int focus_item = 0);
    // F2: edits the focused row's name in place, a placeholder name emptied first.
    void start_rename();
    // The end of an in-place edit: `cancelled` keeps the old name.
    void finish_rename(std::int64_t id, const wxString& text, bool cancelled);
    void remove_selected();
    void activate_selected();

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

  private:
    EBookReader& reader_;
    Bookmarker bookmarker_;
    AnnotationService* service_;
    ListView* list_ = nullptr;
    wxButton* remove_ = nullptr;
    std::optional<std::int64_t> editing_;
};

}  // namespace lexivore::annotation::gui
