#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "brenlo-mcp/MCPServer.h"
#include "tests/mcp/StandInBrowser.h"

using namespace brenlo;
using brenlo::testing::StandInBrowser;
using nlohmann::json;

namespace {

constexpr const char* accessOff = "Open Brenlo and turn on Agent access in the Agents panel.";

std::filesystem::path socketPath() { return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "brenlo.sock"; }

json error(json id, int code, const char* message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json result(json id, json value) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; }

json textResult(const std::string& text) {
    return {{"isError", true}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

std::string request(json id, const std::string& method, json params = nullptr) {
    json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) r["params"] = params;
    return r.dump();
}

std::string initialize(json params = {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "tester"}}}}) {
    return request(1, "initialize", params);
}

std::string call(const std::string& tool, json arguments) {
    return request(2, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

MCPServer initialized() {
    MCPServer server;
    server.handle(initialize());
    return server;
}

struct LineCase {
    const char* name;
    std::string line;
    std::optional<json> response;
};

}  // namespace

TEST(MCPServer, AnswersEveryLineBeforeInitialize) {
    const std::vector<LineCase> cases = {
        {"ping", request(1, "ping"), result(1, json::object())},
        {"ping with id 0", request(0, "ping"), result(0, json::object())},
        {"string id", request("7", "ping"), result("7", json::object())},
        {"number id", request(7, "ping"), result(7, json::object())},
        {"fractional id", request(7.5, "ping"), result(7.5, json::object())},
        {"boolean id", request(true, "ping"), error(nullptr, -32600, "Invalid ID")},
        {"null id", request(nullptr, "ping"), error(nullptr, -32600, "Invalid ID")},
        {"array id", request(json::array({1}), "ping"), error(nullptr, -32600, "Invalid ID")},
        {"object id", request(json::object(), "ping"), error(nullptr, -32600, "Invalid ID")},
        {"tools/list", request(3, "tools/list"), error(3, -32002, "Initialize first")},
        {"tools/call", call("browser_tabs", json::object()), error(2, -32002, "Initialize first")},
        {"unknown method", request(4, "resources/list"), error(4, -32002, "Initialize first")},
        {"empty line", "", error(nullptr, -32700, "Parse error")},
        {"blank line", "   ", error(nullptr, -32700, "Parse error")},
        {"not JSON", "{\"jsonrpc\":", error(nullptr, -32700, "Parse error")},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", error(nullptr, -32700, "Parse error")},
        // Parsing would stop at the NUL and answer the ping before it.
        {"ping, a NUL and garbage", request(1, "ping") + std::string(1, '\0') + "garbage",
         error(nullptr, -32700, "Parse error")},
        {"a NUL inside the method", R"({"jsonrpc":"2.0","id":1,"method":"pi)" + std::string(1, '\0') + "ng\"}",
         error(nullptr, -32700, "Parse error")},
        {"array", "[" + request(1, "ping") + "]", error(nullptr, -32600, "Invalid request")},
        {"bare string", "\"ping\"", error(nullptr, -32600, "Invalid request")},
        {"wrong version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", error(nullptr, -32600, "Invalid request")},
        {"number version", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", error(nullptr, -32600, "Invalid request")},
        {"no method", R"({"jsonrpc":"2.0","id":1})", error(nullptr, -32600, "Invalid request")},
        {"method not text", R"({"jsonrpc":"2.0","id":1,"method":5})", error(nullptr, -32600, "Invalid request")},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"notification of ping", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"notification of a tool call", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"browser_tabs"}})",
         std::nullopt},
        {"initialize without version", request(5, "initialize", {{"clientInfo", {{"name", "x"}}}}),
         error(5, -32602, "Missing protocolVersion")},
        {"initialize with a number version", request(5, "initialize", {{"protocolVersion", 20250618}}),
         error(5, -32602, "Missing protocolVersion")},
        {"initialize with params not an object", request(5, "initialize", json::array({"2025-06-18"})),
         error(5, -32602, "Missing protocolVersion")},
    };
    for (const auto& c : cases) {
        MCPServer server;
        EXPECT_EQ(server.handle(c.line), c.response) << c.name;
        EXPECT_FALSE(server.initialized) << c.name;
    }
}

// `levels` arrays around `inner`, written as text.
std::string arrays(std::size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Lines shaped to exhaust a stack or memory get an error response and leave the server working.
TEST(MCPServer, AnswersHostileLinesWithAnError) {
    StandInBrowser browser(socketPath(), StandInBrowser::replying({{"tabs", json::array()}}));
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":)";
    std::string objects;
    for (int i = 0; i < 300'000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(300'000, '}');
    const std::string deepButParsed = arrays(50, "\"x\"");
    const std::vector<LineCase> cases = {
        {"arrays", arrays(1'000'000), error(nullptr, -32700, "Parse error")},
        {"objects", objects, error(nullptr, -32700, "Parse error")},
        {"unclosed", std::string(900'000, '{'), error(nullptr, -32700, "Parse error")},
        {"deep client info",
         head + R"("initialize","params":{"protocolVersion":"2025-06-18","clientInfo":)" + arrays(500'000) + "}}",
         error(nullptr, -32700, "Parse error")},
        {"deep params", head + R"("ping","params":)" + arrays(500'000) + "}", error(nullptr, -32700, "Parse error")},
        {"deep id", R"({"jsonrpc":"2.0","method":"ping","id":)" + arrays(500'000) + "}",
         error(nullptr, -32700, "Parse error")},
        {"deep arguments",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"browser_open","arguments":{"url":)" +
             arrays(500'000) + "}}}",
         error(nullptr, -32700, "Parse error")},
        {"over the line limit", std::string(mcp::lineLimit - 1, ' ') + request(3, "ping"),
         error(nullptr, -32700, "Parse error")},
        {"deep arguments that parse",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"browser_open","arguments":{"url":)" +
             deepButParsed + "}}}",
         result(2, textResult("Invalid string for url"))},
        {"deep client info that parses",
         head + R"("initialize","params":{"protocolVersion":"x","clientInfo":)" + deepButParsed + "}}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto server = initialized();
        auto response = server.handle(c.line);
        if (c.response) {
            EXPECT_EQ(response, c.response) << c.name;
        } else {
            EXPECT_TRUE(response && response->contains("result")) << c.name;
        }
        EXPECT_EQ(server.handle(call("browser_tabs", json::object()))->at("result").value("isError", false), false)
            << c.name;
    }
    EXPECT_EQ(browser.connections(), static_cast<int>(cases.size()));
}

// Sanitising keeps 24 characters, so a client's name of any size costs no more than a short one.
TEST(MCPServer, ALongClientNameIsCutBeforeItIsSanitised) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(900'000, 'a'), std::string(24, 'a')},
        {"Zed" + std::string(900'000, '!'), "Zed"},
        {std::string(2'000, '!') + "Zed", "Agent"},  // nothing kept in the part looked at
    };
    for (const auto& [name, expected] : cases) {
        MCPServer server;
        server.handle(initialize({{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", name}}}}));
        EXPECT_EQ(server.peer.name, expected) << name.substr(0, 8);
    }
    EXPECT_EQ(mcp::fitBytes("ab\u00e9c", 3), "ab");
    EXPECT_EQ(mcp::fitBytes("ab\u00e9c", 4), "ab\u00e9");
}

TEST(MCPServer, ANotifiedInitializeDoesNotCount) {
    MCPServer server;
    EXPECT_EQ(server.handle(R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})"),
              std::nullopt);
    EXPECT_EQ(server.handle(request(1, "tools/list")), error(1, -32002, "Initialize first"));
}

TEST(MCPServer, InitializeAnswersTheClientsVersionWhenSupported) {
    const std::vector<std::pair<std::string, std::string>> versions = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}, {"", "2025-11-25"},
    };
    for (const auto& [asked, answered] : versions) {
        MCPServer server;
        auto response = server.handle(request("init", "initialize", {{"protocolVersion", asked}}));
        json expected = result("init", {{"protocolVersion", answered},
                                        {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                        {"serverInfo", {{"name", "Brenlo"}, {"version", "0.10.0"}}},
                                        {"instructions", mcp::instructions}});
        EXPECT_EQ(response, expected) << asked;
        EXPECT_TRUE(server.initialized);
    }
}

TEST(MCPServer, InitializeNamesThePeerAndKeepsItsID) {
    std::string jamo;  // one character of 3-byte letters: a leading jamo run and a vowel
    for (int i = 0; i < 60; ++i) jamo += "\u1100";
    jamo += "\u1161";
    struct Case {
        const char* name;
        std::optional<std::string> agent;
        json params;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"client name",
         {},
         {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "claude-code"}}}},
         "claude-code"},
        {"sanitised", {}, {{"protocolVersion", "x"}, {"clientInfo", {{"name", "  Zed  Agent!! "}}}}, "Zed  Agent"},
        {"no client info", {}, {{"protocolVersion", "x"}}, "Agent"},
        {"client info not an object", {}, {{"protocolVersion", "x"}, {"clientInfo", "cursor"}}, "Agent"},
        {"name not text", {}, {{"protocolVersion", "x"}, {"clientInfo", {{"name", 5}}}}, "Agent"},
        {"nothing left", {}, {{"protocolVersion", "x"}, {"clientInfo", {{"name", "***"}}}}, "Agent"},
        {"cut to 24",
         {},
         {{"protocolVersion", "x"}, {"clientInfo", {{"name", std::string(30, 'a')}}}},
         std::string(24, 'a')},
        {"--agent wins", "Ann", {{"protocolVersion", "x"}, {"clientInfo", {{"name", "claude-code"}}}}, "Ann"},
        {"--agent without client info", "Ann", {{"protocolVersion", "x"}}, "Ann"},
        // 24 such characters would be far over the browser's 128 bytes; whole characters that
        // fit are kept instead.
        {"long characters", {}, {{"protocolVersion", "x"}, {"clientInfo", {{"name", "Bo" + jamo + jamo}}}}, "Bo"},
        {"one long character", {}, {{"protocolVersion", "x"}, {"clientInfo", {{"name", jamo}}}}, "Agent"},
    };
    for (const auto& c : cases) {
        MCPServer server(c.agent);
        std::string id = server.peer.id;
        EXPECT_EQ(server.peer.name, "Agent");
        server.handle(request(1, "initialize", c.params));
        EXPECT_EQ(server.peer.name, c.expected) << c.name;
        EXPECT_LE(server.peer.name.size(), 128u) << c.name;
        EXPECT_EQ(server.peer.id, id) << c.name;
    }

    MCPServer server;
    EXPECT_TRUE(std::regex_match(server.peer.id,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << server.peer.id;
    EXPECT_NE(MCPServer().peer.id, server.peer.id);
    std::string id = server.peer.id;
    server.handle(initialize({{"protocolVersion", "x"}, {"clientInfo", {{"name", "first"}}}}));
    server.handle(initialize({{"protocolVersion", "x"}, {"clientInfo", {{"name", "second"}}}}));
    EXPECT_EQ(server.peer, Peer(id, "second"));
}

TEST(MCPServer, FitsNamesToTheWireLimit) {
    std::string accented;
    for (int i = 0; i < 64; ++i) accented += "\u00e9";  // 2 bytes each: exactly 128
    EXPECT_EQ(mcp::fitWireName(accented), accented);
    EXPECT_EQ(mcp::fitWireName(accented + "e"), accented);
    EXPECT_EQ(mcp::fitWireName("x" + accented), "x" + accented.substr(0, 126));
}

TEST(MCPServer, AnswersMethodsAfterInitialize) {
    auto server = initialized();
    const std::vector<LineCase> cases = {
        {"ping", request(1, "ping"), result(1, json::object())},
        {"unknown method", request(4, "resources/list"), error(4, -32601, "Method not found")},
        {"tool without name", request(5, "tools/call", json::object()),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"unknown tool", request(5, "tools/call", {{"name", "browser_fly"}}),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"tool name in another case", request(5, "tools/call", {{"name", "Browser_tabs"}}),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"tool name not text", request(5, "tools/call", {{"name", 8}}),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"arguments an array", request(5, "tools/call", {{"name", "browser_tabs"}, {"arguments", json::array()}}),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"arguments null", request(5, "tools/call", {{"name", "browser_tabs"}, {"arguments", nullptr}}),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"params not an object", request(5, "tools/call", "browser_tabs"),
         error(5, -32602, "Unknown tool or invalid arguments")},
        {"notification", R"({"jsonrpc":"2.0","method":"tools/list"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server.handle(c.line), c.response) << c.name;
}

TEST(MCPServer, ListsEveryToolWithItsSchema) {
    auto server = initialized();
    auto response = server.handle(request("list", "tools/list"));
    ASSERT_TRUE(response);
    const json& tools = (*response)["result"]["tools"];
    ASSERT_EQ(tools.size(), 28u);
    EXPECT_EQ(tools.front()["name"], "browser_inbox");
    EXPECT_EQ(tools.back()["name"], "browser_close");
    for (const auto& tool : tools) {
        EXPECT_EQ(tool.size(), 4u) << tool.dump();
        EXPECT_TRUE(tool["description"].is_string());
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
        EXPECT_TRUE(tool["inputSchema"]["properties"].is_object());
        EXPECT_TRUE(tool["inputSchema"]["required"].is_array());
        EXPECT_EQ(tool["annotations"]["openWorldHint"], true);
    }
    const json& navigate = tools[9];
    EXPECT_EQ(navigate["name"], "browser_navigate");
    EXPECT_EQ(navigate["inputSchema"]["required"], json::array({"tab", "url"}));
    EXPECT_EQ(navigate["inputSchema"]["properties"]["tab"],
              json({{"type", "string"},
                    {"description", "Agent tab ID from browser_open or browser_tabs."},
                    {"minLength", 1},
                    {"maxLength", 64}}));
    EXPECT_EQ(navigate["annotations"], json({{"readOnlyHint", false}, {"openWorldHint", true}}));
    EXPECT_EQ(tools[7]["annotations"]["readOnlyHint"], true);  // browser_tabs
}

TEST(MCPServer, RefusesBadArgumentsWithoutConnecting) {
    StandInBrowser browser(socketPath(), StandInBrowser::replying({{"tab", "T"}}));
    auto server = initialized();
    const std::vector<std::tuple<const char*, std::string, json, std::string>> cases = {
        {"address with credentials",
         "browser_open",
         {{"url", "https://user:secret@example.com/"}},
         "Use a full HTTP(S) URL without embedded credentials or brenlo://playground"},
        {"ftp address",
         "browser_open",
         {{"url", "ftp://example.com/"}},
         "Use a full HTTP(S) URL without embedded credentials or brenlo://playground"},
        {"missing argument", "browser_open", json::object(), "Invalid arguments. Required fields: url"},
        {"unknown argument", "browser_tabs", {{"tab", "T"}}, "Invalid arguments. Required fields: "},
        {"wrong type", "browser_screenshot", {{"tab", "T"}, {"fullPage", 1}}, "Expected true or false for fullPage"},
        {"out of range", "browser_inbox", {{"waitSeconds", 16}}, "Invalid integer for waitSeconds"},
    };
    for (const auto& [name, tool, arguments, message] : cases) {
        EXPECT_EQ(server.handle(call(tool, arguments)), result(2, textResult(message))) << name;
    }
    EXPECT_EQ(browser.connections(), 0);
}

TEST(MCPServer, RelaysCallsAndConvertsReplies) {
    const json tabs = {
        {"tabs", json::array({{{"tab", "A1"}, {"url", "https://example.com/a/b"}, {"loading", false}}})}};
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        json expected;
    };
    const std::vector<Case> cases = {
        {"png",
         StandInBrowser::frame({{"png", "iVBORw0KGgo="}, {"tab", "A1"}}),
         {{"content", json::array({{{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}})}}},
        {"jpeg",
         StandInBrowser::frame({{"jpeg", "/9j/4AAQ"}, {"window", "W"}}),
         {{"content", json::array({{{"type", "image"}, {"data", "/9j/4AAQ"}, {"mimeType", "image/jpeg"}}})}}},
        {"png not text",
         StandInBrowser::frame({{"png", 5}, {"jpeg", "/9j/"}}),
         {{"content", json::array({{{"type", "image"}, {"data", "/9j/"}, {"mimeType", "image/jpeg"}}})}}},
        {"object",
         StandInBrowser::frame(tabs),
         {{"content",
           json::array({{{"type", "text"},
                         {"text", R"({"tabs":[{"loading":false,"tab":"A1","url":"https://example.com/a/b"}]})"}}})},
          {"structuredContent", tabs}}},
        {"empty object",
         StandInBrowser::frame(json::object()),
         {{"content", json::array({{{"type", "text"}, {"text", "{}"}}})}, {"structuredContent", json::object()}}},
        {"browser error", StandInBrowser::frame({{"error", "This tab is busy."}}), textResult("This tab is busy.")},
        {"error not text",
         StandInBrowser::frame({{"error", 3}}),
         {{"content", json::array({{{"type", "text"}, {"text", R"({"error":3})"}}})},
          {"structuredContent", {{"error", 3}}}}},
        {"closed without reply", std::nullopt, textResult("Browser connection closed or timed out.")},
        {"half a header", std::string("\0\0", 2), textResult("Browser connection closed or timed out.")},
        {"cut body", StandInBrowser::frame(tabs).substr(0, 20), textResult("Browser connection closed or timed out.")},
        {"empty frame", std::string("\0\0\0\0", 4), textResult("Invalid message size.")},
        {"frame too large", std::string("\0\xb7\x1b\x01", 4), textResult("Invalid message size.")},
        {"array body", StandInBrowser::frame(json::array({1})), textResult("Expected a JSON object.")},
    };
    for (const auto& c : cases) {
        StandInBrowser browser(socketPath(), [&](const json&) { return c.reply; });
        auto server = initialized();
        EXPECT_EQ(server.handle(call("browser_tabs", json::object())), result(2, c.expected)) << c.name;
        EXPECT_EQ(browser.connections(), 1) << c.name;
    }
}

// The agent reads the parser's own words. They quote the bytes the parser stopped at, which
// need not be UTF-8: the response must still be writable, or the MCP session would end.
TEST(MCPServer, ReportsAnUnparsableReplyWithTheParsersText) {
    {
        std::string garbage = "{nope";
        std::string frame{'\0', '\0', '\0', static_cast<char>(garbage.size())};
        StandInBrowser browser(socketPath(), [&](const json&) { return frame + garbage; });
        auto server = initialized();
        // What the JSON parser itself says of the damaged body, word for word.
        std::string parserText;
        try {
            json parsed = json::parse(garbage);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const json::exception& e) {
            parserText = e.what();
        }
        ASSERT_FALSE(parserText.empty());
        EXPECT_EQ(server.handle(call("browser_tabs", json::object())), result(2, textResult(parserText)));
        EXPECT_EQ(browser.connections(), 1);
    }
    for (std::string garbage : {"{nope", "{\"a\":\xff\xfe}"}) {
        std::string frame{'\0', '\0', '\0', static_cast<char>(garbage.size())};
        StandInBrowser browser(socketPath(), [&](const json&) { return frame + garbage; });
        auto server = initialized();
        auto response = server.handle(call("browser_tabs", json::object()));
        ASSERT_TRUE(response);
        EXPECT_EQ((*response)["result"]["isError"], true);
        std::string text = (*response)["result"]["content"][0]["text"];
        EXPECT_TRUE(text.starts_with("[json.exception.parse_error.101] parse error")) << text;
        EXPECT_NO_THROW(response->dump());
    }
}

TEST(MCPServer, SendsOneFramedRequestWithThePeer) {
    StandInBrowser browser(socketPath(), StandInBrowser::replying({{"ok", true}}));
    MCPServer server;
    server.handle(initialize({{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "tester"}}}}));
    server.handle(request(9, "tools/call", {{"name", "browser_tabs"}}));
    server.handle(call("browser_navigate", {{"tab", "T1"}, {"url", "https://example.com/path?q=a/b"}}));
    server.handle(call("browser_open", {{"url", "brenlo://playground"}}));
    json peer = {{"id", server.peer.id}, {"name", "tester"}};
    std::vector<json> expected = {
        {{"name", "browser_tabs"}, {"arguments", json::object()}, {"peer", peer}},
        {{"name", "browser_navigate"},
         {"arguments", {{"tab", "T1"}, {"url", "https://example.com/path?q=a/b"}}},
         {"peer", peer}},
        {{"name", "browser_open"}, {"arguments", {{"url", "brenlo://playground"}}}, {"peer", peer}},
    };
    EXPECT_EQ(browser.requests(), expected);
    ASSERT_EQ(browser.bodies().size(), 3u);
    // Sorted keys, "/" as it is.
    EXPECT_EQ(
        browser.bodies()[1],
        R"({"arguments":{"tab":"T1","url":"https://example.com/path?q=a/b"},"name":"browser_navigate","peer":{"id":")" +
            server.peer.id + R"(","name":"tester"}})");
}

TEST(MCPServer, TellsTheAgentToTurnOnAccessWhenNothingListens) {
    auto server = initialized();
    std::filesystem::remove(socketPath());
    EXPECT_EQ(server.handle(call("browser_tabs", json::object())), result(2, textResult(accessOff)));

    // A socket file left behind by a browser that is gone.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath().string();
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(server.handle(call("browser_open", {{"url", "https://example.com/"}})), result(2, textResult(accessOff)));
    std::filesystem::remove(socketPath());
}
