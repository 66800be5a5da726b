/*
 * Reads single pixels out of a cairo image and compares colours channel by channel.
 */
#include "tests/support/Pixels.h"

namespace brenlo::testing {

std::uint32_t rgbAt(const Cairo::RefPtr<Cairo::ImageSurface>& image, int x, int y) {
    // Cairo may still hold drawing back; flushing brings it into memory before the direct read.
    image->flush();
    const unsigned char* row = image->get_data() + y * image->get_stride();
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

bool nearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0}) {
        // With a tolerance of 2, 0x10 against 0x12 passes and 0x10 against 0x13 does not.
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

}  // namespace brenlo::testing
