#pragma once

// One saved page, identified by its address.

#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <nlohmann/json.hpp>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

struct Bookmark {
    std::string title;
    // The address exactly as saved; also the bookmark's identity.
    std::string url;
    // PNG bytes of the site icon.
    std::optional<std::string> iconPNG;

    const std::string& id() const { return url; }
    // The 64 × 64 image of `iconPNG` when the bytes pass the site-icon validation; views take a
    // bookmark's icon only from here.
    GObjectPtr<GdkTexture> image() const;

    // {"title", "url", and "iconPNG" as Base64 only when present}.
    nlohmann::json json() const;
    // Needs "title" and "url" as strings; "iconPNG" may be missing or null.
    static std::optional<Bookmark> fromJSON(const nlohmann::json& value);

    // A whole list in list order; none when any entry does not decode.
    static nlohmann::json listJSON(const std::vector<Bookmark>& list);
    static std::optional<std::vector<Bookmark>> listFromJSON(const nlohmann::json& value);

    // The list of a first start.
    static std::vector<Bookmark> defaults();

    bool operator==(const Bookmark&) const = default;
};

}  // namespace brenlo
