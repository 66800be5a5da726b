// The arithmetic and encoding of screenshots, on bitmaps made here: what a document's metrics
// let through, the scale and canvas of a whole-document image, where the pointer moves to, and
// how an image is brought under the reply limit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <cairomm/context.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "Brenlo/agents/Screenshot.h"
#include "Brenlo/agents/ScreenshotImage.h"
#include "Brenlo/core/Base64Text.h"
#include "agentwire/BrenloError.h"

namespace brenlo {
namespace {

using nlohmann::json;
using Bitmap = ScreenshotImage::Bitmap;

// A photograph-like picture: a gradient with a little grain, which JPEG keeps smaller than PNG.
Bitmap photo(int width, int height) {
    auto image = ScreenshotImage::canvas(width, height);
    auto cr = Cairo::Context::create(image);
    auto fill = Cairo::LinearGradient::create(0, 0, width, height);
    fill->add_color_stop_rgb(0, 0.1, 0.4, 0.9);
    fill->add_color_stop_rgb(1, 0.9, 0.5, 0.1);
    cr->set_source(fill);
    cr->paint();
    cr->set_source_rgb(0, 0, 0);
    // Dark bars, 12 pixels high and half the image wide, start at row 10 and repeat every 40 rows,
    // which adds sharp edges to the smooth gradient.
    for (int y = 10; y < height; y += 40) {
        cr->rectangle(10, y, width / 2.0, 12);
        cr->fill();
    }
    // Cairo may still hold drawing of its own, so the surface is flushed before its bytes are
    // changed directly and marked dirty afterwards.
    image->flush();
    // A fixed seed gives the same grain on every run, so the encoded sizes the tests compare don't
    // vary.
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        // Rows are reached through the stride, which may be larger than the four bytes per pixel
        // times the width.
        auto* row = image->get_data() + y * image->get_stride();
        // Walks the bytes of a row and leaves out every fourth one, which holds no colour. The
        // others move by -4 to 4: a remainder of 0 gives -4 and 8 gives 4, and the clamp stops a
        // value near 0 or 255 from wrapping round.
        for (int x = 0; x < width * 4; ++x)
            if (x % 4 != 3)
                row[x] = static_cast<unsigned char>(std::clamp(int(row[x]) + int(random() % 9) - 4, 0, 255));
    }
    image->mark_dirty();
    return image;
}

// Random colours in blocks of `block` × `block` pixels: repetition the encoder finds at full
// size and loses once the blocks are scaled to fractions of a pixel.
Bitmap noise(int width, int height, int block) {
    auto image = ScreenshotImage::canvas(width, height);
    std::mt19937 random(7);
    unsigned char* data = image->get_data();
    // One block more than the division gives in each direction, to cover a partial block at the
    // right or bottom edge. For 1200 pixels in blocks of 3 that makes 401 columns and 401 rows.
    std::vector<std::uint32_t> colours((width / block + 1) * (height / block + 1));
    for (auto& c : colours) c = random() & 0xFFFFFF;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * image->get_stride());
        // The row stride of the colour table must match the width used to size it. With blocks of
        // 3 in a 1200-pixel image, pixel x 5, y 4 lies in block row 1 and column 1 and takes
        // colour 1 * 401 + 1 = 402.
        for (int x = 0; x < width; ++x) row[x] = colours[(y / block) * (width / block + 1) + x / block];
    }
    image->mark_dirty();
    return image;
}

struct Decoded {
    int width = 0;
    int height = 0;
};

// Decodes the reply as a client would, from Base64 to a loaded picture, so a test sees the real
// dimensions and not those the encoder claims. A failure is recorded and gives 0 by 0, which lets
// the caller's own expectations run on.
Decoded decode(const ScreenshotImage::Encoded& encoded) {
    auto bytes = base64text::decode(encoded.base64);
    EXPECT_TRUE(bytes) << "standard Base64";
    if (!bytes) return {};
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GdkTexture* texture = gdk_texture_new_from_bytes(data, nullptr);
    // The texture loader has taken what it needs by now, so the caller's reference to the bytes is
    // dropped whether or not loading worked.
    g_bytes_unref(data);
    EXPECT_TRUE(texture) << "a readable " << encoded.format;
    if (!texture) return {};
    Decoded decoded{gdk_texture_get_width(texture), gdk_texture_get_height(texture)};
    g_object_unref(texture);
    return decoded;
}

// Gives the text of a BrenloError, or "no error" when the call returns normally, so accepted and
// refused sizes can be checked in the same way.
std::string message(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const BrenloError& e) {
        return e.message;
    }
    return "no error";
}

TEST(ScreenshotMetrics, LetThroughOnlySixFiniteNumbersOfADocumentWithinTheLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        json answer;
        bool accepted;
    };
    // Each limit is tested at its last accepted value and one step beyond. For the area, 20000 *
    // 12000 is 240,000,000 and passes, while one more row adds 20,000 and fails though both sides
    // are within their own limits. NaN still counts as a JSON number here, so it must be caught by
    // a check for finite values.
    const Case cases[] = {
        {"an ordinary page", json{1280, 3000, 0, 800, 1280, 800}, true},
        {"the widest", json{100000, 100, 0, 0, 1280, 800}, true},
        {"one wider", json{100001, 100, 0, 0, 1280, 800}, false},
        {"the tallest", json{1000, 150000, 0, 0, 1280, 800}, true},
        {"one taller", json{1000, 150001, 0, 0, 1280, 800}, false},
        {"the largest area", json{20000, 12000, 0, 0, 1280, 800}, true},
        {"one row more", json{20000, 12001, 0, 0, 1280, 800}, false},
        {"empty", json{0, 800, 0, 0, 1280, 800}, false},
        {"not a number", json{1280, nan, 0, 0, 1280, 800}, false},
        {"five values", json{1280, 800, 0, 0, 1280}, false},
        {"seven values", json{1280, 800, 0, 0, 1280, 800, 1}, false},
        {"a string among them", json{1280, "800", 0, 0, 1280, 800}, false},
        {"no list", json{{"width", 1280}}, false},
        {"nothing", json(), false},
    };
    for (const auto& c : cases) {
        auto metrics = Screenshot::metrics(c.answer);
        EXPECT_EQ(metrics.has_value(), c.accepted) << c.what;
    }
    // Six different numbers, so two fields read in the wrong order would show.
    auto read = Screenshot::metrics(json{1280, 3000, 5, 800, 1200, 700});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->scrollWidth, 1280);
    EXPECT_EQ(read->scrollHeight, 3000);
    EXPECT_EQ(read->scrollX, 5);
    EXPECT_EQ(read->scrollY, 800);
    EXPECT_EQ(read->innerWidth, 1200);
    EXPECT_EQ(read->innerHeight, 700);
}

TEST(ScreenshotScale, KeepsAWholeDocumentWithinTheImageLimits) {
    struct Case {
        double width, height, scale;
        int pixelsWide, pixelsHigh;
    };
    // Each row is held by a different limit. The small page stops at a scale of 2, though 1600 /
    // 500 would allow 3.2; the second is held by its width, 1600 / 1280 = 1.25; the third by its
    // height, 16384 / 40000 = 0.4096, where 1200 * 0.4096 = 491.52 rounds up to 492.
    const Case cases[] = {
        {500, 800, 2, 1000, 1600},
        {1280, 6000, 1.25, 1600, 7500},
        {1200, 40000, 0.4096, 492, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto s = Screenshot::scale(c.width, c.height);
        ASSERT_TRUE(s);
        EXPECT_NEAR(*s, c.scale, 1e-9);
        EXPECT_EQ(int(std::ceil(c.width * *s)), c.pixelsWide);
        // The tiny subtraction absorbs floating-point error. A product a hair above 16384 would
        // otherwise round up to 16385, which the canvas refuses.
        EXPECT_EQ(int(std::ceil(c.height * *s - 1e-9)), c.pixelsHigh);
        EXPECT_NO_THROW(ScreenshotImage::canvas(c.pixelsWide, c.pixelsHigh)) << "the canvas takes what the scale gives";
    }
    EXPECT_FALSE(Screenshot::scale(0, 800));
}

TEST(ScreenshotCanvas, IsWhiteAndRefusesSizesOutsideItsLimits) {
    auto canvas = ScreenshotImage::canvas(3, 2);
    canvas->flush();
    auto* pixel = reinterpret_cast<const std::uint32_t*>(canvas->get_data());
    // Only the low 24 bits are compared, as they hold the colour; the top byte is left out.
    EXPECT_EQ(pixel[0] & 0xFFFFFF, 0xFFFFFFu);

    const std::string refused = ScreenshotImage::allocateMessage;
    EXPECT_EQ(message([] { ScreenshotImage::canvas(16385, 10); }), refused);
    EXPECT_EQ(message([] { ScreenshotImage::canvas(10, 16385); }), refused);
    EXPECT_EQ(message([] { ScreenshotImage::canvas(0, 10); }), refused);
    // No two sides of at most 16,384 multiply to 16,000,001; these are just over the area.
    EXPECT_EQ(message([] { ScreenshotImage::canvas(2000, 8001); }), refused);
    EXPECT_EQ(message([] { ScreenshotImage::canvas(1, 16384); }), "no error");
    // The area limit is inclusive: 2000 * 8000 is accepted, and the one extra row refused above
    // makes 16,002,000.
    EXPECT_EQ(message([] { ScreenshotImage::canvas(2000, 8000); }), "no error") << "exactly 16,000,000 pixels";
}

TEST(ScreenshotPointer, MovesFromTheViewportToTheDocument) {
    // The centre of the viewport on a page scrolled down by one viewport height.
    const Screenshot::Metrics m{1280, 4000, 0, 800, 1280, 800};
    AgentPoint moved = Screenshot::inDocument(AgentPoint{0.5, 0.5, "click", "Ada"}, m);
    EXPECT_DOUBLE_EQ(moved.x, 0.5);
    // The pointer is half a viewport down, 400 pixels, on a page already scrolled by 800, so it
    // lies at 1200 of 4000, or 0.3.
    EXPECT_DOUBLE_EQ(moved.y, 1.5 * 800 / 4000);
    EXPECT_EQ(moved.operation, "click");
    EXPECT_EQ(moved.agent, "Ada");
    AgentPoint across = Screenshot::inDocument(AgentPoint{0.25, 0, "fill", "Ada"}, {2000, 800, 500, 0, 1000, 800});
    // The same sum sideways: 0.25 of 1000 is 250, plus 500 scrolled, gives 750 of 2000, or 0.375.
    EXPECT_DOUBLE_EQ(across.x, (500 + 250) / 2000.0);
}

TEST(ScreenshotEncoding, StaysPngAtTheLimitAndGivesWayJustAboveIt) {
    auto image = photo(640, 400);
    // The limits used below are taken from sizes measured here, so the test holds whatever the
    // installed PNG encoder produces. The thorough level must come out smaller, or a limit of
    // `fast - 1` would leave no PNG that fits at full size.
    const std::size_t fast = ScreenshotImage::png(image, ScreenshotImage::fastLevel).size();
    const std::size_t small = ScreenshotImage::png(image, ScreenshotImage::smallLevel).size();
    ASSERT_LT(small, fast);

    for (bool fullPage : {false, true}) {
        SCOPED_TRACE(fullPage ? "full page" : "viewport");
        auto exact = ScreenshotImage::encode(image, fullPage, fast);
        EXPECT_EQ(exact.format, "png");
        // The limit applies to the image bytes before Base64, which makes them about a third
        // longer.
        EXPECT_EQ(base64text::decode(exact.base64)->size(), fast) << "the fast encoding fits exactly";
        Decoded whole = decode(exact);
        EXPECT_EQ(whole.width, 640);
        EXPECT_EQ(whole.height, 400);

        auto thorough = ScreenshotImage::encode(image, fullPage, fast - 1);
        EXPECT_EQ(thorough.format, "png") << "the thorough level still fits at full size";
        EXPECT_EQ(decode(thorough).width, 640);
    }

    // One byte below the smallest full-size PNG, so both kinds of screenshot must give something
    // up: the whole document its format, the viewport its size.
    auto page = ScreenshotImage::encode(image, true, small - 1);
    EXPECT_EQ(page.format, "jpeg") << "a whole document turns JPEG before it shrinks";
    EXPECT_EQ(decode(page).width, 640);

    auto view = ScreenshotImage::encode(image, false, small - 1);
    EXPECT_EQ(view.format, "png") << "a viewport stays PNG";
    Decoded reduced = decode(view);
    // A reduction takes at least 15 percent off each side, so the width is 544 at most. The ratio
    // is compared loosely because both sides are rounded to whole pixels.
    EXPECT_LE(reduced.width, int(0.85 * 640));
    EXPECT_GT(reduced.width, 0);
    EXPECT_NEAR(double(reduced.height) / reduced.width, 400.0 / 640, 0.01);
    EXPECT_LE(base64text::decode(view.base64)->size(), small - 1);
}

TEST(ScreenshotEncoding, ReducesAsOftenAsItTakesAndGivesUpAfterSixRounds) {
    auto image = noise(1200, 1200, 3);
    const std::size_t limit = 200000;
    const std::size_t first = ScreenshotImage::png(image, ScreenshotImage::smallLevel).size();
    ASSERT_GT(first, limit);
    // The width after a single reduction. Bytes go roughly with area, so the side is scaled by the
    // square root of the ratio, with 0.92 as a margin and 0.85 as a ceiling. A first size of
    // 800,000 would give 0.92 * 0.5 = 0.46, or 552 pixels.
    const int oneReduction = int(std::min(0.92 * std::sqrt(double(limit) / first), 0.85) * 1200);

    auto view = ScreenshotImage::encode(image, false, limit);
    EXPECT_EQ(view.format, "png");
    EXPECT_LE(base64text::decode(view.base64)->size(), limit);
    // Scaling breaks up the blocks, so the smaller image compresses worse than the estimate
    // assumes. A width below the first estimate shows that the encoder measured again and went on
    // reducing.
    EXPECT_LT(decode(view).width, oneReduction) << "more than one reduction was needed";

    auto page = ScreenshotImage::encode(image, true, limit);
    EXPECT_EQ(page.format, "jpeg");
    EXPECT_LE(base64text::decode(page.base64)->size(), limit);

    // No reduction brings this picture down to 60 bytes in either format, so the rounds run out
    // and the call must throw, not return an image over the limit.
    for (bool fullPage : {false, true})
        EXPECT_EQ(message([&] { ScreenshotImage::encode(image, fullPage, 60); }), ScreenshotImage::tooLargeMessage);
}

}  // namespace
}  // namespace brenlo
