#pragma once

// Small images made at run time for the site-icon tests: PNGs of any size with pixels chosen
// per point, padded to an exact byte length with a private chunk, and a JPEG.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace brenlo::testing {

// Straight (not premultiplied) red, green, blue and alpha.
using Pixel = std::array<std::uint8_t, 4>;

// A PNG of `width` × `height` whose pixel at (x, y) is `pixel(x, y)`.
std::string pngImage(int width, int height, const std::function<Pixel(int x, int y)>& pixel);
// A PNG of one colour.
std::string pngImage(int width, int height, Pixel colour);
// A square glyph of `glyph` covering the middle half of a transparent `side` × `side` PNG.
std::string glyphImage(int side, Pixel glyph);
// `png` grown to exactly `size` bytes by a private ancillary chunk before its end; decoders
// skip such a chunk. `size` must leave room for the chunk's 12 bytes.
std::string paddedPNG(const std::string& png, std::size_t size);
// A JPEG of one colour.
std::string jpegImage(int width, int height, Pixel colour);

}  // namespace brenlo::testing
