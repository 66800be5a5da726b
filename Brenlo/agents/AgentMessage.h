#pragma once

// One message from the user to one agent, queued in the inbox until the agent answers it.

#include <optional>
#include <string>

#include "Brenlo/platform/Clock.h"
#include "agentwire/Peer.h"

namespace brenlo {

struct AgentMessage {
    std::string id;  // a fresh UUID, upper case
    Peer recipient;
    std::string text;  // trimmed of white space and line breaks at both ends
    Clock::Wall time;
    bool retrieved = false;            // the recipient has collected it at least once
    std::optional<std::string> reply;  // the agent's answer

    bool pending() const { return !reply; }

    bool operator==(const AgentMessage&) const = default;
};

}  // namespace brenlo
