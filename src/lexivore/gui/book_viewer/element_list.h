// The list of the current page's headings, links, lists, tables and quotes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/list_views.h"
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/structured_text/text_range.h"

class wxRadioBox;
class wxStaticText;

namespace lexivore {
class EBookReader;
}

namespace lexivore::gui::book_viewer {

class BookViewerWindow;

// The element types offered, in the order of the choice.
inline constexpr std::array<structured_text::SemanticElementType, 5> ElementKind = {
    structured_text::SemanticElementType::HEADING, structured_text::SemanticElementType::LINK,
    structured_text::SemanticElementType::LIST, structured_text::SemanticElementType::TABLE,
    structured_text::SemanticElementType::QUOTE};

struct ElementEntry {
    structured_text::SemanticElementType type;
    std::string name;
    structured_text::TextRange text_range;
};

// The entries of one type on the current page, by text range.
std::vector<ElementEntry> page_elements(BookViewerWindow& view, EBookReader& reader,
                                        structured_text::SemanticElementType type);

class ElementListDialog : public SimpleDialog {
public:
    ElementListDialog(wxWindow* parent, const wxString& title, BookViewerWindow& view, EBookReader& reader);

    // After OK: the focused entry, if any.
    std::optional<ElementEntry> chosen() const;
    // Shows the dialog modally: the chosen entry, or nothing.
    std::optional<ElementEntry> run();

    wxRadioBox* element_type() const { return element_type_; }
    ImmutableObjectListView<ElementEntry>* elements() const { return elements_; }
    void show_type(structured_text::SemanticElementType type);

protected:
    void addControls(wxPanel* pane) override;

private:
    BookViewerWindow& view_;
    EBookReader& reader_;
    wxRadioBox* element_type_ = nullptr;
    wxStaticText* elements_label_ = nullptr;
    ImmutableObjectListView<ElementEntry>* elements_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer
