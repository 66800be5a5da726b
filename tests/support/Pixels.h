#pragma once

// Reading the pixels of a cairo image, for tests that look at what was drawn.

#include <cstdint>

#include <cairomm/surface.h>

namespace brenlo::testing {

// The pixel at (x, y) as 0xRRGGBB, alpha left out (premultiplied, so opaque pixels only).
std::uint32_t rgbAt(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y);
// Whether every channel of two 0xRRGGBB colours differs by at most `tolerance`: drawing that is
// scaled or composited with filtering is off by a little.
bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance);

}  // namespace brenlo::testing
