// Accessible names for controls. wx's SetName never reaches the screen reader on GTK, so every
// focusable control of the program gets its name through here.
#pragma once

#include <wx/string.h>

class wxWindow;
typedef struct _GtkWidget GtkWidget;

namespace lexivore::gui {

// The GTK widget that carries a control's accessible object: the one that takes the keyboard
// focus (the text view of a multi-line text, the tree view of a data view, ...).
GtkWidget* accessible_widget(wxWindow* control);

// Sets the name the screen reader speaks for the control. Changing the name of a control the
// user is on is announced: the accessibility bridge reports the change to the screen reader.
void set_accessible_name(wxWindow* control, const wxString& name);
// The same without telling the screen reader: it finds the new name the next time it asks.
void set_accessible_name_quietly(wxWindow* control, const wxString& name);
wxString get_accessible_name(wxWindow* control);

void set_accessible_description(wxWindow* control, const wxString& description);

// Ties a visible label to the control it names (both directions of the relation), so the
// screen reader reads the label with the control.
void set_labelled_by(wxWindow* control, wxWindow* label);

// A label's text without its mnemonic marker, fit for an accessible name ("&From:" -> "From:").
wxString label_to_name(const wxString& label);

// Names the control after its visible label and ties the two together.
void label_control(wxWindow* control, wxWindow* label);

// Gives a dialog the dialog role (GTK gives every top-level window the frame role, and the
// screen reader reads a dialog's text only for a dialog or an alert), and names each of its
// unnamed focusable controls after the label in front of it: the dialogs wx builds itself
// (number and text entry, single choice) name nothing.
void prepare_dialog_for_screen_reader(wxWindow* dialog);

// From now on every dialog is prepared as it is shown. Once per process, on the GUI thread.
void prepare_dialogs_for_screen_reader();

}  // namespace lexivore::gui
