/*
 * Turns a web view into a Base64 image along two paths that share the pointer drawing and the
 * encoding. The viewport path needs one captured frame. The full-page path measures the document
 * by script, has WebKit snapshot it and scales the result onto a canvas. Its measurements drive
 * the later steps: they decide refusal, set the scale and move the pointer from viewport to
 * document fractions.
 */
#include "Brenlo/agents/Screenshot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <cairomm/context.h>
#include <gtk/gtk.h>

#include "Brenlo/agents/CursorImage.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/agents/ScreenshotImage.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using nlohmann::json;
using Bitmap = Cairo::RefPtr<Cairo::ImageSurface>;

Task<json> encoded(Bitmap image, bool fullPage) {
    // The worker holds the only reference while it encodes.
    auto encoding = onWorker([image = std::move(image), fullPage]() mutable {
        // Moved out of the closure so that the bitmap is released when this call returns, not when
        // the closure is destroyed.
        Bitmap own = std::move(image);
        return ScreenshotImage::encode(own, fullPage);
    });
    ScreenshotImage::Encoded result = co_await encoding;
    // The nested braces make an object with one member, keyed by the format.
    co_return json{{result.format, std::move(result.base64)}};
}

// The whole document at its device pixels; renderMessage when WebKit gives nothing.
Task<GObjectPtr<GdkTexture>> documentSnapshot(WebKitWebView* web) {
    auto view = GObjectPtr<WebKitWebView>::retain(web);
    AsyncResult done = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_get_snapshot(view.get(), WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     cancellable, ready, data);
    });
    co_await checkCancellation();
    GErrorHolder error;
    auto texture = adopt(webkit_web_view_get_snapshot_finish(view.get(), done.result, error.out()));
    if (error || !texture || gdk_texture_get_width(texture.get()) < 1 || gdk_texture_get_height(texture.get()) < 1)
        throw BrenloError(Screenshot::renderMessage);
    co_return texture;
}

}  // namespace

std::optional<Screenshot::Metrics> Screenshot::metrics(const json& answer) {
    if (!answer.is_array() || answer.size() != 6) return std::nullopt;
    double values[6];
    for (std::size_t i = 0; i < 6; ++i) {
        if (!answer[i].is_number()) return std::nullopt;
        values[i] = answer[i].get<double>();
        if (!std::isfinite(values[i])) return std::nullopt;
    }
    Metrics m{values[0], values[1], values[2], values[3], values[4], values[5]};
    // The lower bound of 1 also protects the divisions in scale and inDocument.
    if (!(m.scrollWidth >= 1 && m.scrollWidth <= maxDocumentWidth)) return std::nullopt;
    if (!(m.scrollHeight >= 1 && m.scrollHeight <= maxDocumentHeight)) return std::nullopt;
    // Sides within their limits can still be too much together: 100,000 × 3,000 is 300 million.
    if (m.scrollWidth * m.scrollHeight > maxDocumentArea) return std::nullopt;
    return m;
}

// The tightest of four caps wins. For 1280 × 10000 they are 2, 1.25, about 1.64 and, by area,
// about 1.11, so the image comes out near 1427 × 11146.
std::optional<double> Screenshot::scale(double width, double height) {
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    double s = std::min(
        {maxScale, maxImageWidth / width, maxImageHeight / height, std::sqrt(maxImageArea / (width * height))});
    // A very narrow, tall document can shrink to less than a pixel across: 1 × 150000 gets a scale
    // of about 0.11, and so none.
    if (!(s > 0) || !std::isfinite(s) || width * s < 1) return std::nullopt;
    return s;
}

// With a viewport 800 high scrolled to 1200 in a document of 4000, a y of 0.5 becomes (1200 + 400)
// / 4000 = 0.4.
AgentPoint Screenshot::inDocument(const AgentPoint& point, const Metrics& m) {
    AgentPoint moved = point;
    moved.x = (m.scrollX + point.x * m.innerWidth) / m.scrollWidth;
    moved.y = (m.scrollY + point.y * m.innerHeight) / m.scrollHeight;
    return moved;
}

Task<json> Screenshot::take(WebKitWebView* web, const PageScripts* scripts, std::optional<AgentPoint> pointer,
                            bool fullPage) {
    if (!Capture::shown(web)) throw BrenloError(hiddenMessage);
    auto view = GObjectPtr<WebKitWebView>::retain(web);
    const double width = gtk_widget_get_width(GTK_WIDGET(web));

    if (!fullPage) {
        auto framing = Capture::frame(web, viewportWidth);
        Bitmap image = co_await framing;
        if (pointer) image = CursorImage::draw(*pointer, image, image->get_width() / std::max(width, 1.0));
        auto encoding = encoded(std::move(image), false);
        json reply = co_await encoding;
        co_return reply;
    }

    std::optional<PageScripts::Answer> answer;
    if (scripts) {
        auto measuring = scripts->callJSON(view, metricsScript, PageTools::requestParameter, "",
                                           PageScripts::world(PageTools::worldSuffix), PageTools::callTimeout);
        answer = co_await measuring;
    }
    if (answer && answer->timedOut) throw BrenloError(PageTools::noAnswerMessage);
    if (answer && answer->error) throw BrenloError(*answer->error);
    json measured = answer && answer->json ? BoundedJSON::parseOrDiscard(*answer->json) : json();
    std::optional<Metrics> m = metrics(measured);
    if (!m) throw BrenloError(tooLargeMessage);
    const double device = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(web)));
    // The device scale counts in both directions. A page of 1280 × 10000 makes 51.2 million pixels
    // at scale 2 and passes; at scale 3 it makes 115.2 million and is refused.
    if (m->scrollWidth * m->scrollHeight * device * device > maxSnapshotPixels) throw BrenloError(tooLargeMessage);
    if (pointer) pointer = inDocument(*pointer, *m);
    std::optional<double> s = scale(m->scrollWidth, m->scrollHeight);
    if (!s) throw BrenloError(renderMessage);

    auto snapping = documentSnapshot(view.get());
    GObjectPtr<GdkTexture> texture = co_await snapping;
    // Rounded up so that a fractional last row or column still has a pixel.
    Bitmap image = ScreenshotImage::canvas(int(std::ceil(m->scrollWidth * *s)), int(std::ceil(m->scrollHeight * *s)));
    {
        Bitmap pixels =
            Capture::bitmap(texture.get(), gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get()));
        // The texture goes as soon as its pixels are copied, and the copy at the end of this
        // block, so neither is held during encoding.
        texture.reset();
        if (!pixels) throw BrenloError(renderMessage);
        auto cr = Cairo::Context::create(image);
        // The snapshot is in device pixels; the document's top-left corner stays at the canvas's.
        cr->scale(*s / device, *s / device);
        cr->set_source(pixels, 0, 0);
        // The filter belongs to the source pattern, so it has to follow set_source, which replaces
        // that pattern.
        cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
        cr->paint();
        image->flush();
    }
    // The ratio is taken from the finished canvas because rounding up can make it slightly wider
    // than the scale alone gives.
    if (pointer) image = CursorImage::draw(*pointer, image, image->get_width() / std::max(m->scrollWidth, 1.0));
    auto encoding = encoded(std::move(image), true);
    json reply = co_await encoding;
    co_return reply;
}

}  // namespace brenlo
