/*
 * Places the pointer of an AgentPoint over a captured image. Drawing asks layer for a bitmap and a
 * rectangle, flips that rectangle to top-left coordinates, then paints the image and the pointer
 * into a new surface. Bitmaps come from a replaceable renderer and stay in a process-wide map
 * keyed by caption alone, so points with the same caption share one bitmap.
 */
#include "Brenlo/agents/CursorImage.h"

#include <map>

#include <cairomm/context.h>

#include "Brenlo/agents/PointerBadge.h"

namespace brenlo {

namespace {

CursorImage::Bitmap renderBadge(const AgentPoint& point) {
    return PointerBadge::image(point, CursorImage::renderScale);
}

CursorImage::Renderer& renderer() {
    static CursorImage::Renderer current = renderBadge;
    return current;
}

std::map<std::string, CursorImage::Bitmap>& images() {
    static std::map<std::string, CursorImage::Bitmap> cache;
    return cache;
}

}  // namespace

std::optional<CursorImage::Layer> CursorImage::layer(const AgentPoint& point, int width, int height, double scale) {
    auto& cache = images();
    // Checked before the lookup, so the call after the 48th caption was stored starts from an
    // empty map even if its caption was there. Layers already handed out keep their bitmap through
    // its RefPtr.
    if (cache.size() >= cacheLimit) cache.clear();
    std::string caption = point.caption();
    auto found = cache.find(caption);
    if (found == cache.end()) {
        Bitmap rendered;
        try {
            rendered = renderer()(point);
        } catch (const std::exception&) {
            // Cairo reports a surface it could not make by throwing; that is no pointer either.
        }
        // A failed rendering is not stored, so the next call for this caption tries again.
        if (!rendered) return std::nullopt;
        found = cache.emplace(std::move(caption), std::move(rendered)).first;
    }
    double w = width, h = height;
    // A longer caption widens the badge's bitmap; it keeps its scale.
    double across = found->second->get_width() / renderScale;
    // In a target of 800 by 600, a point at x 0.5 and y 0.25 puts the tip 400 pixels from the left
    // and 450 above the bottom; the offsets then shift the rectangle so that the tip, not a
    // corner, lands there.
    Rect rect{w * point.x - PointerBadge::tipX * scale,
              h - h * point.y - (PointerBadge::height - PointerBadge::tipY) * scale, across * scale,
              PointerBadge::height * scale};
    return Layer{found->second, rect};
}

CursorImage::Rect CursorImage::fromTop(const Rect& rect, double height) {
    return Rect{rect.x, height - rect.y - rect.height, rect.width, rect.height};
}

CursorImage::Bitmap CursorImage::draw(const AgentPoint& point, const Bitmap& on, double scale) {
    if (!on) return on;
    int width = on->get_width(), height = on->get_height();
    if (width <= 0 || height <= 0) return on;
    auto placed = layer(point, width, height, scale);
    if (!placed) return on;
    try {
        auto result = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
        auto cr = Cairo::Context::create(result);
        cr->set_source(on, 0, 0);
        cr->paint();
        Rect target = fromTop(placed->rect, height);
        const Bitmap& image = placed->image;
        cr->translate(target.x, target.y);
        // Across, the factor comes to scale / renderScale: 0.5 for a target at scale 1, and 1 at
        // scale 2.
        cr->scale(target.width / image->get_width(), target.height / image->get_height());
        cr->set_source(image, 0, 0);
        cr->paint();
        result->flush();
        return result;
    } catch (const std::exception&) {
        return on;
    }
}

std::size_t CursorImage::cached() { return images().size(); }

void CursorImage::useRenderer(Renderer replacement) {
    renderer() = replacement ? std::move(replacement) : Renderer(renderBadge);
    images().clear();
}

}  // namespace brenlo
