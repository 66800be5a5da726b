/*
 * Takes a picture of the visible part of a web view at a requested pixel width. The coroutine
 * frame checks that the view is shown, waits for WebKit's snapshot, works out the target size and
 * lets bitmap copy and scale the pixels. An empty result from bitmap means failure, which frame
 * turns into a BrenloError.
 */
#include "Brenlo/core/Capture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <cairomm/context.h>
#include <gtk/gtk.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

bool Capture::shown(WebKitWebView* web) {
    if (!web) return false;
    GtkWidget* widget = GTK_WIDGET(web);
    GtkRoot* root = gtk_widget_get_root(widget);
    if (!root || !GTK_IS_WINDOW(root)) return false;
    return gtk_widget_get_width(widget) > 0 && gtk_widget_get_height(widget) > 0;
}

double Capture::points(double width, int scale, double viewWidth) {
    // Turns a width in device pixels into widget units, at most the view's own width. With scale
    // 2, 1600 gives 800 in a view 1000 wide and 600 in one 600 wide.
    return std::min(width / std::max(1, scale), viewWidth);
}

Capture::Bitmap Capture::bitmap(GdkTexture* texture, int width, int height) {
    if (!texture || width < 1 || height < 1) return {};
    int sourceWidth = gdk_texture_get_width(texture);
    int sourceHeight = gdk_texture_get_height(texture);
    if (sourceWidth < 1 || sourceHeight < 1) return {};
    // GDK's default download format is cairo's ARGB32 (premultiplied, native byte order).
    auto source = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, sourceWidth, sourceHeight);
    if (source->get_width() != sourceWidth) return {};
    // Cairo needs the flush before its memory is written directly and mark_dirty afterwards, or it
    // may draw from stale contents.
    source->flush();
    gdk_texture_download(texture, source->get_data(), source->get_stride());
    source->mark_dirty();
    if (width == sourceWidth && height == sourceHeight) return source;

    auto scaled = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    if (scaled->get_width() != width) return {};
    auto cr = Cairo::Context::create(scaled);
    cr->scale(double(width) / sourceWidth, double(height) / sourceHeight);
    cr->set_source(source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    // SOURCE replaces the target's pixels, alpha included, instead of blending onto them.
    cr->set_operator(Cairo::Context::Operator::SOURCE);
    cr->paint();
    scaled->flush();
    return scaled;
}

Task<Capture::Bitmap> Capture::frame(WebKitWebView* web, double width) {
    if (!shown(web)) throw BrenloError(hiddenMessage);
    // The view may go while the snapshot is taken; the reference keeps it for the finish call.
    auto view = GObjectPtr<WebKitWebView>::retain(web);
    GtkWidget* widget = GTK_WIDGET(web);
    double scale = std::max(1, gtk_widget_get_scale_factor(widget));
    // Measured before the wait; if the view is resized meanwhile, the limit to the snapshot's
    // width below still holds.
    double wide = points(width, gtk_widget_get_scale_factor(widget), gtk_widget_get_width(widget));

    AsyncResult done = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_get_snapshot(view.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     cancellable, ready, data);
    });
    // A cancelled caller gets its cancellation, not the snapshot's cancelled error.
    co_await checkCancellation();
    GErrorHolder error;
    auto texture = adopt(webkit_web_view_get_snapshot_finish(view.get(), done.result, error.out()));
    if (error.error) throw BrenloError(error.error->message);
    if (!texture) throw BrenloError(noPixelsMessage);

    int sourceWidth = gdk_texture_get_width(texture.get());
    int sourceHeight = gdk_texture_get_height(texture.get());
    if (sourceWidth < 1 || sourceHeight < 1) throw BrenloError(noPixelsMessage);
    // Never wider than asked, never wider than the snapshot itself.
    int pixels = std::clamp(int(std::floor(wide * scale)), 1, sourceWidth);
    // Keeps the snapshot's proportions, with at least one row. Asking 1600 of a view 1000 wide at
    // scale 2 gives 800 * 2 = 1600 pixels; a snapshot of 2000 by 1500 then becomes 1600 by 1200.
    int height = std::max(1, int(std::lround(double(sourceHeight) * pixels / sourceWidth)));
    Bitmap image = bitmap(texture.get(), pixels, height);
    if (!image) throw BrenloError(noPixelsMessage);
    co_return image;
}

}  // namespace brenlo
