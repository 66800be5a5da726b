#pragma once

// The colour scheme the user picked for the browser windows.

#include <array>
#include <optional>
#include <string_view>

namespace brenlo {

enum class BrowserAppearance { system, light, dark };

// A colour scheme forced on the windows; "System" forces none and follows the desktop.
enum class ColorScheme { light, dark };

namespace browserAppearance {
inline constexpr std::array<BrowserAppearance, 3> allCases{BrowserAppearance::system, BrowserAppearance::light,
                                                           BrowserAppearance::dark};
std::string_view rawValue(BrowserAppearance appearance);
std::optional<BrowserAppearance> fromRawValue(std::string_view raw);
// None for `system`: the desktop's light or dark setting applies.
std::optional<ColorScheme> scheme(BrowserAppearance appearance);
}  // namespace browserAppearance

}  // namespace brenlo
