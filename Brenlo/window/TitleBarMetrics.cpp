/*
 * Works out the title-bar band from the live widgets. It finds the window controls at both ends of
 * the header bar, then measures in window coordinates, so the results count from the window's own
 * edges. A failed check gives no value rather than a partial one.
 */
#include "Brenlo/window/TitleBarMetrics.h"

#include <gtk/gtk.h>

namespace brenlo {

namespace {

constexpr double minimumHeight = 28;
constexpr double maximumHeight = 60;

// Searches depth first, since the controls may sit several levels below the bar; null when that
// side has none.
GtkWidget* windowControls(GtkWidget* widget, GtkPackType side) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_WINDOW_CONTROLS(child) && gtk_window_controls_get_side(GTK_WINDOW_CONTROLS(child)) == side)
            return child;
        if (GtkWidget* found = windowControls(child, side)) return found;
    }
    return nullptr;
}

// Controls can exist and be visible yet hold no buttons, which counts as showing none.
bool showsButtons(GtkWidget* controls) {
    return controls && gtk_widget_get_visible(controls) &&
           !gtk_window_controls_get_empty(GTK_WINDOW_CONTROLS(controls));
}

}  // namespace

std::optional<TitleBarMetrics> TitleBarMetrics::measured(Gtk::HeaderBar& bar) {
    auto* barWidget = GTK_WIDGET(bar.gobj());
    auto* root = gtk_widget_get_root(barWidget);
    if (!root || !GTK_IS_WINDOW(root) || gtk_window_is_fullscreen(GTK_WINDOW(root))) return std::nullopt;
    auto* window = GTK_WIDGET(root);
    GtkWidget* start = windowControls(barWidget, GTK_PACK_START);
    GtkWidget* end = windowControls(barWidget, GTK_PACK_END);
    if (!showsButtons(start) && !showsButtons(end)) return std::nullopt;
    graphene_rect_t band;
    if (!gtk_widget_compute_bounds(barWidget, window, &band)) return std::nullopt;
    TitleBarMetrics metrics;
    // The band runs from the window's top edge to the bar's bottom edge.
    metrics.height = band.origin.y + band.size.height;
    metrics.leading = 0;
    // With buttons only at the end, leading stays 0. Otherwise, buttons at x = 6 and 66 wide give
    // 6 + (6 + 66) = 78.
    if (showsButtons(start)) {
        graphene_rect_t buttons;
        if (!gtk_widget_compute_bounds(start, window, &buttons)) return std::nullopt;
        if (buttons.origin.x < 0) return std::nullopt;
        // The buttons' own margin from the window edge is repeated after them.
        metrics.leading = buttons.origin.x + (buttons.origin.x + buttons.size.width);
    }
    if (metrics.height < minimumHeight || metrics.height > maximumHeight) return std::nullopt;
    return metrics;
}

}  // namespace brenlo
