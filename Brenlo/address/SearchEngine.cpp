/*
 * Maps each search engine to its raw name and its search address, and a raw name back to its
 * engine.
 */
#include "Brenlo/address/SearchEngine.h"

namespace brenlo::searchEngine {

std::string_view rawValue(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::duckDuckGo: return "DuckDuckGo";
        case SearchEngine::google: return "Google";
        case SearchEngine::bing: return "Bing";
        case SearchEngine::brave: return "Brave";
        case SearchEngine::ecosia: return "Ecosia";
    }
    // Reached only by a value outside the enumeration, which then counts as DuckDuckGo here and in
    // `endpoint`.
    return "DuckDuckGo";
}

// Compares exactly, case included: "Bing" gives `bing`, "bing" gives nothing. An engine left out
// of `allCases` would never be found.
std::optional<SearchEngine> fromRawValue(std::string_view raw) {
    for (SearchEngine e : allCases)
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

std::string_view endpoint(SearchEngine engine) {
    switch (engine) {
        case SearchEngine::duckDuckGo: return "https://duckduckgo.com/";
        case SearchEngine::google: return "https://www.google.com/search";
        case SearchEngine::bing: return "https://www.bing.com/search";
        case SearchEngine::brave: return "https://search.brave.com/search";
        case SearchEngine::ecosia: return "https://www.ecosia.org/search";
    }
    return "https://duckduckgo.com/";
}

}  // namespace brenlo::searchEngine
