/*
 * Binds keys to actions through one shortcut controller per window and turns an action's
 * accelerator into tooltip text. bindInWindows stores the keys in a map attached to the
 * application and adds them to the windows already there; the window-added handler reads the same
 * map for later windows. Label lookup asks the application's own accelerators first and that map
 * second.
 */
#include "Brenlo/window/Shortcuts.h"

#include <map>

#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::shortcuts {

namespace {

// What bindInWindows bound, kept on the application: action → accelerators.
using WindowKeys = std::map<std::string, std::vector<std::string>>;
constexpr const char* windowKeysKey = "brenlo-window-keys";
constexpr const char* controllerKey = "brenlo-window-shortcuts";

// Null when nothing is bound yet and `create` is false. The application owns the map and deletes
// it when it is finalized.
WindowKeys* windowKeys(GtkApplication* app, bool create) {
    auto* keys = static_cast<WindowKeys*>(g_object_get_data(G_OBJECT(app), windowKeysKey));
    if (!keys && create) {
        keys = new WindowKeys;
        g_object_set_data_full(G_OBJECT(app), windowKeysKey, keys,
                               [](gpointer data) { delete static_cast<WindowKeys*>(data); });
    }
    return keys;
}

std::string printed(const std::string& accel) {
    guint key = 0;
    GdkModifierType modifiers{};
    // Text that does not parse gives an empty label, which callers treat as no binding.
    if (!gtk_accelerator_parse(accel.c_str(), &key, &modifiers)) return {};
    return GCharHolder(gtk_accelerator_get_label(key, modifiers)).c_str();
}

void addShortcut(GtkShortcutController* controller, const std::string& action, const std::string& accel) {
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(accel.c_str());
    if (!trigger) return;
    // The controller takes ownership of the shortcut, and the shortcut that of its trigger and
    // action, so nothing is freed here.
    gtk_shortcut_controller_add_shortcut(controller, gtk_shortcut_new(trigger, gtk_named_action_new(action.c_str())));
}

// The window's controller of these keys; made on first use. It runs in the bubble phase, after
// the focused widget and its ancestors.
GtkShortcutController* controllerOf(GtkWindow* window) {
    auto* controller = static_cast<GtkShortcutController*>(g_object_get_data(G_OBJECT(window), controllerKey));
    if (controller) return controller;
    controller = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
    gtk_event_controller_set_name(GTK_EVENT_CONTROLLER(controller), controllerKey);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(controller), GTK_PHASE_BUBBLE);
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(controller));
    // A borrowed pointer for later lookups; the window already owns the controller.
    g_object_set_data(G_OBJECT(window), controllerKey, controller);
    return controller;
}

void windowAdded(GtkApplication* app, GtkWindow* window, gpointer) {
    // A window that has a controller keeps the keys it holds; running the loop again would add
    // them twice.
    if (g_object_get_data(G_OBJECT(window), controllerKey)) return;
    GtkShortcutController* controller = controllerOf(window);
    if (auto* keys = windowKeys(app, false))
        for (const auto& [action, accels] : *keys)
            for (const auto& accel : accels) addShortcut(controller, action, accel);
}

}  // namespace

std::string label(const std::string& action) {
    GApplication* application = g_application_get_default();
    if (!application || !GTK_IS_APPLICATION(application)) return {};
    GtkApplication* app = GTK_APPLICATION(application);
    Freed<gchar*, g_strfreev> accels(gtk_application_get_accels_for_action(app, action.c_str()));
    std::string text;
    if (accels && accels.get()[0]) text = printed(accels.get()[0]);
    // Also reached when the application's first accelerator exists but cannot be parsed.
    if (text.empty()) {
        if (auto* keys = windowKeys(app, false); keys && keys->count(action) && !keys->at(action).empty())
            text = printed(keys->at(action).front());
    }
    return text;
}

std::string help(const std::string& text, const std::string& action) {
    std::string key = label(action);
    // "Back" with the label "Alt+Left" becomes "Back  Alt+Left".
    return key.empty() ? text : text + "  " + key;
}

void bindInWindows(GtkApplication* app, const std::string& action, const std::vector<std::string>& accels) {
    WindowKeys* keys = windowKeys(app, true);
    // Repeating a binding returns early, or each open window would collect duplicate shortcuts.
    if (auto found = keys->find(action); found != keys->end() && found->second == accels) return;
    // Read before the insertion below, which makes the map non-empty: the signal is connected for
    // the first action and not again for a second.
    bool first = keys->empty();
    (*keys)[action] = accels;
    if (first) g_signal_connect(app, "window-added", G_CALLBACK(windowAdded), nullptr);
    for (GList* item = gtk_application_get_windows(app); item; item = item->next) {
        GtkShortcutController* controller = controllerOf(GTK_WINDOW(item->data));
        for (const auto& accel : accels) addShortcut(controller, action, accel);
    }
}

}  // namespace brenlo::shortcuts
