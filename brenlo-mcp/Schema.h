#pragma once

// The tool schemas that MCP clients list.

#include <nlohmann/json.hpp>

namespace brenlo::mcp {

// The array of every tool's schema, in table order.
nlohmann::json toolSchemas();

}  // namespace brenlo::mcp
