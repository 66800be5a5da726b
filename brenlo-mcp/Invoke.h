#pragma once

// One tool call relayed to the running browser.

#include <string>

#include <nlohmann/json.hpp>

#include "agentwire/Peer.h"

namespace brenlo {

// Checks the call against the tool table, then sends {"name", "arguments", "peer"} over one fresh
// connection to the browser and returns its reply. Throws BrenloError with the validation's, the
// connection's or the browser's own message; nothing is sent when the check fails.
nlohmann::json invoke(const std::string& name, const nlohmann::json& arguments, const Peer& caller);

}  // namespace brenlo
