/*
 * Holds the usage text for the command line as one inline constant.
 */
#pragma once

namespace brenlo::mcp {
inline constexpr const char* usage =
    "Usage: brenlo-mcp [--agent NAME] [--list | --call TOOL [JSON]]. No arguments starts MCP over stdio.";
}
