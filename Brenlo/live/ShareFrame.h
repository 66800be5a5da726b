#pragma once

// One still of a shared tab as the call's video track takes it: how wide a snapshot the frame
// loop asks for, and the JPEG it is sent as. The encoding touches nothing of GTK, so it runs on a
// worker thread while the main thread goes on.

#include <cstdint>
#include <vector>

#include "Brenlo/core/Capture.h"

namespace brenlo::ShareFrame {

// Lossy JPEG quality, as gdk-pixbuf takes it (0 to 100).
inline constexpr const char* quality = "78";
// The snapshot aims at this height for views up to 4:3, and is never wider than `widest`.
inline constexpr double aimedHeight = 960;
inline constexpr double widest = 1280;

// The width in pixels asked of the snapshot of a view `width` × `height` points: the smaller of
// (width ÷ the larger of height and 1) × 960 and 1,280. The aspect ratio stays the view's.
double width(double viewWidth, double viewHeight);

// `image` as JPEG bytes. Any thread; throws BrenloError when it cannot be encoded.
std::vector<std::uint8_t> jpeg(const Capture::Bitmap& image);

}  // namespace brenlo::ShareFrame
