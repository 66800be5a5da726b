#pragma once

// A display without a GPU draws GL with the processor (Mesa's llvmpipe), and there GTK's GL renderer
// and WebKit's accelerated compositing cost more than they give: every new cache compiles their
// shaders afresh, which alone takes most of a cold start before the first page shows. On such a
// display the browser draws its chrome with cairo and its pages without compositing, as it would
// on a machine whose GL failed; with a GPU nothing changes.

#include <filesystem>
#include <string>

namespace brenlo::softwareRendering {

// True when GL here would be drawn in software: no render node under `dri`, or Mesa told to draw
// in software (`alwaysSoftware`, the value of LIBGL_ALWAYS_SOFTWARE, set and not "0").
bool needed(const std::filesystem::path& dri, const char* alwaysSoftware);

// Decides once for this process, before GTK draws anything: where GL would be software, GTK's
// renderer becomes cairo and GDK leaves GL alone (unless GSK_RENDERER or GDK_DEBUG already say
// otherwise), and `chosen()` turns true.
void choose();

// Whether `choose()` picked software drawing; web views made afterwards then draw without GL.
bool chosen();

}  // namespace brenlo::softwareRendering
