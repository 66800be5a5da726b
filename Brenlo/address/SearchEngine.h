#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brenlo {

enum class SearchEngine { duckDuckGo, google, bing, brave, ecosia };

namespace searchEngine {
inline constexpr std::array<SearchEngine, 5> allCases{SearchEngine::duckDuckGo, SearchEngine::google, SearchEngine::bing,
                                                       SearchEngine::brave, SearchEngine::ecosia};
std::string_view rawValue(SearchEngine engine);
std::optional<SearchEngine> fromRawValue(std::string_view raw);
// The engine's public web-search address; a search adds the query item "q".
std::string_view endpoint(SearchEngine engine);
}  // namespace searchEngine

}  // namespace brenlo
