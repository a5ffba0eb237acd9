/*
 * Fills the list controls and keeps their rows from being changed one at a time. A rebuild has two
 * steps in a fixed order: rebuild_columns empties the list and creates the columns, then
 * rebuild_rows appends the rows. The row methods check a flag that rebuild_rows raises while it
 * works, so calls to them at other times throw.
 */
#include "lexivore/gui/list_views.h"

namespace lexivore::gui {

// The match is exact, so "Left" throws. set_columns converts the alignments before it rebuilds, so
// a bad one leaves the shown list untouched.
wxAlignment column_alignment_flag(std::string_view alignment) {
    if (alignment == "left") return wxALIGN_LEFT;
    if (alignment == "center") return wxALIGN_CENTER;
    if (alignment == "right") return wxALIGN_RIGHT;
    throw ValueError("Unknown alignment directive " + std::string(alignment));
}

// No editable cells: on GTK an editable cell turns Return into "start editing", which would take
// row activation away from every dialog that uses these lists.
DialogListCtrl::DialogListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDataViewListCtrl(parent, id, pos, size,
                         style | wxDV_SINGLE | wxDV_VERT_RULES | wxBORDER_SUNKEN) {}

void DialogListCtrl::set_focused_item(int index) {
    // With an empty list even index 0 stops here, and the keyboard focus stays where it was.
    if (index < 0 || index >= GetItemCount()) return;
    const wxDataViewItem item = RowToItem(index);
    SetFocus();
    EnsureVisible(item);
    Select(item);
    SetCurrentItem(item);
}

int DialogListCtrl::get_focused_index() const {
    const wxDataViewItem item = GetCurrentItem();
    return item.IsOk() ? ItemToRow(item) : -1;
}

void ObjectListViewBase::check_modifying() const {
    if (!modifying_) {
        throw RuntimeError("List is immutable. Use 'ImmutableObjectListView.set_objects' instead");
    }
}

void ObjectListViewBase::AppendItem(const wxVector<wxVariant>& values, wxUIntPtr data) {
    check_modifying();
    // The qualified name is needed here and in the next three methods; a bare call would recurse.
    wxDataViewListCtrl::AppendItem(values, data);
}

void ObjectListViewBase::PrependItem(const wxVector<wxVariant>& values, wxUIntPtr data) {
    check_modifying();
    wxDataViewListCtrl::PrependItem(values, data);
}

void ObjectListViewBase::InsertItem(unsigned int row, const wxVector<wxVariant>& values,
                                    wxUIntPtr data) {
    check_modifying();
    wxDataViewListCtrl::InsertItem(row, values, data);
}

void ObjectListViewBase::DeleteItem(unsigned int row) {
    check_modifying();
    wxDataViewListCtrl::DeleteItem(row);
}

void ObjectListViewBase::rebuild_columns(const std::vector<ColumnSpec>& columns) {
    // The old rows go first, as their cells belong to the old columns. set_objects relies on this,
    // because rebuild_rows only appends.
    DeleteAllItems();
    ClearColumns();
    for (const auto& c : columns) {
        // The current count is the index of the column about to be added: with editable_column_ 1,
        // the first pass compares 0 and the second 1.
        const bool editable = editable_column_ && *editable_column_ == GetColumnCount();
        AppendTextColumn(c.title, editable ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT,
                         c.width, c.align, wxDATAVIEW_COL_RESIZABLE);
    }
    for (unsigned int i = 0; i < GetColumnCount(); ++i) GetColumn(i)->SetWidth(100);
}

void ObjectListViewBase::rebuild_rows(const std::vector<std::vector<wxString>>& rows) {
    // The destructor lowers the flag even when an append throws, so the list cannot stay open to
    // changes.
    struct Modifying {
        bool& flag;
        explicit Modifying(bool& f) : flag(f) { flag = true; }
        ~Modifying() { flag = false; }
    } scope(modifying_);
    wxVector<wxVariant> values;
    for (const auto& row : rows) {
        // Without this, each row would also carry the cells of the rows before it: with three
        // columns, the second would have six.
        values.clear();
        for (const auto& cell : row) values.push_back(wxVariant(cell));
        // This is the checked method of this class, which passes because the flag is up.
        AppendItem(values);
    }
}

}  // namespace lexivore::gui
