#pragma once

// One agent tool call as it crosses the local socket: {"name", "arguments", "peer"}.

#include <string>

#include <nlohmann/json.hpp>

#include "agentwire/Peer.h"

namespace brenlo {

struct Request {
    std::string name;                                     // a tool name, e.g. "browser_open"
    nlohmann::json arguments = nlohmann::json::object();  // the tool's arguments
    Peer peer;                                            // the calling agent

    // {"arguments": arguments, "name": name, "peer": peer.wire()}
    nlohmann::json wire() const;

    // Takes "name" as a string, "arguments" as an object and "peer" through Peer::fromWire.
    // Throws BrenloError when any of them is missing or mistyped. Does not check the tool table.
    static Request fromWire(const nlohmann::json& wire);

    bool operator==(const Request&) const = default;
};

}  // namespace brenlo
