#pragma once

// Viewport frames of a page: one bitmap of what a web view shows, at most a given number of
// pixels wide. Agent screenshots, the agent recorder and the Live assistant's tab sharing each
// take their frames here, at a width of their own. A frame is only taken of a view laid out in a
// window; WebKit would otherwise render a page nobody can see at a size nobody chose.

#include <cairomm/surface.h>
#include <webkit/webkit.h>

#include "Brenlo/platform/Task.h"

namespace brenlo {

struct Capture {
    static constexpr const char* hiddenMessage = "Show the agent tab before capturing it.";
    static constexpr const char* noPixelsMessage = "Unable to capture page pixels.";

    using Bitmap = Cairo::RefPtr<Cairo::ImageSurface>;

    // Whether `web` is in a window and has a non-empty size, so its page can be captured.
    static bool shown(WebKitWebView* web);

    // The visible part of `web`, scaled down (never up) to at most `width` pixels wide; the
    // view's scale factor counts, so a view of 800 points at scale 2 gives up to 1600 pixels.
    // Main thread only. Throws BrenloError: hiddenMessage, noPixelsMessage or the snapshot's own
    // error text.
    static Task<Bitmap> frame(WebKitWebView* web, double width);

    // The width in points a frame of at most `width` pixels is taken at, of a view `viewWidth`
    // points wide at the integer scale factor `scale`: the pixels divided by the scale (at least
    // 1), never wider than the view.
    static double points(double width, int scale, double viewWidth);

    // Copies a texture's pixels into a new cairo image of `width` × `height` (cairo's filter
    // decides the scaling); none when the texture is empty or no surface could be made.
    static Bitmap bitmap(GdkTexture* texture, int width, int height);
};

}  // namespace brenlo
