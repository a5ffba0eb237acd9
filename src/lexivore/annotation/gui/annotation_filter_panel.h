// The managers' filter row: book (all-books manager), tag, section (open book), content, Apply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <wx/panel.h>

#include "lexivore/annotation/content_annotations.h"

class wxChoice;
class wxComboBox;
class wxTextCtrl;

namespace lexivore::annotation::gui {

class AnnotationFilterPanel : public wxPanel {
  public:
    // book id (none: any book), tag, section title, content: each trimmed.
    using FilterCallback = std::function<void(std::optional<std::int64_t>, const std::string&,
                                              const std::string&, const std::string&)>;

    AnnotationFilterPanel(wxWindow* parent, const ContentAnnotations& annotator,
                          FilterCallback filter_callback, bool by_book = false);

    // Reloads the book or section list and the tag list.
    void refresh_choices();
    // The first field: the book choice in by-book mode, else the tag box.
    wxWindow* first_field() const;
    void apply();

    wxChoice* book_ctrl() const { return book_; }
    wxComboBox* tag_ctrl() const { return tag_; }
    wxComboBox* section_ctrl() const { return section_; }
    wxTextCtrl* content_ctrl() const { return content_; }

  private:
    const ContentAnnotations& annotator_;
    FilterCallback callback_;
    bool by_book_;
    std::vector<std::int64_t> book_ids_;
    wxChoice* book_ = nullptr;
    wxComboBox* tag_ = nullptr;
    wxComboBox* section_ = nullptr;
    wxTextCtrl* content_ = nullptr;
};

}  // namespace lexivore::annotation::gui
