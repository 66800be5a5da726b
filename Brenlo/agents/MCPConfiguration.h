#pragma once

// What the user gives an MCP client so that it starts this browser's brenlo-mcp:
// {"mcpServers":{"Brenlo":{"command":"/usr/bin/brenlo-mcp"}}}, one line, keys sorted, no
// arguments and no environment.

#include <filesystem>
#include <optional>
#include <string>

namespace brenlo {

inline constexpr const char* mcpExecutableName = "brenlo-mcp";

// The brenlo-mcp that belongs to the running browser: the one beside its executable, else the
// one at the place the build installs executables.
std::string mcpExecutable();
// The same for a browser executable at `executable`.
std::string mcpExecutable(const std::filesystem::path& executable);

// The configuration text naming `command`; none when it cannot be written as JSON (a path that
// is not UTF-8).
std::optional<std::string> mcpConfiguration(const std::string& command);

// Puts the configuration for mcpExecutable() on the clipboard; leaves the clipboard alone when
// there is nothing to put there.
void copyMCPConfiguration();

}  // namespace brenlo
