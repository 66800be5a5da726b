#pragma once

// The user's options: one value record, stored whole (see Preferences).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/core/BrowserAppearance.h"
#include "Brenlo/address/SearchEngine.h"

namespace brenlo {

struct Options {
    BrowserAppearance appearance = BrowserAppearance::system;
    // As typed in Settings; `home()` makes an address of it.
    std::string homepage;
    bool windowHome = false;
    bool tabHome = false;
    bool shortcuts = true;
    bool siteIcons = true;
    SearchEngine search = SearchEngine::duckDuckGo;
    bool fullAddress = true;
    bool backgroundLinks = false;
    bool adjacentTabs = false;
    bool closeLast = true;
    bool gestures = true;
    // Default page zoom in percent.
    int zoom = 100;
    bool javaScript = true;
    bool blockPopups = true;
    bool allowAutoplay = true;
    bool agentCursor = true;
    bool sidebar = false;
    bool autoLogin = true;

    bool operator==(const Options&) const = default;

    // The home page address, or none when the typed homepage is not a usable web address
    // (callers then fall back to the start page).
    std::optional<std::string> home() const;

    // The stored form: one object with every field name as a key.
    nlohmann::json json() const;
    // Strict: every field must be present with a value of its type, and the appearance and
    // search engine must be known names; otherwise none. Other keys are ignored.
    static std::optional<Options> fromJSON(const nlohmann::json& value);
};

}  // namespace brenlo
