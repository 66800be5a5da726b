#include "Brenlo/core/Options.h"

#include <limits>

#include "Brenlo/address/Address.h"

namespace brenlo {

namespace {

using nlohmann::json;

bool readBool(const json& object, const char* key, bool& field) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return false;
    field = it->get<bool>();
    return true;
}

bool readString(const json& object, const char* key, std::string& field) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    field = it->get<std::string>();
    return true;
}

bool readInt(const json& object, const char* key, int& field) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        field = static_cast<int>(v);
        return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    field = static_cast<int>(v);
    return true;
}

}  // namespace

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
    std::string appearance, search;
    bool ok = readString(value, "appearance", appearance) && readString(value, "homepage", o.homepage) &&
              readBool(value, "windowHome", o.windowHome) && readBool(value, "tabHome", o.tabHome) &&
              readBool(value, "shortcuts", o.shortcuts) && readBool(value, "siteIcons", o.siteIcons) &&
              readString(value, "search", search) && readBool(value, "fullAddress", o.fullAddress) &&
              readBool(value, "backgroundLinks", o.backgroundLinks) &&
              readBool(value, "adjacentTabs", o.adjacentTabs) && readBool(value, "closeLast", o.closeLast) &&
              readBool(value, "gestures", o.gestures) && readInt(value, "zoom", o.zoom) &&
              readBool(value, "javaScript", o.javaScript) && readBool(value, "blockPopups", o.blockPopups) &&
              readBool(value, "allowAutoplay", o.allowAutoplay) && readBool(value, "agentCursor", o.agentCursor) &&
              readBool(value, "sidebar", o.sidebar) && readBool(value, "autoLogin", o.autoLogin);
    if (!ok) return std::nullopt;
    auto a = browserAppearance::fromRawValue(appearance);
    auto s = searchEngine::fromRawValue(search);
    if (!a || !s) return std::nullopt;
    o.appearance = *a;
    o.search = *s;
    return o;
}

}  // namespace brenlo
