#pragma once

// The agent pointer as it is drawn: a blue arrow whose tip marks the spot, with a capsule below
// and to the right of it naming the agent and what it did ("Bench · Click"). One drawing serves
// the overlay over a page (AgentCursor) and the bitmaps put into screenshots and recordings
// (CursorImage), so what a person watches and what an agent sees are the same picture.

#include <cstdint>
#include <string>

#include <cairo.h>
#include <cairomm/surface.h>

#include "Brenlo/core/AgentPoint.h"

namespace brenlo {

class PointerBadge {
public:
    // The badge's frame and where in it the arrow's tip lies, in points. The frame is at least
    // `width` wide and grows with a longer caption up to `widest`, so an agent's whole name shows.
    static constexpr double width = 132;
    static constexpr double widest = 320;
    static constexpr double height = 50;
    static constexpr double tipX = 5;
    static constexpr double tipY = 5;
    // The pointer blue, 0xRRGGBB in sRGB.
    static constexpr std::uint32_t blue = 0x1759D1;
    // The caption: its font size in points, the least it shrinks to before it is cut, its
    // padding and where its capsule hangs from the frame's top-left corner.
    static constexpr double fontSize = 11;
    static constexpr double smallestFontScale = 0.75;
    static constexpr double paddingX = 9;
    static constexpr double paddingY = 4;
    static constexpr double captionX = 17;
    static constexpr double captionY = 22;

    // How one caption is set, in points.
    struct Caption {
        double fontSize = 0;
        // The text was cut short with an ellipsis.
        bool cut = false;
        // The capsule around the text.
        double x = 0, y = 0, width = 0, height = 0;
    };

    // Lays `caption` out as the badge sets it: at the caption's size when it fits the widest
    // frame, else smaller down to `smallestFontScale` of it, and cut only beyond that.
    static Caption layout(const std::string& caption);
    // The width of the frame that holds `caption`'s capsule, outline included.
    static double frameWidth(const Caption& caption);
    // Paints the badge for `point` with the frame's top-left corner at the origin of `cr`, one
    // unit to the point.
    static void draw(cairo_t* cr, const AgentPoint& point);
    // The badge alone on a transparent bitmap of `scale` pixels to the point; none when cairo
    // could not make one.
    static Cairo::RefPtr<Cairo::ImageSurface> image(const AgentPoint& point, double scale);
};

}  // namespace brenlo
