#pragma once

// Where a call's provider key comes from. The raw values are what the user defaults store; they
// are never shown, so they keep their stored wording.

#include <array>
#include <optional>
#include <string_view>

namespace brenlo {

enum class LiveSource { device, server, manual };

namespace liveSource {

inline constexpr const char* deviceRaw = "On this Mac";
inline constexpr const char* serverRaw = "My credentials";
inline constexpr const char* manualRaw = "Manual";

inline constexpr std::array<LiveSource, 3> all{LiveSource::device, LiveSource::server, LiveSource::manual};

// The stored text of `source`.
std::string_view raw(LiveSource source);
// The source whose stored text is exactly `text`; none for any other text.
std::optional<LiveSource> fromRaw(std::string_view text);

}  // namespace liveSource

}  // namespace brenlo
