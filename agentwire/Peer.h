#pragma once

// One agent client: a stable id for the run and a sanitised display name.

#include <string>

#include <nlohmann/json.hpp>

namespace brenlo {

struct Peer {
    std::string id;
    std::string name;

    Peer() = default;
    // Keeps `id` unchanged and sanitises `name` (letters, numbers, blank, "-" and "_" kept,
    // trimmed, at most 24 characters, "Agent" when nothing is left).
    Peer(std::string id, std::string name);

    // Builds a peer from a request's "peer" value; throws BrenloError
    // "Restart the MCP client with the current Brenlo server." when it is malformed.
    static Peer fromWire(const nlohmann::json& wire);

    // {"id": id, "name": name}
    nlohmann::json wire() const;

    bool operator==(const Peer&) const = default;
};

}  // namespace brenlo
