#pragma once

// The one table from the symbol names the interface is drawn with to the icon names of the
// Adwaita/freedesktop theme. Every view asks here, so a symbol looks the same everywhere and a
// missing icon is fixed in one place.

#include <span>
#include <string_view>
#include <utility>

namespace brenlo::symbols {

// The theme icon for `symbol`; "image-missing" (and a warning) for a symbol without an entry.
const char* iconName(std::string_view symbol);

// Whether the table has an entry for `symbol`.
bool known(std::string_view symbol);

// Every entry, symbol first.
std::span<const std::pair<std::string_view, const char*>> all();

}  // namespace brenlo::symbols
