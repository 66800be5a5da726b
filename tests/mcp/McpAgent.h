#pragma once

// One agent as an MCP client runs it: the real brenlo-mcp started under an agent name, through
// which the test makes tool calls into this process's browser session while its main loop
// serves them.

#include <string>

#include <nlohmann/json.hpp>

#include "tests/mcp/McpProcess.h"

namespace brenlo::testing {

class McpAgent {
public:
    // Starts brenlo-mcp with "--agent `name`" and makes the MCP handshake.
    explicit McpAgent(const std::string& name);
    ~McpAgent();
    McpAgent(const McpAgent&) = delete;
    McpAgent& operator=(const McpAgent&) = delete;

    // The structured reply of a successful call; {"error": text} for a tool error.
    nlohmann::json call(const std::string& tool, nlohmann::json arguments = nlohmann::json::object());
    // Sends a call without waiting for its answer; `finish` reads that answer.
    void begin(const std::string& tool, nlohmann::json arguments = nlohmann::json::object());
    nlohmann::json finish();

    // The next line the server writes, read while this process's main loop runs.
    static nlohmann::json readLine(McpProcess& mcp, int timeoutMs = 30000);
    static nlohmann::json exchange(McpProcess& mcp, const nlohmann::json& message);

private:
    McpProcess process_;
    int next_ = 1;
};

}  // namespace brenlo::testing
