#pragma once

// Puts the agent pointer into captured bitmaps: screenshots draw it over their image, and the
// recorder lays the same cached pointer bitmap into every frame. A pointer is rendered once per
// caption (at 2x) and reused; the cache holds at most `cacheLimit` captions and is emptied, not
// thinned, when it is full. Main thread only: the cache has no lock.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <cairomm/surface.h>

#include "Brenlo/core/AgentPoint.h"

namespace brenlo {

class CursorImage {
public:
    static constexpr double renderScale = 2;
    static constexpr std::size_t cacheLimit = 48;

    using Bitmap = Cairo::RefPtr<Cairo::ImageSurface>;
    // Renders the pointer of a point off-screen; none when it could not.
    using Renderer = std::function<Bitmap(const AgentPoint&)>;

    // A rectangle in a bitmap's pixels.
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };

    // The pointer bitmap for `point` and where it goes in a target of `width` × `height` pixels
    // whose pixels are `scale` times the page view's points. The rectangle's origin is the
    // target's bottom-left corner, y growing upwards, as the recorder's frames have it. None
    // when the pointer cannot be rendered.
    struct Layer {
        Bitmap image;
        Rect rect;
    };
    static std::optional<Layer> layer(const AgentPoint& point, int width, int height, double scale);

    // A new bitmap: `on` with the pointer drawn over it; `on` itself when there is nothing to
    // draw or no bitmap could be made.
    static Bitmap draw(const AgentPoint& point, const Bitmap& on, double scale);

    // `rect` (bottom-left origin) in the top-left coordinates of a bitmap `height` pixels tall,
    // as cairo draws.
    static Rect fromTop(const Rect& rect, double height);

    // The number of captions rendered and kept.
    static std::size_t cached();
    // Replaces the off-screen renderer (none restores the badge's own) and empties the cache.
    static void useRenderer(Renderer renderer);
};

}  // namespace brenlo
