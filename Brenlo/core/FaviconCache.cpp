#include "Brenlo/core/FaviconCache.h"

#include <algorithm>
#include <array>
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/core/Base64Text.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Freed.h"

namespace brenlo {

namespace {

constexpr std::array<unsigned char, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Small enough that a wrong size is noticed before much of the image data is read.
constexpr std::size_t chunk = 512;

std::string asciiLower(const char* text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

// Decodes a PNG of exactly side × side pixels into straight-alpha RGBA rows; none for anything
// else. The loader is told the size as soon as the header is read, and the rest is never fed
// to it when the size is wrong.
std::optional<std::string> decodeRGBA(const std::string& png) {
    GErrorHolder error;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
    if (!loader) return std::nullopt;
    struct Size {
        bool seen = false;
        bool right = false;
        // How far down rows were decoded: a PNG cut short never reaches the bottom.
        int rows = 0;
    } size;
    g_signal_connect(loader.get(), "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader*, int width, int height, gpointer data) {
                         auto* measured = static_cast<Size*>(data);
                         measured->seen = true;
                         measured->right = width == FaviconCache::side && height == FaviconCache::side;
                     }),
                     &size);
    g_signal_connect(loader.get(), "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
                         auto* measured = static_cast<Size*>(data);
                         measured->rows = std::max(measured->rows, y + height);
                     }),
                     &size);
    bool written = true;
    for (std::size_t at = 0; at < png.size() && written; at += chunk) {
        std::size_t length = std::min(chunk, png.size() - at);
        written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data() + at), length,
                                          error.out());
        if (size.seen && !size.right) written = false;
    }
    // A loader is always closed, also when it is given up; a failed close is a broken image.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
    if (!written || !closed || !size.right || size.rows < FaviconCache::side) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != FaviconCache::side ||
        gdk_pixbuf_get_height(pixbuf) != FaviconCache::side || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return std::nullopt;
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3)) return std::nullopt;
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string rgba(static_cast<std::size_t>(FaviconCache::side) * FaviconCache::side * 4, '\0');
    for (int y = 0; y < FaviconCache::side; ++y) {
        for (int x = 0; x < FaviconCache::side; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            auto* out = reinterpret_cast<guchar*>(rgba.data()) + (y * FaviconCache::side + x) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = alpha ? p[3] : 255;
        }
    }
    return rgba;
}

// Mostly dark on a transparent background, judged from 64 samples on an even grid. The PNG's
// values are read as sRGB; brightness is the largest of the three components.
bool mostlyDarkOnClear(const std::string& rgba) {
    int transparent = 0;
    int dark = 0;
    for (int y = 4; y < FaviconCache::side; y += 8) {
        for (int x = 4; x < FaviconCache::side; x += 8) {
            const auto* p = reinterpret_cast<const guchar*>(rgba.data()) + (y * FaviconCache::side + x) * 4;
            if (p[3] / 255.0 < FaviconCache::transparentBelow) {
                ++transparent;
            } else if (std::max({p[0], p[1], p[2]}) / 255.0 < FaviconCache::darkBelow) {
                ++dark;
            }
        }
    }
    return transparent > 2 && dark > (64 - transparent) / 2;
}

const std::string& script() {
    static const std::string text = Resources::text(FaviconCache::scriptResource);
    return text;
}

std::string viewOrigin(WebKitWebView* view) {
    const char* address = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!address) return {};
    return FaviconCache::origin(address).value_or("");
}

}  // namespace

std::optional<FaviconCache::Icon> FaviconCache::Icon::make(std::string png) {
    if (png.size() > pngLimit) return std::nullopt;
    if (png.size() < pngSignature.size() ||
        !std::equal(pngSignature.begin(), pngSignature.end(), reinterpret_cast<const unsigned char*>(png.data())))
        return std::nullopt;
    auto rgba = decodeRGBA(png);
    if (!rgba) return std::nullopt;
    Icon icon;
    icon.needsContrast = mostlyDarkOnClear(*rgba);
    Freed<GBytes, g_bytes_unref> bytes(g_bytes_new(rgba->data(), rgba->size()));
    icon.image = adopt(gdk_memory_texture_new(side, side, GDK_MEMORY_R8G8B8A8, bytes.get(), side * 4));
    icon.png = std::move(png);
    return icon;
}

FaviconCache::FaviconCache(Clock& clock) : clock_(clock) {}

std::optional<std::string> FaviconCache::origin(std::string_view text) {
    auto address = Address::webURL(text);
    if (!address) return std::nullopt;
    auto uri = Uri::parse(*address);
    if (!uri) return std::nullopt;
    std::string scheme = uri->scheme();
    auto host = uri->host();
    if (scheme.empty() || !host || host->empty()) return std::nullopt;
    std::string lowerScheme = asciiLower(scheme.c_str());
    // GLib gives a host decoded, a name in other scripts in its ASCII (punycode) form and an
    // IPv6 literal without its brackets.
    std::string lowerHost = asciiLower(host->c_str());
    if (lowerHost.find(':') != std::string::npos) lowerHost = "[" + lowerHost + "]";
    std::string result = lowerScheme + "://" + lowerHost;
    int port = uri->port();
    int defaultPort = lowerScheme == "https" ? 443 : lowerScheme == "http" ? 80 : -1;
    if (port > 0 && port != defaultPort) result += ":" + std::to_string(port);
    return result;
}

std::optional<FaviconCache::Icon> FaviconCache::cached(const std::string& origin) const {
    auto entry = entries_.find(origin);
    if (entry == entries_.end()) return std::nullopt;
    return entry->second.icon;
}

std::optional<FaviconCache::Icon> FaviconCache::fresh(const std::string& origin, bool& found) const {
    auto entry = entries_.find(origin);
    found = entry != entries_.end() && entry->second.expiry > clock_.monotonic();
    return found ? entry->second.icon : std::nullopt;
}

Task<std::optional<FaviconCache::Icon>> FaviconCache::load(std::string origin, Tab& tab) {
    bool found = false;
    auto known = fresh(origin, found);
    // A fresh miss is not asked again either.
    if (found) co_return known;
    if (co_await isCancelled()) co_return std::nullopt;
    auto view = tab.web.get();
    PageScripts* scripts = tab.scripts();
    if (!view || !scripts || webkit_web_view_is_loading(view.get())) co_return std::nullopt;
    if (viewOrigin(view.get()) != origin) co_return std::nullopt;
    auto asking = scripts->callString(view, script(), {{originArgument, origin}}, PageScripts::world(worldSuffix));
    std::optional<std::string> answer;
    try {
        answer = co_await asking;
    } catch (const TaskCancelled&) {
        co_return std::nullopt;
    }
    // Nothing of this cache is touched before these: the tab may have let go of it meanwhile.
    if (co_await isCancelled()) co_return std::nullopt;
    if (webkit_web_view_is_loading(view.get()) || viewOrigin(view.get()) != origin) co_return std::nullopt;
    std::optional<Icon> icon;
    if (answer && !answer->empty() && answer->size() <= answerLimit)
        if (auto png = base64text::decode(*answer)) icon = Icon::make(std::move(*png));
    if (!icon) {
        // Another load may have stored something better meanwhile; a late miss never replaces it.
        known = fresh(origin, found);
        if (found) co_return known;
    }
    remember(origin, icon);
    co_return icon;
}

void FaviconCache::remember(const std::string& origin, const std::optional<Icon>& icon) {
    if (entries_.size() >= capacity) {
        auto earliest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.expiry < b.second.expiry;
        });
        entries_.erase(earliest);
    }
    auto lifetime =
        std::chrono::duration_cast<Clock::Monotonic>(std::chrono::duration<double>(icon ? iconLifetime : missLifetime));
    entries_[origin] = Entry{icon, clock_.monotonic() + lifetime};
}

}  // namespace brenlo
