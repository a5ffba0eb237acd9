/*
 * Collects the semantic elements of the current page and lets the user pick one from a list. The
 * reader supplies the text ranges of a type and the book window supplies the text for them, which
 * becomes the entries' names. The dialog refills its list whenever another type is chosen, and
 * run() hands back a copy of the selected entry. Moving to that entry's range is left to the
 * caller.
 */
#include "lexivore/gui/book_viewer/element_list.h"

#include <algorithm>

#include <wx/radiobox.h>
#include <wx/stattext.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/reader.h"
#include "lexivore/utils/text.h"

namespace lexivore::gui::book_viewer {

using structured_text::SemanticElementType;

namespace {

std::string kind_label(SemanticElementType type) {
    return _(std::string(structured_text::output_options(type).label));
}

// Trims both ends, no-break spaces included, and leaves inner blanks alone. Two blanks, "Hi", a
// blank and a newline give begin 2 and end 4, hence "Hi"; text of blanks alone gives an empty
// string.
std::string strip(std::u32string_view text) {
    const auto is_space = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xA0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return utils::utf32_to_utf8(text.substr(begin, end - begin));
}

}  // namespace

std::vector<ElementEntry> page_elements(BookViewerWindow& view, EBookReader& reader, SemanticElementType type) {
    std::vector<SemanticElementType> types{type};
    // Headings may be recorded under the general type or under a level, so both are queried. Each
    // entry keeps the type it was found under.
    if (type == SemanticElementType::HEADING) {
        types.insert(types.end(), structured_text::HEADING_LEVELS.begin(), structured_text::HEADING_LEVELS.end());
    }
    std::vector<ElementEntry> entries;
    for (const SemanticElementType each : types) {
        const bool whole_line = structured_text::output_options(each).speak_whole_line;
        for (const auto& range : reader.iter_semantic_ranges_for_elements_of_type(each)) {
            std::u32string text;
            if (whole_line) {
                // For these types the range only locates the element: the name is the whole line
                // around its start, while text_range stays the original range.
                const auto [start, stop] = view.get_containing_line(range.start);
                text = view.get_text_by_range(start, stop);
            } else {
                text = view.get_text_by_range(range.start, range.stop);
            }
            entries.push_back(ElementEntry{each, strip(text), range});
        }
    }
    // Entries were gathered type by type, so headings of different levels need merging into
    // reading order. Ranges (40,60), (10,20) and (10,15) come out as (10,15), (10,20), (40,60).
    std::sort(entries.begin(), entries.end(), [](const ElementEntry& a, const ElementEntry& b) {
        return std::pair(a.text_range.start, a.text_range.stop) < std::pair(b.text_range.start, b.text_range.stop);
    });
    return entries;
}

ElementListDialog::ElementListDialog(wxWindow* parent, const wxString& title, BookViewerWindow& view,
                                     EBookReader& reader)
    : SimpleDialog(parent, title), view_(view), reader_(reader) {
    // Runs in the constructor body because addControls ends by filling the list, which needs view_
    // and reader_ to be set.
    build();
}

void ElementListDialog::addControls(wxPanel* pane) {
    wxSizer* sizer = pane->GetSizer();
    wxArrayString labels;
    for (const SemanticElementType type : ElementKind) labels.Add(to_wx(kind_label(type)));
    // As many columns as labels puts all the choices in one row.
    element_type_ = new wxRadioBox(pane, wxID_ANY, to_wx(_("Element Type")), wxDefaultPosition, wxDefaultSize, labels,
                                   static_cast<int>(labels.size()), wxRA_SPECIFY_COLS);
    sizer->Add(element_type_, 0, wxEXPAND | wxALL, 5);
    set_accessible_name(element_type_, to_wx(_("Element Type")));
    elements_label_ = new wxStaticText(pane, wxID_ANY, to_wx(_("Elements")));
    sizer->Add(elements_label_, 0, wxALL, 5);
    elements_ = new ImmutableObjectListView<ElementEntry>(
        pane, wxID_ANY,
        {ColumnDefn<ElementEntry>(_("Name"), "left", 400, &ElementEntry::name)}, {}, wxDefaultPosition,
        wxSize(450, 300));
    sizer->Add(elements_, 1, wxEXPAND | wxALL, 5);
    set_labelled_by(elements_, elements_label_);
    element_type_->Bind(wxEVT_RADIOBOX, [this](wxCommandEvent& event) {
        const int index = event.GetInt();
        // The buttons were made from ElementKind in order, so the button index is the array index;
        // the check keeps out a negative or too large one.
        if (index >= 0 && index < static_cast<int>(ElementKind.size())) show_type(ElementKind[static_cast<std::size_t>(index)]);
    });
    elements_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { EndModal(wxID_OK); });
    // The first button starts out selected without sending an event, so its entries are loaded
    // here.
    show_type(ElementKind.front());
}

void ElementListDialog::show_type(SemanticElementType type) {
    const wxString label = to_wx(kind_label(type));
    elements_label_->SetLabel(label);
    set_accessible_name(elements_, label);
    elements_->set_objects(page_elements(view_, reader_, type), 0, false);
}

std::optional<ElementEntry> ElementListDialog::chosen() const {
    // Returned by value, so the entry stays valid when the dialog and its list are gone.
    if (const ElementEntry* entry = elements_->get_selected()) return *entry;
    return std::nullopt;
}

std::optional<ElementEntry> ElementListDialog::run() {
    if (ShowModal() != wxID_OK) return std::nullopt;
    return chosen();
}

}  // namespace lexivore::gui::book_viewer
