#include <cstdint>
#include <memory>

#include <cairo.h>
#include <gtest/gtest.h>

#include "Brenlo/window/Ocean.h"

using namespace brenlo;

namespace {

struct Surface {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
    int width, height;

    Surface(int w, int h, bool dark)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy), width(w), height(h) {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
        Ocean::draw(cr.get(), w, h, dark);
        cairo_surface_flush(surface.get());
    }
    uint32_t pixel(int x, int y) const {
        auto* data = cairo_image_surface_get_data(surface.get());
        int stride = cairo_image_surface_get_stride(surface.get());
        return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    }
};

int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

void expectNear(uint32_t pixel, unsigned rgb, int tolerance) {
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(channel(pixel, shift), static_cast<int>((rgb >> shift) & 0xFF), tolerance) << std::hex << pixel;
}

TEST(Ocean, FillsTheWholeAreaAtAnySizeInBothAppearances) {
    const struct { int width, height; } sizes[] = {{1, 1}, {37, 500}, {800, 200}, {640, 480}};
    for (bool dark : {false, true})
        for (auto size : sizes) {
            Surface drawn(size.width, size.height, dark);
            for (int y = 0; y < size.height; y += std::max(1, size.height / 23))
                for (int x = 0; x < size.width; x += std::max(1, size.width / 29))
                    ASSERT_EQ(channel(drawn.pixel(x, y), 24), 255)
                        << size.width << "x" << size.height << " " << x << "," << y << (dark ? " dark" : "");
        }
}

TEST(Ocean, TheAppearanceSwapsTheSkyAndDimsTheWaves) {
    Surface light(640, 480, false), dark(640, 480, true);
    // The top left corner is sky alone: the first colour of its gradient.
    expectNear(light.pixel(0, 0), 0xF7FBFF, 2);
    expectNear(dark.pixel(0, 0), 0x0D192A, 2);
    // Low in the picture the waves cover the sky; they keep their colours but show less.
    uint32_t lightWave = light.pixel(20, 470), darkWave = dark.pixel(20, 470);
    EXPECT_GT(channel(lightWave, 0), channel(lightWave, 16)) << "blue water";
    EXPECT_GT(channel(darkWave, 0), channel(darkWave, 16)) << "blue water";
    EXPECT_LT(channel(darkWave, 0) + channel(darkWave, 8), channel(lightWave, 0) + channel(lightWave, 8));
}

}  // namespace
