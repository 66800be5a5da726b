/*
 * Checks how an agent's pointer badge is painted onto a page image and how it is handed out as a
 * separate layer. Points arrive as fractions of the image's width and height, and the scale says
 * how many pixels make one unit, so the tests turn both into pixel positions and compare colours
 * there. The renderer and the cache of rendered badges are static state of the class, which is why
 * the fixture resets the renderer around each of its tests. The last two tests look at the badge's
 * caption layout and its offscreen bitmap directly, without the fixture.
 */
#include <cmath>
#include <cstdint>
#include <string>

#include <cairomm/context.h>
#include <gtest/gtest.h>

#include "Brenlo/agents/CursorImage.h"
#include "Brenlo/agents/PointerBadge.h"
#include "tests/support/Pixels.h"

namespace brenlo {
namespace {

using Bitmap = CursorImage::Bitmap;
using testing::rgbAt;

// Opaque white, so an untouched pixel reads exactly 0xFFFFFF and needs no tolerance. The flush
// makes cairo finish its drawing before the pixels are read from memory.
Bitmap white(int width, int height) {
    auto bitmap = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    auto cr = Cairo::Context::create(bitmap);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    bitmap->flush();
    return bitmap;
}

// Each channel within a small tolerance: the 2x pointer is scaled with filtering.
bool near(std::uint32_t a, std::uint32_t b, int tolerance = 6) { return testing::nearColour(a, b, tolerance); }

class CursorImageTest : public ::testing::Test {
protected:
    // Null brings back real badges after a test that installed a fake. The exact counts expected
    // from cached() further down also assume that no captions are left over from an earlier test.
    void SetUp() override { CursorImage::useRenderer(nullptr); }
    void TearDown() override { CursorImage::useRenderer(nullptr); }
};

TEST_F(CursorImageTest, TheTipLandsOnTheSpotAtEveryScale) {
    struct Case {
        double x, y;
        int width, height;
        double scale;
    };
    const Case cases[] = {
        {0, 0, 400, 300, 1},
        {0.5, 0.5, 400, 300, 1},
        {0.25, 0.6, 400, 300, 1},
        // The same points on a bitmap of twice the pixels land at the same fractions.
        {0.5, 0.5, 800, 600, 2},
        {0.25, 0.6, 800, 600, 2},
    };
    // A draw that works returns a new bitmap of the same size. Getting the same pointer back is
    // how a failed draw shows, so the loop stops there instead of testing the colours of a blank
    // page.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " on " + std::to_string(c.width));
        auto page = white(c.width, c.height);
        auto drawn = CursorImage::draw(AgentPoint{c.x, c.y, "click", "Bench"}, page, c.scale);
        ASSERT_NE(drawn, page);
        EXPECT_EQ(drawn->get_width(), c.width);
        EXPECT_EQ(drawn->get_height(), c.height);
        // The probes are offsets from the tip in units, multiplied by the scale. For (0.25, 0.6)
        // on 800 by 600 at scale 2 the tip is at (200, 360) and the blue is looked for at (208,
        // 372).
        int tipX = static_cast<int>(c.x * c.width), tipY = static_cast<int>(c.y * c.height);
        // Just inside the arrow below its tip: pointer blue.
        EXPECT_TRUE(near(rgbAt(drawn, tipX + int(4 * c.scale), tipY + int(6 * c.scale)), PointerBadge::blue))
            << std::hex << rgbAt(drawn, tipX + int(4 * c.scale), tipY + int(6 * c.scale));
        // Left of the tip and well above it the page is untouched.
        if (tipX >= int(6 * c.scale)) {
            // With the tip at the left edge this pixel would have a negative x, outside the image,
            // so the first case skips it.
            EXPECT_EQ(rgbAt(drawn, tipX - int(6 * c.scale), tipY + int(6 * c.scale)), 0xFFFFFFu);
        }
        // The same guard for the top edge: a tip at y 0 has no row six units above it.
        if (tipY >= int(6 * c.scale)) {
            EXPECT_EQ(rgbAt(drawn, tipX + int(4 * c.scale), tipY - int(6 * c.scale)), 0xFFFFFFu);
        }
        // The given bitmap stays as it was.
        EXPECT_EQ(rgbAt(page, tipX + int(4 * c.scale), tipY + int(6 * c.scale)), 0xFFFFFFu);
    }
}

// The point (1, 1) maps to (400, 300), one past the last pixel in both directions. What may show
// is the small part of the badge above and left of its tip, at most four pixels each way; a change
// elsewhere would mean that the badge was moved or wrapped round to fit.
TEST_F(CursorImageTest, APointAtTheBottomRightCornerRunsOutsideTheImage) {
    auto page = white(400, 300);
    auto drawn = CursorImage::draw(AgentPoint{1, 1, "click", "Bench"}, page, 1);
    int changed = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            if (rgbAt(drawn, x, y) == 0xFFFFFF) continue;
            ++changed;
            EXPECT_TRUE(x >= 396 && y >= 296) << "changed at " << x << "," << y;
        }
    }
    EXPECT_GT(changed, 0) << "the outline and shadow around the tip show in the corner";
}

// The rectangle is in pixels of the image with y growing upwards, and it reaches 10 pixels left of
// the tip and 10 above it. Its bottom is at 600 - 150 - 90 = 360, because 90 of its 100 rows lie
// below the tip.
TEST_F(CursorImageTest, TheLayerRectangleCountsFromTheBottomLeft) {
    auto layer = CursorImage::layer(AgentPoint{0.5, 0.25, "click", "Bench"}, 800, 600, 2);
    ASSERT_TRUE(layer);
    // Tip at (400, 150) from the top: 450 from the bottom.
    EXPECT_EQ(layer->rect, (CursorImage::Rect{400 - 10, 600 - 150 - 90, 264, 100}));
    EXPECT_EQ(layer->image->get_width(), 264);
    EXPECT_EQ(layer->image->get_height(), 100);
    // Turned back to count from the top: 600 - 360 - 100 = 140, which is 10 pixels above the tip
    // at 150.
    EXPECT_EQ(CursorImage::fromTop(layer->rect, 600), (CursorImage::Rect{390, 140, 264, 100}));
}

TEST_F(CursorImageTest, TheCacheIsEmptiedOnceItHoldsFortyEightCaptions) {
    // Each caption is different, so each call adds an entry, and the 48th still fits without
    // anything being dropped.
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(CursorImage::layer(AgentPoint{0.5, 0.5, "click", "Agent " + std::to_string(i)}, 400, 300, 1));
    EXPECT_EQ(CursorImage::cached(), 48u);
    // One already cached: the cache is emptied first all the same.
    ASSERT_TRUE(CursorImage::layer(AgentPoint{0.1, 0.9, "click", "Agent 3"}, 400, 300, 1));
    // The full cache was cleared and only the caption just asked for was stored again.
    EXPECT_EQ(CursorImage::cached(), 1u);
    // Another point with the same caption reuses the bitmap.
    auto a = CursorImage::layer(AgentPoint{0.2, 0.2, "click", "Agent 3"}, 400, 300, 1);
    // The point moves the layer's rectangle but is no part of the badge's picture, so both layers
    // share one bitmap object.
    auto b = CursorImage::layer(AgentPoint{0.7, 0.3, "click", "Agent 3"}, 400, 300, 1);
    EXPECT_EQ(a->image, b->image);
    EXPECT_EQ(CursorImage::cached(), 1u);
}

TEST_F(CursorImageTest, ABadgeThatCannotBeRenderedLeavesTheImageAsItWas) {
    int renders = 0;
    // The fake counts its calls through a reference to a local variable, so it must be replaced
    // before anything draws again after the test.
    CursorImage::useRenderer([&](const AgentPoint&) {
        ++renders;
        return Bitmap();
    });
    auto page = white(400, 300);
    // Compares pointers: on failure the caller gets its own bitmap back, not a copy.
    EXPECT_EQ(CursorImage::draw(AgentPoint{0.5, 0.5, "click", "Bench"}, page, 1), page);
    EXPECT_FALSE(CursorImage::layer(AgentPoint{0.5, 0.5, "click", "Bench"}, 400, 300, 1));
    EXPECT_EQ(CursorImage::cached(), 0u) << "a failed render stores nothing";
    // One render came from draw and one from layer. A stored failure would have left the count at
    // 1.
    EXPECT_EQ(renders, 2) << "and is tried again next time";
    // Nothing to draw on: the same nothing back.
    CursorImage::useRenderer(nullptr);
    EXPECT_EQ(CursorImage::draw(AgentPoint{0.5, 0.5, "click", "Bench"}, Bitmap(), 1), Bitmap());
}

// The caption is fitted in stages: first the badge grows up to its widest, then the font shrinks
// down to smallestFontScale, and the text is cut only when that is still too long. The four
// captions each land in a later stage than the one before.
TEST(PointerBadge, CaptionsWidenTheBadgeThenShrinkBeforeTheyAreCut) {
    auto shortOne = PointerBadge::layout("Bench · Click");
    EXPECT_DOUBLE_EQ(shortOne.fontSize, PointerBadge::fontSize);
    EXPECT_FALSE(shortOne.cut);
    EXPECT_DOUBLE_EQ(PointerBadge::frameWidth(shortOne), PointerBadge::width);

    // An agent's whole name at the caption's size, in a wider badge.
    auto named = PointerBadge::layout("Research Agent · Click");
    EXPECT_DOUBLE_EQ(named.fontSize, PointerBadge::fontSize);
    EXPECT_FALSE(named.cut);
    EXPECT_GT(PointerBadge::frameWidth(named), PointerBadge::width);

    auto longer = PointerBadge::layout("WWWWWWWWWWWWWWWWWWWWWW · Typing");
    EXPECT_LT(longer.fontSize, PointerBadge::fontSize);
    EXPECT_GE(longer.fontSize, PointerBadge::fontSize * PointerBadge::smallestFontScale);

    auto way = PointerBadge::layout("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW · Typing");
    EXPECT_DOUBLE_EQ(way.fontSize, PointerBadge::fontSize * PointerBadge::smallestFontScale);
    EXPECT_TRUE(way.cut);

    // These limits hold at every stage: the caption starts at the same place, ends inside the
    // frame, and is taller than its padding alone.
    for (const auto& caption : {shortOne, named, longer, way}) {
        EXPECT_DOUBLE_EQ(caption.x, PointerBadge::captionX);
        EXPECT_DOUBLE_EQ(caption.y, PointerBadge::captionY);
        EXPECT_LE(caption.x + caption.width, PointerBadge::frameWidth(caption));
        EXPECT_LE(PointerBadge::frameWidth(caption), PointerBadge::widest);
        EXPECT_LE(caption.y + caption.height, PointerBadge::height);
        EXPECT_GT(caption.height, 2 * PointerBadge::paddingY);
    }
    // The bitmap and the layer widen with the badge.
    auto layer = CursorImage::layer(AgentPoint{0.5, 0.5, "click", "Research Agent"}, 800, 600, 1);
    ASSERT_TRUE(layer);
    // The agent "Research Agent" with the action "click" gets the caption laid out as `named`
    // above, so the widths can be compared. The bitmap has two pixels to a unit even though the
    // layer is asked for at scale 1.
    EXPECT_EQ(layer->image->get_width(), static_cast<int>(std::ceil(PointerBadge::frameWidth(named) * 2)));
    // At scale 1 the rectangle is half as wide as the bitmap; at scale 2, as in the layer test
    // above, the two are equal.
    EXPECT_DOUBLE_EQ(layer->rect.width, layer->image->get_width() / 2.0);
}

TEST(PointerBadge, TheOffscreenImageIsTwiceTheBadgeWithTheTipInPlace) {
    // A short caption keeps the standard frame of 132 by 50 units, which at two pixels to a unit
    // makes 264 by 100.
    auto image = PointerBadge::image(AgentPoint{0, 0, "click", "Bench"}, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 264);
    EXPECT_EQ(image->get_height(), 100);
    // Premultiplied ARGB: opaque pointer blue just inside the tip, clear in the far corner.
    image->flush();
    // The stride counts bytes, so the row offset is added before the cast to 32-bit pixels.
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const std::uint32_t*>(image->get_data() + y * image->get_stride())[x];
    };
    // The tip lies 5 units in from the left and top, at pixel (10, 10). The probe adds the same 4
    // and 6 units as the drawing test, doubled, and reads (18, 22).
    EXPECT_TRUE(near(pixel(2 * 5 + 8, 2 * 5 + 12) & 0xFFFFFF, PointerBadge::blue, 2));
    EXPECT_EQ(pixel(2 * 5 + 8, 2 * 5 + 12) >> 24, 0xFFu);
    EXPECT_EQ(pixel(263, 0), 0u);
}

}  // namespace
}  // namespace brenlo
