/*
 * Writes names, descriptions, roles and label relations to the ATK objects behind wx controls. The
 * setters reach their object through atk_of, which picks the widget with accessible_widget, and do
 * nothing when there is none. For dialogs, an event filter catches the show event, sets the role
 * and walks the children, carrying the latest label along to name the controls that follow it.
 */
#include "lexivore/gui/accessibility.h"

#include <gtk/gtk.h>
#include <wx/combobox.h>
#include <wx/control.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace lexivore::gui {

// The more specific widget wins: the tree view, then the widget wx connects its events to, then
// the outer handle, which is null while the control has not been created.
GtkWidget* accessible_widget(wxWindow* control) {
    if (control == nullptr) return nullptr;
    // wxDataViewCtrl's own widget is the scrolled window around its tree view.
    if (auto* dv = dynamic_cast<wxDataViewCtrl*>(control)) return dv->GtkGetTreeView();
    if (GtkWidget* w = control->GetConnectWidget()) return w;
    return static_cast<GtkWidget*>(control->GetHandle());
}

namespace {
AtkObject* atk_of(wxWindow* control) {
    GtkWidget* widget = accessible_widget(control);
    return widget != nullptr ? gtk_widget_get_accessible(widget) : nullptr;
}
}  // namespace

void set_accessible_name(wxWindow* control, const wxString& name) {
    if (AtkObject* atk = atk_of(control)) {
        // ATK emits "accessible-name" only on a real change; the bridge forwards it to AT-SPI.
        atk_object_set_name(atk, name.utf8_str());
    }
}

void set_accessible_name_quietly(wxWindow* control, const wxString& name) {
    AtkObject* atk = atk_of(control);
    if (atk == nullptr) return;
    // atk_object_set_name notifies "accessible-name" after the class has stored the name.
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(atk);
    // A class may leave this slot null; the name then stays as it was.
    if (klass->set_name != nullptr) klass->set_name(atk, name.utf8_str());
}

// A missing accessible object and a missing name both read as empty, so the dialog walk treats
// either as unnamed.
wxString get_accessible_name(wxWindow* control) {
    AtkObject* atk = atk_of(control);
    const char* name = atk != nullptr ? atk_object_get_name(atk) : nullptr;
    return name != nullptr ? wxString::FromUTF8(name) : wxString();
}

void set_accessible_description(wxWindow* control, const wxString& description) {
    if (AtkObject* atk = atk_of(control)) {
        atk_object_set_description(atk, description.utf8_str());
    }
}

void set_labelled_by(wxWindow* control, wxWindow* label) {
    AtkObject* target = atk_of(control);
    AtkObject* source = atk_of(label);
    // Both ends are resolved before either relation is added, so a one-sided tie cannot arise
    // here.
    if (target == nullptr || source == nullptr) return;
    atk_object_add_relationship(target, ATK_RELATION_LABELLED_BY, source);
    atk_object_add_relationship(source, ATK_RELATION_LABEL_FOR, target);
}

// A doubled ampersand stands for a real one: "Save && E&xit" becomes "Save & Exit".
wxString label_to_name(const wxString& label) { return wxControl::RemoveMnemonics(label); }

// The label must not be null, as its text is read at once; a null control is merely passed over.
void label_control(wxWindow* control, wxWindow* label) {
    set_accessible_name(control, label_to_name(label->GetLabel()));
    set_labelled_by(control, label);
}

namespace {
bool is_label_like(wxWindow* window) {
    return dynamic_cast<wxStaticText*>(window) != nullptr || dynamic_cast<wxStaticBox*>(window) != nullptr ||
           dynamic_cast<wxStaticLine*>(window) != nullptr;
}

// The combo box's drop-down button takes the focus on its own and has no text.
void name_drop_down_button(wxComboBox* combo) {
    const wxString name = get_accessible_name(combo);
    if (name.empty()) return;
    // forall also visits a container's internal children, which foreach leaves out. It finishes
    // before returning, so the temporary UTF-8 buffer passed as data outlives every callback.
    gtk_container_forall(
        GTK_CONTAINER(combo->GetHandle()),
        [](GtkWidget* child, gpointer data) {
            if (!GTK_IS_TOGGLE_BUTTON(child)) return;
            AtkObject* atk = gtk_widget_get_accessible(child);
            const char* current = atk != nullptr ? atk_object_get_name(atk) : nullptr;
            // Null and empty both count as unnamed; a button that already has a name keeps it.
            if (atk != nullptr && (current == nullptr || *current == '\0')) {
                atk_object_set_name(atk, static_cast<const char*>(data));
            }
        },
        const_cast<char*>(static_cast<const char*>(name.utf8_str())));
}

// Children in creation order, which is the order of the labels in front of the controls.
void name_after_labels(wxWindow* parent, wxStaticText*& last_label) {
    // last_label is shared by reference across the recursion, so a label in front of a panel also
    // names an unnamed control inside it. It holds until the next non-empty label: after "&Host:"
    // and a text field, an unnamed control in a following panel becomes "Host:" too.
    for (wxWindow* child : parent->GetChildren()) {
        // A child dialog has labels of its own and is prepared when it is shown itself.
        if (child->IsTopLevel()) continue;
        if (auto* label = dynamic_cast<wxStaticText*>(child)) {
            if (!label->GetLabel().empty()) last_label = label;
            continue;
        }
        // Boxes and lines are wxControls as well and would otherwise take the preceding label as
        // their name.
        if (is_label_like(child)) continue;
        // Controls with a name are left alone, which keeps names set by the program and stops a
        // second showing from adding the relations again.
        if (dynamic_cast<wxControl*>(child) != nullptr && get_accessible_name(child).empty() &&
            last_label != nullptr) {
            label_control(child, last_label);
        }
        // Comes after label_control, because the button copies the name the combo box may have
        // received just now.
        if (auto* combo = dynamic_cast<wxComboBox*>(child)) name_drop_down_button(combo);
        name_after_labels(child, last_label);
    }
}

class DialogPreparer final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        // Hiding sends the same event type, so IsShown picks out the showing.
        if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown()) {
            if (auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject())) {
                prepare_dialog_for_screen_reader(dialog);
            }
        }
        // Event_Skip lets the event go on to its normal handlers.
        return Event_Skip;
    }
};
}  // namespace

void prepare_dialog_for_screen_reader(wxWindow* dialog) {
    if (dialog == nullptr) return;
    if (auto* widget = static_cast<GtkWidget*>(dialog->GetHandle())) {
        if (AtkObject* atk = gtk_widget_get_accessible(widget)) atk_object_set_role(atk, ATK_ROLE_DIALOG);
    }
    // Starts empty, so controls ahead of the first label stay unnamed.
    wxStaticText* last_label = nullptr;
    name_after_labels(dialog, last_label);
}

void prepare_dialogs_for_screen_reader() {
    // The static initialiser runs once, so repeated calls add no second filter. The filter is
    // never deleted, since wx keeps a pointer to it.
    static DialogPreparer* preparer = [] {
        auto* filter = new DialogPreparer;
        wxEvtHandler::AddFilter(filter);
        return filter;
    }();
    (void)preparer;
}

}  // namespace lexivore::gui
