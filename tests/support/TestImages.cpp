/*
 * Pixels from a callback fill a GdkPixbuf, whose encoder turns them into PNG or JPEG bytes held in
 * a std::string. filled() creates the pixbuf and saved() releases it, on success and on failure.
 * paddedPNG() works on finished bytes instead and splices in a chunk built by hand.
 */
#include "tests/support/TestImages.h"

#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace brenlo::testing {

namespace {

// The CRC-32 that PNG chunks use, one bit at a time from the lowest. 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so it switches the polynomial without a branch.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores its numbers highest byte first: 258 becomes 0, 0, 1, 2.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string saved(GdkPixbuf* pixbuf, const char* type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        g_object_unref(pixbuf);
        throw std::runtime_error("cannot save a test image: " + message);
    }
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

GdkPixbuf* filled(int width, int height, bool alpha, const std::function<Pixel(int, int)>& pixel) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Rows can be padded, so the stride may exceed width × channels.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Pixel p = pixel(x, y);
            // Without alpha there are three channels, and the pixel's fourth value is ignored.
            for (int c = 0; c < channels; ++c) pixels[y * stride + x * channels + c] = p[static_cast<std::size_t>(c)];
        }
    return pixbuf;
}

}  // namespace

std::string pngImage(int width, int height, const std::function<Pixel(int x, int y)>& pixel) {
    return saved(filled(width, height, true, pixel), "png");
}

std::string pngImage(int width, int height, Pixel colour) {
    return pngImage(width, height, [colour](int, int) { return colour; });
}

std::string glyphImage(int side, Pixel glyph) {
    return pngImage(side, side, [side, glyph](int x, int y) {
        // The upper bounds are exclusive: a side of 16 fills 4 to 11 both ways, an 8 × 8 square.
        bool inside = x >= side / 4 && x < side * 3 / 4 && y >= side / 4 && y < side * 3 / 4;
        return inside ? glyph : Pixel{0, 0, 0, 0};
    });
}

std::string paddedPNG(const std::string& png, std::size_t size) {
    // The closing IEND chunk has no data, so it is 4 bytes each of length, type and checksum. The
    // new chunk has the same overhead: growing 100 bytes to 200 takes 88 bytes of data.
    const std::size_t iend = 12;
    if (png.size() + 12 > size) throw std::runtime_error("the PNG is already too long to pad");
    // The letters' case carries meaning in PNG: the small first letter marks the chunk as
    // ancillary, the small second one as private.
    std::string type = "prVt";
    std::string data(size - png.size() - 12, 'x');
    // The length counts the data alone, while the checksum covers type and data.
    std::string chunk =
        bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
    return png.substr(0, png.size() - iend) + chunk + png.substr(png.size() - iend);
}

std::string jpegImage(int width, int height, Pixel colour) {
    return saved(filled(width, height, false, [colour](int, int) { return colour; }), "jpeg");
}

}  // namespace brenlo::testing
