#include "Brenlo/window/Stylesheet.h"

#include <set>

#include <gtk/gtk.h>

#include "Brenlo/core/Resources.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"

namespace brenlo::stylesheet {

namespace {

constexpr const char* iconResources = "/app/brenlo/Brenlo/icons";

std::set<GdkDisplay*>& styledDisplays() {
    static std::set<GdkDisplay*> displays;
    return displays;
}

}  // namespace

void install(GdkDisplay* display) {
    if (!display || !styledDisplays().insert(display).second) return;
    auto provider = adopt(gtk_css_provider_new());
    auto css = Resources::text("style.css");
    gtk_css_provider_load_from_data(provider.get(), css.data(), static_cast<gssize>(css.size()));
    // Above the theme, below what the user sets for themselves.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The icon in the resources counts as part of the theme, so the About window and the
    // windows themselves find it also where nothing was installed.
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), iconResources);
    gtk_window_set_default_icon_name(applicationIcon);
    // A display opened later may get the address of a closed one.
    g_signal_connect(display, "closed",
                     G_CALLBACK(+[](GdkDisplay* closed, gboolean, gpointer) {
                         guarded("closed", [&] { styledDisplays().erase(closed); });
                     }),
                     nullptr);
}

}  // namespace brenlo::stylesheet
