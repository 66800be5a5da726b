/*
 * Fits a cairo bitmap under a byte limit by encoding it, measuring the result and shrinking the
 * picture while it is still too big. encode drives the loop: it calls png or jpeg, keeps the last
 * size it saw and hands that to reduced, which derives the next scale from it. Each encoder pairs
 * an outer function, which owns the buffers and library structs, with an inner one that runs the
 * library calls under setjmp, because libpng and libjpeg report errors by long jump here. No state
 * is kept between calls.
 */
#include "Brenlo/agents/ScreenshotImage.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <cairomm/context.h>
#include <jpeglib.h>
#include <png.h>

#include "Brenlo/core/Base64Text.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

// Both encoders read cairo's 32-bit pixels as they are in memory: on a little-endian machine
// that is B, G, R and an unused byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the encoders read cairo pixels as BGRx");

// Frees the libpng structs on every way out of png, its throws included. The info pointer is
// passed only once it exists, so a failure between the two creations still frees the first struct.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// The bytes are already in the string, so there is nothing to flush. A null in its place would
// make libpng fall back to its stdio flush and treat the string as a FILE.
void flushPng(png_structp) {}

// libpng reports failures by long jump; nothing with a destructor may live between the two.
bool writePng(PngWriter& writer, const ScreenshotImage::Bitmap& image, int level, std::string& out,
              std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_set_write_fn(writer.png, &out, appendPng, flushPng);
    png_set_IHDR(writer.png, writer.info, image->get_width(), image->get_height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer.png, level);
    // At the fast level the row filters cost more time than they save bytes; the thorough
    // level lets libpng choose.
    if (level <= ScreenshotImage::fastLevel) png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(writer.png, writer.info);
    // The header above describes the file as 3-byte RGB; this call and the next describe the rows
    // in memory, so libpng swaps B and R and drops the fourth byte. They follow png_write_info,
    // which sets up the row layout from the header.
    png_set_bgr(writer.png);
    png_set_filler(writer.png, 0, PNG_FILLER_AFTER);
    png_write_image(writer.png, rows.data());
    png_write_end(writer.png, nullptr);
    return true;
}

// libjpeg hands its callbacks only a pointer to the manager. The manager has to stay the first
// member, since jpegFailed casts that pointer back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

bool writeJpeg(jpeg_compress_struct& info, const ScreenshotImage::Bitmap& image, int quality, unsigned char*& buffer,
               unsigned long& size, std::jmp_buf& jump) {
    // Takes over the jump buffer that jpeg armed first, so an error from here on lands in this
    // frame and comes back as false.
    if (setjmp(jump)) return false;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image->get_width();
    info.image_height = image->get_height();
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    // The defaults depend on in_color_space, so the input fields are set before this call, and the
    // quality after it, or the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    unsigned char* data = image->get_data();
    const int stride = image->get_stride();
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = data + static_cast<std::size_t>(info.next_scanline) * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

// `image` drawn over the whole of a new canvas of the reduced size; none when it cannot be made.
ScreenshotImage::Bitmap reduced(const ScreenshotImage::Bitmap& image, std::size_t remembered, std::size_t limit) {
    // Encoded size grows roughly with area, so the side scales with the square root, and 0.92
    // leaves a margin. With a limit of 750000 and 3000000 bytes seen, f is 0.92 × 0.5 = 0.46 and
    // 1281 × 803 becomes 589 × 369. The cap of 0.85 makes a near miss shrink noticeably too:
    // 800000 bytes would give 0.89.
    double f = std::min(0.92 * std::sqrt(double(limit) / double(std::max<std::size_t>(remembered, 1))), 0.85);
    int width = std::max(1, int(f * image->get_width()));
    int height = std::max(1, int(f * image->get_height()));
    try {
        auto canvas = ScreenshotImage::canvas(width, height);
        auto cr = Cairo::Context::create(canvas);
        // The ratio is taken from the rounded sizes, not from f, so the picture reaches the canvas
        // edges exactly.
        cr->scale(double(width) / image->get_width(), double(height) / image->get_height());
        cr->set_source(image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
        cr->paint();
        canvas->flush();
        return canvas;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string ScreenshotImage::png(const Bitmap& image, int level) {
    if (!image || image->get_width() < 1 || image->get_height() < 1) throw BrenloError(createMessage);
    image->flush();
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (writer.png) writer.info = png_create_info_struct(writer.png);
    if (!writer.png || !writer.info) throw BrenloError(createMessage);
    // The row pointers lead straight into the surface's memory, without a copy, and step by the
    // stride that cairo reports. The vector lives here because a long jump inside writePng would
    // skip its destructor.
    std::vector<png_bytep> rows(image->get_height());
    for (int y = 0; y < image->get_height(); ++y)
        rows[y] = image->get_data() + static_cast<std::size_t>(y) * image->get_stride();
    std::string out;
    if (!writePng(writer, image, level, out, rows)) throw BrenloError(encodeMessage);
    return out;
}

std::string ScreenshotImage::jpeg(const Bitmap& image, int quality) {
    if (!image || image->get_width() < 1 || image->get_height() < 1) throw BrenloError(createMessage);
    image->flush();
    // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation fails
    // early.
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    // libjpeg's own error_exit ends the process; this one jumps back instead.
    error.manager.error_exit = jpegFailed;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        throw BrenloError(createMessage);
    }
    jpeg_create_compress(&info);
    // Null and zero tell jpeg_mem_dest to allocate the buffer itself, with malloc, which is why it
    // is released with std::free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool written = writeJpeg(info, image, quality, buffer, size, error.jump);
    jpeg_destroy_compress(&info);
    std::string out;
    if (written && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (!written) throw BrenloError(encodeMessage);
    return out;
}

ScreenshotImage::Encoded ScreenshotImage::encode(const Bitmap& original, bool fullPage, std::size_t limit) {
    Bitmap image = original;
    for (int round = 0; round < rounds; ++round) {
        std::size_t remembered = 0;
        if (round == 0 || !fullPage) {
            // Runs for a viewport in each round, for a whole document only in the first. With the
            // limit at 750000, a PNG of 900000 bytes gets the thorough pass, while one above
            // 1125000 goes straight on.
            std::string bytes = png(image, fastLevel);
            // Just over the limit, one thorough pass often keeps the size; far over it, the pass
            // (several times slower) could not save enough.
            if (bytes.size() > limit && bytes.size() <= limit / 2 * 3) {
                std::string smaller = png(image, smallLevel);
                if (smaller.size() < bytes.size()) bytes = std::move(smaller);
            }
            if (bytes.size() <= limit) return {"png", base64text::encode(bytes)};
            remembered = bytes.size();
        }
        if (fullPage) {
            for (int quality : jpegQualities) {
                std::string bytes = jpeg(image, quality);
                if (bytes.size() <= limit) return {"jpeg", base64text::encode(bytes)};
                remembered = bytes.size();
            }
        }
        // Six rounds allow five reductions; a copy made after the last round would never be
        // encoded.
        if (round + 1 == rounds) break;
        // Works from the previous copy, not the original, so the scales multiply from round to
        // round.
        image = reduced(image, remembered, limit);
        if (!image) throw BrenloError(tooLargeMessage);
    }
    throw BrenloError(tooLargeMessage);
}

ScreenshotImage::Bitmap ScreenshotImage::canvas(int width, int height) {
    // skip
    if (width < 1 || height < 1 || width > maxSide || height > maxSide || (long long)width * height > maxPixels)
        throw BrenloError(allocateMessage);
    Bitmap surface;
    try {
        surface = Cairo::ImageSurface::create(Cairo::Surface::Format::RGB24, width, height);
    } catch (const std::exception&) {
        throw BrenloError(allocateMessage);
    }
    if (!surface || surface->get_width() != width) throw BrenloError(allocateMessage);
    auto cr = Cairo::Context::create(surface);
    // A new surface starts out black in this format, so the white is painted before anyone draws
    // on it.
    cr->set_source_rgba(1, 1, 1, 1);
    cr->paint();
    surface->flush();
    return surface;
}

}  // namespace brenlo
