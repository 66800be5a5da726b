/*
 * Relays a tool call in two steps; the request carries the arguments as Tool normalises them, not
 * as the caller gave them.
 */
#include "brenlo-mcp/Invoke.h"

#include "agentwire/Channel.h"
#include "agentwire/Request.h"
#include "agentwire/Tool.h"

namespace brenlo {

nlohmann::json invoke(const std::string& name, const nlohmann::json& arguments, const Peer& caller) {
    Tool::validate(name, arguments);
    return Channel::request(Request{name, Tool::normalized(name, arguments), caller});
}

}  // namespace brenlo
