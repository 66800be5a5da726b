/*
 * Makes a loadable address of the typed homepage and carries the whole option record to and from
 * one JSON object. Writer and reader use the same keys, so a field added to one must be added to
 * the other. Once the reader demands a new key, an object stored without it is refused as a whole.
 */
#include "Brenlo/core/Options.h"

#include "Brenlo/address/Address.h"
#include "Brenlo/platform/JsonFields.h"

namespace brenlo {

std::optional<std::string> Options::home() const {
    std::string_view text = Address::trimmed(homepage);
    if (text.empty() || Address::containsWhitespace(text)) return std::nullopt;
    if (text.find("://") == std::string_view::npos) return Address::webURL("https://" + std::string(text));
    return Address::webURL(text);
}

nlohmann::json Options::json() const {
    return {
        {"appearance", browserAppearance::rawValue(appearance)},
        {"homepage", homepage},
        {"windowHome", windowHome},
        {"tabHome", tabHome},
        {"shortcuts", shortcuts},
        {"siteIcons", siteIcons},
        {"search", searchEngine::rawValue(search)},
        {"fullAddress", fullAddress},
        {"backgroundLinks", backgroundLinks},
        {"adjacentTabs", adjacentTabs},
        {"closeLast", closeLast},
        {"gestures", gestures},
        {"zoom", zoom},
        {"javaScript", javaScript},
        {"blockPopups", blockPopups},
        {"allowAutoplay", allowAutoplay},
        {"agentCursor", agentCursor},
        {"sidebar", sidebar},
        {"autoLogin", autoLogin},
    };
}

std::optional<Options> Options::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    Options o;
    // These two are stored as names, so they are read as text and turned into enumerations once
    // every field has passed.
    std::string appearance, search;
    using JsonFields::required;
    // The chain stops at the first field that fails; `o` may then be partly filled, but it is
    // dropped.
    bool ok = required(value, "appearance", appearance) && required(value, "homepage", o.homepage) &&
              required(value, "windowHome", o.windowHome) && required(value, "tabHome", o.tabHome) &&
              required(value, "shortcuts", o.shortcuts) && required(value, "siteIcons", o.siteIcons) &&
              required(value, "search", search) && required(value, "fullAddress", o.fullAddress) &&
              required(value, "backgroundLinks", o.backgroundLinks) &&
              required(value, "adjacentTabs", o.adjacentTabs) && required(value, "closeLast", o.closeLast) &&
              required(value, "gestures", o.gestures) && required(value, "zoom", o.zoom) &&
              required(value, "javaScript", o.javaScript) && required(value, "blockPopups", o.blockPopups) &&
              required(value, "allowAutoplay", o.allowAutoplay) && required(value, "agentCursor", o.agentCursor) &&
              required(value, "sidebar", o.sidebar) && required(value, "autoLogin", o.autoLogin);
    if (!ok) return std::nullopt;
    auto a = browserAppearance::fromRawValue(appearance);
    auto s = searchEngine::fromRawValue(search);
    // One unknown name refuses the whole record; no default takes its place.
    if (!a || !s) return std::nullopt;
    o.appearance = *a;
    o.search = *s;
    return o;
}

}  // namespace brenlo
