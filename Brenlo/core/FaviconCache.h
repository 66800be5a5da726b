#pragma once

// At most one small, validated site icon per web origin. Native code never downloads an icon:
// the page script Favicon.js draws the page's icon into a 64 × 64 PNG inside the page, in an
// isolated world of ours, and hands back its Base64 text, which is checked strictly here before
// anything draws it. Results, misses too, are remembered per origin for a while; nothing is
// kept on disk. The session holds one cache for personal tabs and one for agent tabs, and a tab
// only ever uses the cache of its own kind.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gdk/gdk.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class FaviconCache {
public:
    static constexpr const char* scriptResource = "Favicon.js";
    // The isolated world the script runs in: the application id followed by this.
    static constexpr const char* worldSuffix = "favicon";
    // The script's one argument.
    static constexpr const char* originArgument = "origin";
    static constexpr std::size_t pngLimit = 32768;  // bytes
    // The longest Base64 text that can hold a PNG within the limit.
    static constexpr std::size_t answerLimit = (pngLimit + 2) / 3 * 4;
    static constexpr int side = 64;              // pixels, both ways
    static constexpr std::size_t capacity = 96;  // origins
    static constexpr double iconLifetime = 900;  // seconds
    static constexpr double missLifetime = 60;   // seconds
    // A sample below this opacity is transparent; an opaque one below this brightness is dark.
    static constexpr double transparentBelow = 0.3;
    static constexpr double darkBelow = 0.43;

    // One validated icon. Copies share the one decoded image, so "the same icon" is the same
    // image object.
    struct Icon {
        // Validates `png` in this order, refusing at the first failed test: at most `pngLimit`
        // bytes; the PNG signature; a PNG that decodes, measured exactly `side` × `side` before the
        // rest of it is decoded; then 64 samples on an even grid decide `needsContrast`.
        static std::optional<Icon> make(std::string png);

        // The validated PNG data.
        std::string png;
        // The decoded 64 × 64 bitmap; views draw it at 16 × 16.
        GObjectPtr<GdkTexture> image;
        // Mostly dark on a transparent background: it needs a light backing on a dark strip.
        bool needsContrast = false;

        bool operator==(const Icon& other) const {
            return image == other.image && png == other.png && needsContrast == other.needsContrast;
        }
    };

    struct Entry {
        // None records a miss.
        std::optional<Icon> icon;
        // On the monotonic clock; after it the entry is stale.
        Clock::Monotonic expiry{};
    };

    explicit FaviconCache(Clock& clock = Clock::shared());
    FaviconCache(const FaviconCache&) = delete;
    FaviconCache& operator=(const FaviconCache&) = delete;

    // The origin of a web address (one the web-address rule accepts): lower-case scheme, "://",
    // the host in its ASCII form in lower case, and ":" and the port only when it is not the
    // scheme's default. Badges, decisions and bookmarks compare origins in this form too.
    static std::optional<std::string> origin(std::string_view text);

    // The stored icon of `origin` whatever its age; none for no entry or a miss.
    std::optional<Icon> cached(const std::string& origin) const;

    // A fresh stored result, or the icon the tab's page offers now, validated and remembered.
    // Gives none and changes nothing when the task is cancelled, the page is loading, or the page
    // is not (or no longer, once the script answers) of `origin`.
    Task<std::optional<Icon>> load(std::string origin, Tab& tab);

    // Forgets every origin.
    void clear() { entries_.clear(); }
    const std::map<std::string, Entry>& entries() const { return entries_; }

private:
    std::optional<Icon> fresh(const std::string& origin, bool& found) const;
    void remember(const std::string& origin, const std::optional<Icon>& icon);

    Clock& clock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace brenlo
