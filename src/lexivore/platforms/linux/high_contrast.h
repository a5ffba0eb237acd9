// High contrast on Linux desktops, read from GSettings (no GUI library involved).
#pragma once

#include <gio/gio.h>

namespace lexivore::platforms {

// The accessibility setting "high-contrast" of org.gnome.desktop.a11y.interface when that schema
// is installed, else whether the GTK theme of org.gnome.desktop.interface is a "HighContrast"
// one. False when neither schema is there. `backend` null means the default settings backend.
bool high_contrast_from_settings(GSettingsSchemaSource* source, GSettingsBackend* backend = nullptr);

}  // namespace lexivore::platforms
