/*
 * Decides from GSettings whether the desktop uses high contrast. The accessibility key is asked
 * first and the GTK theme name is the fallback; both go through open_settings, which hands back a
 * settings object only after schema, key and value type have been checked. The caller owns that
 * object and releases it.
 */
#include "lexivore/platforms/linux/high_contrast.h"

#include <string_view>

namespace lexivore::platforms {

namespace {
// Settings of `schema_id` when the schema is installed and has `key` of `type`, else null.
// Looking the schema up first matters: GSettings aborts the process for a missing schema.
GSettings* open_settings(GSettingsSchemaSource* source, GSettingsBackend* backend,
                         const char* schema_id, const char* key, const char* type) {
    // TRUE also searches the parent sources, so a schema installed in another schema directory is
    // found.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (!schema) return nullptr;
    GSettings* settings = nullptr;
    // Asking for a key the schema lacks is a fatal error in GLib, hence this test before fetching
    // it.
    if (g_settings_schema_has_key(schema, key)) {
        GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
        // The typed getters used by the caller require a matching type; a key of another type
        // counts as absent.
        if (g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE(type))) {
            settings = g_settings_new_full(schema, backend, nullptr);
        }
        g_settings_schema_key_unref(k);
    }
    // The settings object holds its own reference to the schema, so this one can go.
    g_settings_schema_unref(schema);
    return settings;
}
}  // namespace

bool high_contrast_from_settings(GSettingsSchemaSource* source, GSettingsBackend* backend) {
    if (!source) return false;
    // When this key exists its value is final: if it is off, the theme is not looked at.
    if (GSettings* a11y = open_settings(source, backend, "org.gnome.desktop.a11y.interface",
                                        "high-contrast", "b")) {
        const bool on = g_settings_get_boolean(a11y, "high-contrast");
        g_object_unref(a11y);
        return on;
    }
    GSettings* desktop =
        open_settings(source, backend, "org.gnome.desktop.interface", "gtk-theme", "s");
    if (!desktop) return false;
    gchar* theme = g_settings_get_string(desktop, "gtk-theme");
    // A substring match, so "HighContrastInverse" counts as well. The view borrows `theme`, which
    // is therefore freed afterwards.
    const bool high = std::string_view(theme).find("HighContrast") != std::string_view::npos;
    g_free(theme);
    g_object_unref(desktop);
    return high;
}

}  // namespace lexivore::platforms
