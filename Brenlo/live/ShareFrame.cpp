/*
 * Works out how wide a snapshot to ask for and turns the resulting Cairo bitmap into JPEG bytes.
 * The pixels are copied row by row into a pixbuf without alpha, which gdk-pixbuf then encodes.
 * Every failure is thrown as a BrenloError with the same sentence.
 */
#include "Brenlo/live/ShareFrame.h"

#include <algorithm>
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "agentwire/BrenloError.h"

namespace brenlo::ShareFrame {

namespace {
constexpr const char* encodingFailed = "The frame could not be encoded.";
}

// A 1920 × 1080 view gives 1.78 × 960 = 1707, cut to 1280; an 800 × 1000 view gives 768. The floor
// of 1 keeps a view without height from dividing by zero.
double width(double viewWidth, double viewHeight) {
    return std::min(viewWidth / std::max(viewHeight, 1.0) * aimedHeight, widest);
}

std::vector<std::uint8_t> jpeg(const Capture::Bitmap& image) {
    if (!image || image->get_format() != Cairo::Surface::Format::ARGB32) throw BrenloError(encodingFailed);
    const int w = image->get_width();
    const int h = image->get_height();
    if (w < 1 || h < 1) throw BrenloError(encodingFailed);
    auto pixbuf = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    if (!pixbuf) throw BrenloError(encodingFailed);

    // Cairo keeps premultiplied ARGB in native byte order; JPEG wants plain RGB.
    image->flush();
    const unsigned char* source = image->get_data();
    const int sourceStride = image->get_stride();
    unsigned char* target = gdk_pixbuf_get_pixels(pixbuf.get());
    const int targetStride = gdk_pixbuf_get_rowstride(pixbuf.get());
    // Both strides may include padding at the end of a row, so each row starts from its own stride
    // and not from where the last one ended.
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = source + static_cast<std::size_t>(y) * sourceStride;
        unsigned char* out = target + static_cast<std::size_t>(y) * targetStride;
        for (int x = 0; x < w; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + 4 * x, 4);
            unsigned alpha = pixel >> 24;
            unsigned channel[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
            for (int c = 0; c < 3; ++c) {
                unsigned value = channel[c];
                // Undoes the premultiplication, rounded to nearest: value 64 at alpha 128 becomes
                // (64 × 255 + 64) / 128 = 128. Fully transparent pixels turn black instead of
                // dividing by zero.
                if (alpha != 0xff) value = alpha ? std::min(255u, (value * 255 + alpha / 2) / alpha) : 0;
                out[3 * x + c] = static_cast<unsigned char>(value);
            }
        }
    }

    gchar* bytes = nullptr;
    gsize size = 0;
    GErrorHolder error;
    gboolean saved =
        gdk_pixbuf_save_to_buffer(pixbuf.get(), &bytes, &size, "jpeg", error.out(), "quality", quality, nullptr);
    if (!saved || !bytes || size == 0) {
        g_free(bytes);
        throw BrenloError(encodingFailed);
    }
    std::vector<std::uint8_t> encoded(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + size);
    g_free(bytes);
    return encoded;
}

}  // namespace brenlo::ShareFrame
