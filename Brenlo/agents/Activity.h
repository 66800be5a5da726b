#pragma once

// One agent tool call as the Agents panel lists it.

#include <string>

#include "Brenlo/platform/Clock.h"
#include "agentwire/Peer.h"

namespace brenlo {

struct Activity {
    std::string id;    // fresh per entry
    Clock::Wall time;  // when the call finished
    std::string name;  // the tool name without "browser_", e.g. "open"
    Peer peer;
    bool success = false;  // the call gave a result rather than an error

    bool operator==(const Activity&) const = default;
};

}  // namespace brenlo
