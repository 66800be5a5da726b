// The origin rule and the strict check of icon images, on images made here.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/FaviconCache.h"
#include "tests/support/TestImages.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

TEST(FaviconOrigin, KeepsSchemeHostAndAPortThatIsNotTheDefault) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"HTTPS://Www.Example.COM:443/some/path?query=1#top", "https://www.example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"http://example.com:80/index.html", "http://example.com"},
        {"https://example.com:80", "https://example.com:80"},
        {"http://127.0.0.1:41234/page", "http://127.0.0.1:41234"},
        {"https://[::1]:8443/", "https://[::1]:8443"},
        {"https://b\xc3\xbc"
         "cher.example/",
         "https://xn--bcher-kva.example"},
        {"ftp://example.com/file", std::nullopt},
        {"https://user:secret@example.com/", std::nullopt},
        {"https://@example.com/", std::nullopt},
        {"brenlo://playground", std::nullopt},
        {"about:blank", std::nullopt},
        {"example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FaviconCache::origin(c.address), c.origin) << c.address;
}

TEST(FaviconIcon, OnlyA64By64PNGWithinTheLimitPasses) {
    const std::string icon = pngImage(64, 64, [](int x, int y) {
        // Noise keeps the PNG from compressing far below what the padding adds.
        return Pixel{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                     static_cast<std::uint8_t>((x * 7 + y * 13) % 256), 255};
    });
    ASSERT_LT(icon.size(), FaviconCache::pngLimit - 12);
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        const char* name;
        std::string data;
        bool valid;
    };
    const Case cases[] = {
        {"a 64 x 64 PNG", icon, true},
        {"exactly 32768 bytes", paddedPNG(icon, 32768), true},
        {"one byte more", paddedPNG(icon, 32769), false},
        {"a 64 x 64 JPEG", jpegImage(64, 64, {200, 30, 30, 255}), false},
        {"32 x 32", pngImage(32, 32, Pixel{0, 0, 255, 255}), false},
        {"128 x 128", pngImage(128, 128, Pixel{0, 0, 255, 255}), false},
        {"64 x 32", pngImage(64, 32, Pixel{0, 0, 255, 255}), false},
        {"the signature before garbage", signature + std::string(400, 'g'), false},
        {"a PNG cut short", icon.substr(0, icon.size() / 2), false},
        {"only the signature", signature, false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        auto made = FaviconCache::Icon::make(c.data);
        EXPECT_EQ(made.has_value(), c.valid) << c.name;
        if (!made) continue;
        EXPECT_EQ(made->png, c.data) << c.name;
        ASSERT_TRUE(made->image) << c.name;
        EXPECT_EQ(gdk_texture_get_width(made->image.get()), 64);
        EXPECT_EQ(gdk_texture_get_height(made->image.get()), 64);
    }
}

TEST(FaviconIcon, NeedsContrastWhenMostlyDarkOnATransparentBackground) {
    const Pixel black{0, 0, 0, 255}, white{255, 255, 255, 255};
    // The 64 samples sit at 4, 12, …, 60: column i of the grid is x = 4 + 8i.
    auto columns = [](int dark, int clear) {
        // The first `dark` grid columns black, the next `clear` ones transparent, the rest white.
        return pngImage(64, 64, [=](int x, int) {
            int column = x / 8;
            if (column < dark) return Pixel{0, 0, 0, 255};
            if (column < dark + clear) return Pixel{0, 0, 0, 0};
            return Pixel{255, 255, 255, 255};
        });
    };
    struct Case {
        const char* name;
        std::string data;
        bool needsContrast;
    };
    const Case cases[] = {
        {"opaque dark", pngImage(64, 64, black), false},
        {"black glyph on transparent", glyphImage(64, black), true},
        {"white glyph on transparent", glyphImage(64, white), false},
        {"dark just below the brightness limit", glyphImage(64, {109, 40, 0, 255}), true},
        {"at the brightness limit", glyphImage(64, {110, 40, 0, 255}), false},
        {"a faint glyph counts as transparent", glyphImage(64, {0, 0, 0, 76}), false},
        {"just opaque enough", glyphImage(64, {0, 0, 0, 77}), true},
        // 16 transparent samples leave 48, of which 24 is half: the dark ones must outnumber it.
        {"dark exactly half of the rest", columns(3, 2), false},
        {"dark one column over half", columns(4, 2), true},
        {"only two transparent samples",
         pngImage(64, 64,
                  [](int x, int y) {
                      return x < 8 && y < 16 ? Pixel{0, 0, 0, 0} : Pixel{0, 0, 0, 255};
                  }),
         false},
        {"three transparent samples",
         pngImage(64, 64,
                  [](int x, int y) {
                      return x < 8 && y < 24 ? Pixel{0, 0, 0, 0} : Pixel{0, 0, 0, 255};
                  }),
         true},
    };
    for (const auto& c : cases) {
        auto made = FaviconCache::Icon::make(c.data);
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->needsContrast, c.needsContrast) << c.name;
    }
}

}  // namespace
