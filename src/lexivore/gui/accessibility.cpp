#include "lexivore/gui/accessibility.h"

#include <gtk/gtk.h>
#include <wx/control.h>
#include <wx/dataview.h>
#include <wx/window.h>

namespace lexivore::gui {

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
    if (target == nullptr || source == nullptr) return;
    atk_object_add_relationship(target, ATK_RELATION_LABELLED_BY, source);
    atk_object_add_relationship(source, ATK_RELATION_LABEL_FOR, target);
}

wxString label_to_name(const wxString& label) { return wxControl::RemoveMnemonics(label); }

void label_control(wxWindow* control, wxWindow* label) {
    set_accessible_name(control, label_to_name(label->GetLabel()));
    set_labelled_by(control, label);
}

}  // namespace lexivore::gui
