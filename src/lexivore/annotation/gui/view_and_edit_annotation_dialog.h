// One comment or highlight: its content and tags, editable or read-only with its dates.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/annotation/content_annotations.h"
#include "lexivore/gui/dialogs.h"

class wxTextCtrl;

namespace lexivore::annotation::gui {

// "Added" and the dates of the single-annotation dialog: format_datetime, medium, local time.
std::string format_annotation_date(const std::optional<database::Timestamp>& when);

struct EditedAnnotation {
    std::string content;
    // The tags as typed: white-space separated words.
    std::string tags;
};

class ViewAndEditAnnotationDialog : public ::lexivore::gui::SimpleDialog {
  public:
    ViewAndEditAnnotationDialog(wxWindow* parent, const wxString& title, ContentItem annotation,
                                std::vector<std::string> tags, bool editable = false);

    // After ShowModal answered wxID_OK in the editable form; none otherwise.
    std::optional<EditedAnnotation> result() const { return result_; }
    wxTextCtrl* content_ctrl() const { return content_; }
    wxTextCtrl* tags_ctrl() const { return tags_; }

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

  private:
    ContentItem annotation_;
    std::vector<std::string> tag_list_;
    bool editable_;
    wxTextCtrl* content_ = nullptr;
    wxTextCtrl* tags_ = nullptr;
    std::optional<EditedAnnotation> result_;
};

}  // namespace lexivore::annotation::gui
