// A page's site icon as its script hands it over: Base64 text, then PNG bytes. gdk-pixbuf itself
// is not instrumented; what is checked is our handling of whatever it answers: an icon is only
// ever the bytes given, within the limit, with a decoded 64 × 64 image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Brenlo/core/Base64Text.h"
#include "Brenlo/core/FaviconCache.h"

using namespace brenlo;

namespace {

void check(const std::string& png) {
    auto icon = FaviconCache::Icon::make(png);
    if (!icon) return;
    if (icon->png != png || png.size() > FaviconCache::pngLimit || !icon->image ||
        gdk_texture_get_width(icon->image.get()) != FaviconCache::side ||
        gdk_texture_get_height(icon->image.get()) != FaviconCache::side)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (auto decoded = base64text::decode(bytes)) check(*decoded);
    return 0;
}
