/*
 * Wraps a parsed description so that a missing key or a value of another type reads as none or
 * false instead of throwing.
 */
#include "Brenlo/signing/AppInfo.h"

#include "Brenlo/signing/AppDirectory.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

std::optional<AppInfo> AppInfo::parse(std::string_view bytes) {
    auto value = BoundedJSON::parseOrDiscard(bytes, AppDirectory::largestInfo);
    // The lookups below rely on the value being an object.
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return AppInfo(std::move(value));
}

std::optional<std::string> AppInfo::text(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool AppInfo::isTrue(std::string_view key) const {
    auto it = object_.find(key);
    return it != object_.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace brenlo
