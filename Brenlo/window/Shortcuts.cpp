#include "Brenlo/window/Shortcuts.h"

#include <gtk/gtk.h>

namespace brenlo::shortcuts {

std::string label(const std::string& action) {
    GApplication* application = g_application_get_default();
    if (!application || !GTK_IS_APPLICATION(application)) return {};
    gchar** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(application), action.c_str());
    std::string text;
    if (accels && accels[0]) {
        guint key = 0;
        GdkModifierType modifiers{};
        if (gtk_accelerator_parse(accels[0], &key, &modifiers)) {
            gchar* printed = gtk_accelerator_get_label(key, modifiers);
            if (printed) text = printed;
            g_free(printed);
        }
    }
    g_strfreev(accels);
    return text;
}

std::string help(const std::string& text, const std::string& action) {
    std::string key = label(action);
    return key.empty() ? text : text + "  " + key;
}

}  // namespace brenlo::shortcuts
