#pragma once

// The browser windows' one stylesheet ("style.css" in the resources), installed once for each
// display that shows a window.

#include <gdk/gdk.h>

namespace brenlo::stylesheet {

void install(GdkDisplay* display);

}  // namespace brenlo::stylesheet
