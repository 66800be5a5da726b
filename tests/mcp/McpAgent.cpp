/*
 * Speaks JSON-RPC to a child server process, one message per line, and reduces its replies to
 * plain JSON for tests. A tool call is a send followed by a read of the next line; replies are not
 * matched by id, so calls must be finished in the order they were begun. The blocking read sits on
 * a worker thread while the calling thread runs the main loop, since the session that answers the
 * child is served there.
 */
#include "tests/mcp/McpAgent.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "tests/support/MainLoop.h"

namespace brenlo::testing {

using nlohmann::json;
using namespace std::chrono_literals;

McpAgent::McpAgent(const std::string& name) : process_({"--agent", name}, McpProcess::testEnvironment()) {
    json init = exchange(process_, {{"jsonrpc", "2.0"},
                                    {"id", next_++},
                                    {"method", "initialize"},
                                    {"params",
                                     {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", json::object()},
                                      {"clientInfo", {{"name", "Test client"}, {"version", "1"}}}}}});
    EXPECT_TRUE(init.contains("result")) << init.dump();
    process_.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

McpAgent::~McpAgent() {
    // End of input is what lets the server exit, so it has to come before the wait.
    process_.closeInput();
    process_.wait();
}

void McpAgent::begin(const std::string& tool, json arguments) {
    process_.send(json{{"jsonrpc", "2.0"},
                       {"id", next_++},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}}
                      .dump());
}

json McpAgent::finish() {
    json response = readLine(process_);
    // The "(no line)" string from a failed read has no result key either, so it ends up here
    // beside protocol errors.
    if (!response.contains("result")) return {{"error", response.dump()}};
    const json& result = response["result"];
    if (result.value("isError", false)) return {{"error", result["content"][0].value("text", "")}};
    return result.value("structuredContent", json::object());
}

json McpAgent::call(const std::string& tool, json arguments) {
    begin(tool, std::move(arguments));
    return finish();
}

json McpAgent::readLine(McpProcess& mcp, int timeoutMs) {
    auto line = std::async(std::launch::async, [&mcp, timeoutMs] { return mcp.readLine(timeoutMs); });
    // The outer limit is 5 seconds longer than the read's own, 35000 ms for the default 30000, so
    // a silent server ends the read first.
    EXPECT_TRUE(runUntil([&] { return line.wait_for(0s) == std::future_status::ready; },
                         static_cast<unsigned>(timeoutMs) + 5000));
    auto text = line.get();
    if (!text) return "(no line)";
    return json::parse(*text);
}

json McpAgent::exchange(McpProcess& mcp, const json& message) {
    mcp.send(message.dump());
    return readLine(mcp);
}

}  // namespace brenlo::testing
