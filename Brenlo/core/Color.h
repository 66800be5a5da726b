#pragma once

// An sRGB colour from an integer 0xRRGGBB, fully opaque. Views turn it into a Gdk::RGBA.

namespace brenlo {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    constexpr explicit Color(int rgb)
        : red(((rgb >> 16) & 0xFF) / 255.0), green(((rgb >> 8) & 0xFF) / 255.0), blue((rgb & 0xFF) / 255.0) {}

    bool operator==(const Color&) const = default;
};

}  // namespace brenlo
