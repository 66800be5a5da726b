#pragma once

// Turns a captured bitmap into the image of one agent reply: PNG while it fits, JPEG for a
// whole document that does not, and smaller and smaller copies until one fits the reply limit.
// Encoding is plain CPU work on the bitmap alone, so it runs off the main thread; the blank
// canvases full-page captures draw into are made here too.

#include <cstddef>
#include <string>

#include <cairomm/surface.h>

namespace brenlo {

struct ScreenshotImage {
    static constexpr const char* allocateMessage = "Unable to allocate the screenshot.";
    static constexpr const char* createMessage = "Couldn’t create screenshot.";
    static constexpr const char* encodeMessage = "Couldn’t encode screenshot.";
    static constexpr const char* tooLargeMessage = "Image exceeds the MCP response limit. Try a smaller window.";

    // The largest encoded image (before Base64) one reply carries.
    static constexpr std::size_t replyLimit = 750000;
    static constexpr int maxSide = 16384;
    static constexpr long long maxPixels = 16000000;
    static constexpr int rounds = 6;
    // JPEG qualities tried, in order, for a whole document whose PNG is too large.
    static constexpr int jpegQualities[] = {87, 68};
    // zlib levels: the fast one every image gets, the thorough one a PNG at most half as large
    // again as the limit gets.
    static constexpr int fastLevel = 1;
    static constexpr int smallLevel = 9;

    using Bitmap = Cairo::RefPtr<Cairo::ImageSurface>;

    struct Encoded {
        std::string format;  // "png" or "jpeg"
        std::string base64;
    };

    // The image as the reply carries it, at most `limit` bytes before Base64. A viewport stays
    // PNG whatever it takes; a whole document turns JPEG from the first reduction on. Throws
    // BrenloError with one of the messages above. Safe on any thread for a bitmap no other
    // thread uses.
    static Encoded encode(const Bitmap& image, bool fullPage, std::size_t limit = replyLimit);

    // A white, opaque canvas of `width` × `height` pixels; throws allocateMessage outside the
    // limits or when cairo cannot make it.
    static Bitmap canvas(int width, int height);

    // The bytes of one encoding: PNG at a zlib `level` (0-9), JPEG at a `quality` (1-100). The
    // fourth byte of every pixel is ignored. Throw createMessage or encodeMessage.
    static std::string png(const Bitmap& image, int level);
    static std::string jpeg(const Bitmap& image, int quality);
};

}  // namespace brenlo
