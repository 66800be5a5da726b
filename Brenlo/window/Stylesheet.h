#pragma once

// The browser windows' one stylesheet ("style.css" in the resources) and the application's icon
// (in the resources too), installed once for each display that shows a window.

#include <gdk/gdk.h>

namespace brenlo::stylesheet {

// The name of the application's icon in the display's icon theme once installed; the desktop
// file names the same drawing, installed in the shared theme.
inline constexpr const char* applicationIcon = "app.brenlo.Brenlo";

void install(GdkDisplay* display);

}  // namespace brenlo::stylesheet
