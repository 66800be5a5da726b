#pragma once

// The geometry of a window's title-bar band: its height and the horizontal space the window
// controls take on the leading side. Measured from the header bar that serves as the title bar
// and the window controls inside it.

#include <optional>

#include <gtkmm/headerbar.h>

namespace brenlo {

struct TitleBarMetrics {
    double height = 32;
    double leading = 78;

    bool operator==(const TitleBarMetrics&) const = default;

    // None while the bar is not in a window, the window is in full screen, the bar shows no
    // window controls or the band is implausible (below 28 or above 60 high).
    static std::optional<TitleBarMetrics> measured(Gtk::HeaderBar& bar);
};

}  // namespace brenlo
