#pragma once

// One note that an agent shares with the others, shown to them by browser_team and to the user
// in the team panel.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Clock.h"
#include "agentwire/Peer.h"

namespace brenlo {

struct TeamNote {
    std::string id;  // a fresh UUID per note
    Clock::Wall time;
    Peer author;
    std::string text;                // as posted, unchanged
    std::optional<std::string> tab;  // the agent tab the note is about
    std::optional<Peer> target;      // the one agent it is addressed to; none for everybody

    // {"author", "text", "time"}, plus "tab" and "to" only when they are set.
    nlohmann::json wire() const;

    bool operator==(const TeamNote&) const = default;
};

}  // namespace brenlo
