/*
 * Converts bookmarks to and from JSON and makes their icons drawable. Reading is all or nothing: a
 * bad field refuses its bookmark, and a refused bookmark refuses its whole list.
 */
#include "Brenlo/core/Bookmark.h"

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Base64Text.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/platform/JsonFields.h"

namespace brenlo {

GObjectPtr<GdkTexture> Bookmark::image() const {
    // Missing bytes and bytes that make no icon both give an empty pointer, so callers have one
    // case to handle.
    if (!iconPNG) return {};
    auto icon = FaviconCache::Icon::make(*iconPNG);
    return icon ? icon->image : GObjectPtr<GdkTexture>();
}

nlohmann::json Bookmark::json() const {
    nlohmann::json object = {{"title", title}, {"url", url}};
    // PNG bytes are not valid UTF-8, which JSON strings must be, hence the Base64.
    if (iconPNG) object["iconPNG"] = base64text::encode(*iconPNG);
    return object;
}

std::optional<Bookmark> Bookmark::fromJSON(const nlohmann::json& value) {
    Bookmark bookmark;
    std::optional<std::string> icon;
    if (!JsonFields::required(value, "title", bookmark.title) || !JsonFields::required(value, "url", bookmark.url) ||
        !JsonFields::strict(value, "iconPNG", icon))
        return std::nullopt;
    if (icon) {
        bookmark.iconPNG = base64text::decode(*icon);
        // Text that is not Base64 refuses the bookmark rather than dropping its icon. Whether the
        // bytes are a usable image is not checked until image is called.
        if (!bookmark.iconPNG) return std::nullopt;
    }
    return bookmark;
}

nlohmann::json Bookmark::listJSON(const std::vector<Bookmark>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& bookmark : list) array.push_back(bookmark.json());
    return array;
}

std::optional<std::vector<Bookmark>> Bookmark::listFromJSON(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Bookmark> list;
    for (const auto& entry : value) {
        auto bookmark = fromJSON(entry);
        // Returning the entries read so far would pass a shortened list off as the complete one.
        if (!bookmark) return std::nullopt;
        list.push_back(std::move(*bookmark));
    }
    return list;
}

std::vector<Bookmark> Bookmark::defaults() {
    return {
        {"Playground", std::string(Address::playground), std::nullopt},
        {"GitHub", "https://github.com", std::nullopt},
        {"Wikipedia", "https://www.wikipedia.org", std::nullopt},
        {"Hacker News", "https://news.ycombinator.com", std::nullopt},
    };
}

}  // namespace brenlo
