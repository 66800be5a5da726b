#include "Brenlo/window/Stylesheet.h"

#include <set>

#include <gtk/gtk.h>

#include "Brenlo/core/Resources.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"

namespace brenlo::stylesheet {

namespace {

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
    // A display opened later may get the address of a closed one.
    g_signal_connect(display, "closed",
                     G_CALLBACK(+[](GdkDisplay* closed, gboolean, gpointer) {
                         guarded("closed", [&] { styledDisplays().erase(closed); });
                     }),
                     nullptr);
}

}  // namespace brenlo::stylesheet
