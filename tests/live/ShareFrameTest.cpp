// How wide a shared frame is asked for, and how wide a snapshot that makes, by the view's size
// and the screen's scale.

#include <cmath>

#include <gtest/gtest.h>

#include "Brenlo/core/Capture.h"
#include "Brenlo/live/ShareFrame.h"

using namespace brenlo;

namespace {

TEST(ShareFrame, TheWidthAimsAtA960PixelHeightAndNever1280PixelsWide) {
    struct Case {
        double width, height;
        int scale;
        double pixels, points;
    };
    const Case cases[] = {
        // Wider than 4:3: capped at 1,280 pixels, 640 points on a screen of scale 2.
        {2000, 800, 2, 1280, 640},
        // Taller: 1,000 ÷ 900 × 960 pixels, more than the view's own 1,000 points at scale 1.
        {1000, 900, 1, 1000.0 / 900 * 960, 1000},
        // 4:3 exactly: the 1,280 × 960 aim.
        {1280, 960, 1, 1280, 1280},
        // A view of no height counts as one point high.
        {1, 0, 1, 960, 1},
        {0.5, 0, 2, 480, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.scale));
        double pixels = ShareFrame::width(c.width, c.height);
        EXPECT_NEAR(pixels, c.pixels, 1e-9);
        EXPECT_NEAR(Capture::points(pixels, c.scale, c.width), c.points, 1e-9);
    }
    EXPECT_EQ(std::lround(ShareFrame::width(1000, 900)), 1067);
}

}  // namespace
