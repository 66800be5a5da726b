/*
 * Converts a tool call to and from its JSON envelope. It checks only the envelope's shape and
 * leaves the caller's identity to Peer.
 */
#include "agentwire/Request.h"

#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {
// Never shown: the browser closes such a connection without a reply.
constexpr const char* malformedRequest = "Malformed local request.";
}  // namespace

nlohmann::json Request::wire() const { return {{"name", name}, {"arguments", arguments}, {"peer", peer.wire()}}; }

Request Request::fromWire(const nlohmann::json& wire) {
    if (!wire.is_object()) throw BrenloError(malformedRequest);
    auto name = wire.find("name");
    auto arguments = wire.find("arguments");
    if (name == wire.end() || !name->is_string() || arguments == wire.end() || !arguments->is_object()) {
        throw BrenloError(malformedRequest);
    }
    auto peer = wire.find("peer");
    // An absent peer is passed on as null, so Peer::fromWire() refuses it with its own advice to
    // restart the client.
    return Request{*name, *arguments, Peer::fromWire(peer == wire.end() ? nlohmann::json() : *peer)};
}

}  // namespace brenlo
