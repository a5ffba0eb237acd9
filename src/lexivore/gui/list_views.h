// Read-only report lists: column definitions, the dialog list and a list bound to objects. All
// are native GTK tree views (wxDataViewListCtrl), so the screen reader sees every row and cell.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <wx/dataview.h>

#include "lexivore/errors.h"
#include "lexivore/gui/wx_text.h"

namespace lexivore::gui {

// The column format for "left", "center" or "right"; anything else raises ValueError.
wxAlignment column_alignment_flag(std::string_view alignment);

// Text of a plain value for a cell.
inline std::string cell_text(const std::string& value) { return value; }
inline std::string cell_text(const char* value) { return value != nullptr ? value : ""; }
template <class V>
    requires std::is_arithmetic_v<V>
std::string cell_text(V value) {
    if constexpr (std::is_same_v<V, bool>) {
        return value ? "True" : "False";
    } else {
        return fmt::format("{}", value);  // shortest form: 1.5, not 1.500000
    }
}

// One column of an object list. The cell text comes from a converter called with the object,
// or from an attribute name, looked up through an `attribute_text(const T&, std::string_view)`
// function found beside T.
template <class T>
struct ColumnDefn {
    using Converter = std::function<std::string(const T&)>;

    const std::string title;
    const std::string alignment;
    const int width;
    const std::variant<std::string, Converter> string_converter;

    ColumnDefn(std::string title, std::string alignment, int width, std::string attribute)
        : title(std::move(title)), alignment(std::move(alignment)), width(width),
          string_converter(std::move(attribute)) {}
    ColumnDefn(std::string title, std::string alignment, int width, const char* attribute)
        : ColumnDefn(std::move(title), std::move(alignment), width, std::string(attribute)) {}
    ColumnDefn(std::string title, std::string alignment, int width, Converter converter)
        : title(std::move(title)), alignment(std::move(alignment)), width(width),
          string_converter(std::move(converter)) {}
    // A data member stands for the attribute of the same name.
    template <class M>
    ColumnDefn(std::string title, std::string alignment, int width, M T::*member)
        : ColumnDefn(std::move(title), std::move(alignment), width,
                     Converter([member](const T& obj) { return cell_text(obj.*member); })) {}

    wxAlignment alignment_flag() const { return column_alignment_flag(alignment); }

    std::string text_of(const T& obj) const {
        if (const auto* converter = std::get_if<Converter>(&string_converter)) {
            return (*converter)(obj);
        }
        const std::string& attribute = std::get<std::string>(string_converter);
        if constexpr (requires { attribute_text(obj, std::string_view(attribute)); }) {
            return attribute_text(obj, std::string_view(attribute));
        } else {
            throw LookupError("Objects of this list have no attribute '" + attribute + "'");
        }
    }
};

// A report list for dialogs: sunken border, single selection, vertical rules; the last column
// takes the rest of the width.
class DialogListCtrl : public wxDataViewListCtrl {
public:
    explicit DialogListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                            const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxDefaultSize, long style = 0);

    // Focuses the list and makes the row the selected, focused and visible one; an index past
    // the last row is ignored.
    void set_focused_item(int index);
    // Index of the focused row, -1 when there is none.
    int get_focused_index() const;
};

// The non-template half of ImmutableObjectListView: rows are only ever replaced all at once.
class ObjectListViewBase : public DialogListCtrl {
public:
    using DialogListCtrl::DialogListCtrl;

    // Row by row changes are refused unless the view itself is rebuilding.
    void AppendItem(const wxVector<wxVariant>& values, wxUIntPtr data = 0);
    void PrependItem(const wxVector<wxVariant>& values, wxUIntPtr data = 0);
    void InsertItem(unsigned int row, const wxVector<wxVariant>& values, wxUIntPtr data = 0);
    void DeleteItem(unsigned int row);

    // One column whose cells the user may edit in place (F2 or EditItem); the owner applies the
    // ended edit and rebuilds the rows whole. Takes effect at the next set_columns.
    void set_editable_column(std::optional<unsigned int> column) { editable_column_ = column; }

protected:
    struct ColumnSpec {
        wxString title;
        wxAlignment align;
        int width;
    };
    void rebuild_columns(const std::vector<ColumnSpec>& columns);
    void rebuild_rows(const std::vector<std::vector<wxString>>& rows);

private:
    void check_modifying() const;
    bool modifying_ = false;
    std::optional<unsigned int> editable_column_;
};

template <class T>
class ImmutableObjectListView : public ObjectListViewBase {
public:
    explicit ImmutableObjectListView(wxWindow* parent, wxWindowID id = wxID_ANY,
                                     std::vector<ColumnDefn<T>> columns = {},
                                     std::vector<T> objects = {},
                                     const wxPoint& pos = wxDefaultPosition,
                                     const wxSize& size = wxDefaultSize, long style = 0)
        : ObjectListViewBase(parent, id, pos, size, style) {
        set_columns(std::move(columns));
        if (!objects.empty()) set_objects(std::move(objects));
    }

    void set_columns(std::vector<ColumnDefn<T>> columns) {
        std::vector<ColumnSpec> specs;
        specs.reserve(columns.size());
        for (const auto& c : columns) specs.push_back({to_wx(c.title), c.alignment_flag(), c.width});
        rebuild_columns(specs);
        columns_ = std::move(columns);
    }

    void set_objects(std::vector<T> objects, int focus_item = 0, bool set_focus = true) {
        objects_ = std::move(objects);
        set_columns(std::vector<ColumnDefn<T>>(columns_));
        std::vector<std::vector<wxString>> rows;
        rows.reserve(objects_.size());
        for (const T& obj : objects_) {
            std::vector<wxString> cells;
            cells.reserve(columns_.size());
            for (const auto& c : columns_) cells.push_back(to_wx(c.text_of(obj)));
            rows.push_back(std::move(cells));
        }
        rebuild_rows(rows);
        if (set_focus) set_focused_item(focus_item);
    }

    // The object of the focused row, nullptr when no row is focused.
    const T* get_selected() const {
        const int index = get_focused_index();
        if (index < 0 || static_cast<std::size_t>(index) >= objects_.size()) return nullptr;
        return &objects_[static_cast<std::size_t>(index)];
    }

    const std::vector<T>& objects() const { return objects_; }
    const std::vector<ColumnDefn<T>>& columns() const { return columns_; }

private:
    std::vector<ColumnDefn<T>> columns_;
    std::vector<T> objects_;
};

}  // namespace lexivore::gui
