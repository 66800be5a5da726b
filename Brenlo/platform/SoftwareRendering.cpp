#include "Brenlo/platform/SoftwareRendering.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <glib.h>

namespace brenlo::softwareRendering {

namespace {

bool picked = false;

}  // namespace

bool needed(const std::filesystem::path& dri, const char* alwaysSoftware) {
    if (alwaysSoftware && *alwaysSoftware && std::strcmp(alwaysSoftware, "0") != 0) return true;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(dri, error), end; !error && entries != end;
         entries.increment(error))
        if (entries->path().filename().string().starts_with("renderD")) return false;
    return true;
}

void choose() {
    if (!needed("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return;
    // Read by GTK whenever a window gets its renderer, so it stays set for the whole process.
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    // Nothing here draws with GL then, and without this GDK still loads the GL driver (and with it
    // LLVM) when it opens the display, only to choose a visual.
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
    picked = true;
}

bool chosen() { return picked; }

}  // namespace brenlo::softwareRendering
