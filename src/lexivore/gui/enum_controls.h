// Choice controls filled from an enumeration. An enumeration E takes part by declaring, beside
// it (found by argument-dependent lookup):
//   std::vector<E> enum_members(std::type_identity<E>);    // in member order
//   std::string enum_name(std::type_identity<E>);          // for error messages
//   std::string display(E);                                // the text shown for a member
#pragma once

#include <algorithm>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <wx/choice.h>
#include <wx/radiobox.h>

#include "lexivore/errors.h"
#include "lexivore/gui/wx_text.h"

namespace lexivore::gui {

// Thrown by SetSelectionByValue for a value that enum_members does not list.
LEXIVORE_DEFINE_ERROR(TypeError, LexivoreError);

// Passing std::type_identity<E> lets argument-dependent lookup find the functions in the namespace
// of E without needing a value of E.
template <class E>
concept DisplayEnum = std::is_enum_v<E> && requires(E e) {
    { enum_members(std::type_identity<E>{}) } -> std::convertible_to<std::vector<E>>;
    { enum_name(std::type_identity<E>{}) } -> std::convertible_to<std::string>;
    { display(e) } -> std::convertible_to<std::string>;
};

// Ties item i of the control to members_[i]. Texts and members come from separate calls of
// enum_members, so it must return the same list in the same order each time, and items must not be
// added, removed or sorted afterwards.
template <DisplayEnum E>
class EnumItemContainerMixin {
public:
    // The member at the selection; nothing when no item is selected.
    std::optional<E> GetSelectedValue() const {
        // The selection is wxNOT_FOUND (-1) when no item is selected, so the sign is tested before
        // the cast to an unsigned index.
        const int index = container_->GetSelection();
        if (index < 0 || static_cast<std::size_t>(index) >= members_.size()) return std::nullopt;
        return members_[static_cast<std::size_t>(index)];
    }

    void SetSelectionByValue(E value) {
        // Selects by position and not by numeric value: with members valued 0, 2 and 5, the value
        // 5 selects item 2.
        const auto it = std::find(members_.begin(), members_.end(), value);
        if (it == members_.end()) {
            // The number is printed through the underlying type, because the value may have no
            // display text.
            throw TypeError(std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))) +
                            " is not a " + std::string(enum_name(std::type_identity<E>{})));
        }
        container_->SetSelection(static_cast<int>(it - members_.begin()));
    }

protected:
    // Static because the controls below call it for the arguments of their first base, before the
    // mixin itself is constructed.
    static wxArrayString display_texts() {
        wxArrayString texts;
        for (E member : enum_members(std::type_identity<E>{})) {
            texts.Add(to_wx(std::string(display(member))));
        }
        return texts;
    }

    // The container must already hold its items, since the first one is selected here. An
    // enumeration without members leaves the selection alone.
    explicit EnumItemContainerMixin(wxItemContainerImmutable* container)
        : container_(container), members_(enum_members(std::type_identity<E>{})) {
        if (!members_.empty()) container_->SetSelection(0);
    }

private:
    // Not owned: it points at the control that this mixin is a part of.
    wxItemContainerImmutable* container_;
    std::vector<E> members_;
};

// The order of the bases matters: wxRadioBox is constructed with its items first, and only then
// can the mixin select one.
template <DisplayEnum E>
class EnumRadioBox : public wxRadioBox, public EnumItemContainerMixin<E> {
public:
    EnumRadioBox(wxWindow* parent, wxWindowID id, const wxString& label,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 int majorDimension = 0, long style = wxRA_SPECIFY_COLS)
        : wxRadioBox(parent, id, label, pos, size, EnumItemContainerMixin<E>::display_texts(),
                     majorDimension, style),
          EnumItemContainerMixin<E>(static_cast<wxRadioBox*>(this)) {}
};

// Needs the same order of bases as EnumRadioBox. Do not pass wxCB_SORT in the style: sorted items
// would no longer match the member order.
template <DisplayEnum E>
class EnumChoice : public wxChoice, public EnumItemContainerMixin<E> {
public:
    EnumChoice(wxWindow* parent, wxWindowID id = wxID_ANY,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = 0)
        : wxChoice(parent, id, pos, size, EnumItemContainerMixin<E>::display_texts(), style),
          EnumItemContainerMixin<E>(static_cast<wxChoice*>(this)) {}
};

}  // namespace lexivore::gui
