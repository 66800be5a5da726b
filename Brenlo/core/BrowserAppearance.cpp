/*
 * Converts the appearance choice to and from its text form, and to the colour scheme to force;
 * reading a text searches with the function that writes it, so the two directions cannot disagree.
 */
#include "Brenlo/core/BrowserAppearance.h"

namespace brenlo::browserAppearance {

std::string_view rawValue(BrowserAppearance appearance) {
    switch (appearance) {
        case BrowserAppearance::system: return "System";
        case BrowserAppearance::light: return "Light";
        case BrowserAppearance::dark: return "Dark";
    }
    return "System";
}

std::optional<BrowserAppearance> fromRawValue(std::string_view raw) {
    // The match is exact: "Dark" gives dark, while "dark" gives none.
    for (BrowserAppearance a : allCases)
        if (rawValue(a) == raw) return a;
    return std::nullopt;
}

std::optional<ColorScheme> scheme(BrowserAppearance appearance) {
    switch (appearance) {
        case BrowserAppearance::system: return std::nullopt;
        case BrowserAppearance::light: return ColorScheme::light;
        case BrowserAppearance::dark: return ColorScheme::dark;
    }
    return std::nullopt;
}

}  // namespace brenlo::browserAppearance
