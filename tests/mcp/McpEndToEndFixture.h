#pragma once

// The real brenlo-mcp, started as an MCP client starts it, against the browser session of the
// test process with agent access on: real windows and web views under Xvfb, pages from the local
// test server, the real socket between the two.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/BrowserSession.h"
#include "tests/mcp/McpAgent.h"
#include "tests/mcp/McpProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

class McpEndToEnd : public testing::BrowserWindowsTest {
protected:
    testing::TestServer server;

    void SetUp() override {
        BrowserWindowsTest::SetUp();
        server.page("/one", "<html><head><title>One</title></head><body>one</body></html>");
        server.page("/two", "<html><head><title>Two</title></head><body>two</body></html>");
        server.handle("/never", [](SoupServerMessage* message) { soup_server_message_pause(message); });
        openWindow();
        session.agents->setAccess(true);
        ASSERT_TRUE(session.enabled.get());
    }

    void TearDown() override {
        session.agents->setAccess(false);
        BrowserWindowsTest::TearDown();
        session.agents->activity.set({});
    }

    static nlohmann::json readLine(McpProcess& mcp, int timeoutMs = 30000) { return McpAgent::readLine(mcp, timeoutMs); }
    static nlohmann::json exchange(McpProcess& mcp, const nlohmann::json& message) {
        return McpAgent::exchange(mcp, message);
    }

    // The MCP handshake, as request 1.
    static void initialize(McpProcess& mcp) {
        nlohmann::json init = exchange(mcp, {{"jsonrpc", "2.0"},
                                             {"id", 1},
                                             {"method", "initialize"},
                                             {"params",
                                              {{"protocolVersion", "2025-06-18"},
                                               {"capabilities", nlohmann::json::object()},
                                               {"clientInfo", {{"name", "End to end"}, {"version", "1"}}}}}});
        EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18") << init.dump();
        mcp.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    static nlohmann::json toolCall(int id, const std::string& tool, nlohmann::json arguments) {
        return {{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
    }

    // The structured reply of a successful tool call, checked against its text content.
    static nlohmann::json structured(const nlohmann::json& response) {
        const nlohmann::json& result = response.at("result");
        EXPECT_FALSE(result.value("isError", false)) << response.dump();
        EXPECT_EQ(nlohmann::json::parse(result.at("content").at(0).at("text").get<std::string>()),
                  result.at("structuredContent"));
        return result.at("structuredContent");
    }
};

}  // namespace brenlo::testing
