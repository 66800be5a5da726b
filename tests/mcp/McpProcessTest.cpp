#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/mcp/McpProcess.h"
#include "tests/mcp/StandInBrowser.h"

using brenlo::testing::McpProcess;
using brenlo::testing::StandInBrowser;
using nlohmann::json;

namespace {

constexpr const char* usage =
    "Usage: brenlo-mcp [--agent NAME] [--list | --call TOOL [JSON]]. No arguments starts MCP over stdio.\n";

// XDG_RUNTIME_DIR must be set before this is called. It is the same variable that
// testEnvironment() hands to the child, so both sides meet at one socket.
std::filesystem::path testSocket() { return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "brenlo.sock"; }

// Where both executables look when the environment names no runtime directory.
std::filesystem::path fallbackSocket() {
    std::string uid = std::to_string(::geteuid());
    std::filesystem::path runUser = "/run/user/" + uid;
    struct stat info {};
    // The folder must be a directory, owned by this user and closed to group and others. Mode 0700
    // passes because 0700 & 077 is 0; mode 0755 leaves 055 and selects the /tmp folder. For user
    // 1000 the result is /run/user/1000/brenlo.sock or /tmp/brenlo-1000/brenlo.sock.
    bool usable = ::stat(runUser.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                  (info.st_mode & 077) == 0;
    return (usable ? runUser : std::filesystem::path("/tmp/brenlo-" + uid)) / "brenlo.sock";
}

json parse(const std::optional<std::string>& line) {
    // A missing line becomes a JSON string, so a comparison with a whole expected object fails and
    // shows that text. Looking up a key in it still throws, as does parsing a line that is not
    // JSON.
    if (!line) return "(no line)";
    return json::parse(*line);
}

}  // namespace

TEST(McpProcess, ServesAClientThatStartsItWithAStrippedEnvironment) {
    StandInBrowser browser(fallbackSocket(), [](const json& request) -> std::optional<std::string> {
        if (request["name"] == "browser_tabs") return StandInBrowser::frame({{"tabs", json::array()}});
        return StandInBrowser::frame({{"png", "iVBORw0KGgo="}});
    });
    McpProcess mcp({}, McpProcess::strippedEnvironment());
    mcp.send(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"stripped-client","version":"1"}}})");
    json init = parse(mcp.readLine());
    EXPECT_EQ(init["id"], 0);
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
    // The notification has no id and gets no reply, so the next line read must already belong to
    // the request with id "list".
    mcp.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    mcp.send(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
    json list = parse(mcp.readLine());
    EXPECT_EQ(list["id"], "list");
    EXPECT_EQ(list["result"]["tools"].size(), 28u);
    mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"browser_tabs","arguments":{}}})");
    // The browser's reply has to come back twice in the result: as serialized text and as
    // structuredContent. JSON objects compare by value here, so key order does not matter.
    EXPECT_EQ(parse(mcp.readLine()), json({{"jsonrpc", "2.0"},
                                           {"id", 2},
                                           {"result",
                                            {{"content", json::array({{{"type", "text"}, {"text", R"({"tabs":[]})"}}})},
                                             {"structuredContent", {{"tabs", json::array()}}}}}}));
    // The last line may lack its line feed.
    std::string last =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"browser_screenshot","arguments":{"tab":"T"}}})";
    mcp.send(last, false);
    // With no line feed sent, only the end of input tells the program that the last request is
    // complete.
    mcp.closeInput();
    json shot = parse(mcp.readLine());
    EXPECT_EQ(shot["result"]["content"][0]["mimeType"], "image/png");
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.errors(), "");

    auto requests = browser.requests();
    // Only the two tool calls reach the browser; initialize and tools/list are answered without
    // it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["peer"]["name"], "stripped-client");
    // Both calls must carry the same peer id, so it has to stay fixed for the whole session.
    EXPECT_EQ(requests[0]["peer"]["id"], requests[1]["peer"]["id"]);
    EXPECT_EQ(requests[0]["peer"]["id"].get<std::string>().size(), 36u);
}

// Four lines go in and three come out. The ping without an id is a notification and stays silent,
// the empty line and the lone carriage return are parse errors, and tools/list is refused because
// no initialize came before it. Comparing all of the output as one string also proves that nothing
// else was written.
TEST(McpProcess, WritesEachResponseAsOneLineAndIgnoresNotifications) {
    McpProcess mcp({}, McpProcess::testEnvironment());
    mcp.send(R"({"jsonrpc":"2.0","method":"ping"})");
    mcp.send("");
    mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    mcp.send("\r");
    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.rest(), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                          "\n"
                          R"({"error":{"code":-32002,"message":"Initialize first"},"id":1,"jsonrpc":"2.0"})"
                          "\n"
                          R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                          "\n");
}

// Lines shaped to overflow a stack or to fill memory, from the very first one on.
TEST(McpProcess, AnswersHostileLinesAndKeepsServing) {
    McpProcess mcp({}, McpProcess::testEnvironment());
    // Two million opening and two million closing brackets make about 4 MB of well-formed but
    // extremely nested JSON, so the refusal is about depth and not about syntax.
    const std::string deep = std::string(2'000'000, '[') + std::string(2'000'000, ']');
    mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":)" +
             deep + "}}");
    mcp.send(
        R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":")" +
        std::string(64 << 20, 'n') + R"("}}})");
    mcp.send(std::string(500'000, '{'));
    mcp.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    mcp.closeInput();
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    // There is one parse error for each of the three lines above, each with a null id. The longer
    // timeout leaves room for the program to get through the large input.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mcp.readLine(60000), parseError) << i;
    // The ping is answered although no initialize succeeded, which shows that the refused lines
    // left the session usable.
    EXPECT_EQ(parse(mcp.readLine()), json({{"jsonrpc", "2.0"}, {"id", 3}, {"result", json::object()}}));
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.errors(), "");
}

TEST(McpProcess, WaitsForAClientWithNonBlockingPipes) {
    McpProcess mcp({}, McpProcess::testEnvironment(), true);
    // The client writes slowly and reads late, so the program meets empty input and a full
    // output pipe; neither may end the run or lose a line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mcp.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    // All requests are written before the first reply is read, so the replies have to wait in the
    // program or the pipe. The loop below then expects ids 1 to 12 in order, which would expose a
    // lost, repeated or reordered reply.
    const int lists = 12;  // far more than a pipe holds
    for (int i = 1; i <= lists; ++i)
        mcp.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/list"})");
    mcp.closeInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(parse(mcp.readLine())["id"], 0);
    for (int i = 1; i <= lists; ++i) {
        json list = parse(mcp.readLine());
        EXPECT_EQ(list["id"], i);
        EXPECT_EQ(list["result"]["tools"].size(), 28u);
    }
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.errors(), "");
}

TEST(McpProcess, EndsWithAMessageWhenTheClientGoesAway) {
    McpProcess mcp({}, McpProcess::testEnvironment());
    // The reading end is closed before the request is sent, so the very first reply already meets
    // a pipe without a reader.
    mcp.closeOutput();
    mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 1);  // not 128 + SIGPIPE
    EXPECT_EQ(mcp.errors(), "Could not write to standard output.\n");
}

TEST(McpProcess, ListsTheToolSchemas) {
    McpProcess mcp({"--list"}, McpProcess::testEnvironment());
    auto line = mcp.readLine();
    // The line is read before waiting, so the program cannot be stuck on a full output pipe while
    // the test waits for it to end.
    EXPECT_EQ(mcp.wait(), 0);
    json tools = parse(line);
    ASSERT_TRUE(tools.is_array());
    ASSERT_EQ(tools.size(), 28u);
    EXPECT_EQ(tools[0]["name"], "browser_inbox");
    EXPECT_EQ(mcp.rest(), "");

    // An agent name given before --list must leave the listing unchanged.
    McpProcess named({"--agent", "Ann", "--list"}, McpProcess::testEnvironment());
    EXPECT_EQ(parse(named.readLine()), tools);
    EXPECT_EQ(named.wait(), 0);
}

TEST(McpProcess, RelaysOneCallFromTheCommandLine) {
    const json reply = {{"tabs", json::array({{{"tab", "A"}, {"url", "https://example.com/x"}}})}};
    StandInBrowser browser(testSocket(), StandInBrowser::replying(reply));
    struct Case {
        std::vector<std::string> arguments;
        json arguments_sent;
        json peer;
    };
    std::string long30(30, 'z');
    // Without --agent the peer is CLI, and leaving out the JSON means the same as an empty object.
    // The name is cleaned before use: " Ann! " becomes "Ann", and 30 letters are cut to 24. The id
    // is always "cli:" followed by the cleaned name.
    const std::vector<Case> cases = {
        {{"--call", "browser_tabs"}, json::object(), {{"id", "cli:CLI"}, {"name", "CLI"}}},
        {{"--call", "browser_tabs", "{}"}, json::object(), {{"id", "cli:CLI"}, {"name", "CLI"}}},
        {{"--agent", " Ann! ", "--call", "browser_open", R"({"url":"https://example.com/"})"},
         {{"url", "https://example.com/"}},
         {{"id", "cli:Ann"}, {"name", "Ann"}}},
        {{"--agent", long30, "--call", "browser_tabs"},
         json::object(),
         {{"id", "cli:" + long30.substr(0, 24)}, {"name", long30.substr(0, 24)}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        McpProcess mcp(cases[i].arguments, McpProcess::testEnvironment());
        EXPECT_EQ(parse(mcp.readLine()), reply) << i;
        EXPECT_EQ(mcp.wait(), 0) << i;
        EXPECT_EQ(mcp.errors(), "") << i;
        auto requests = browser.requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i]["arguments"], cases[i].arguments_sent) << i;
        EXPECT_EQ(requests[i]["peer"], cases[i].peer) << i;
    }
}

TEST(McpProcess, FailsOnStandardErrorWithStatusOne) {
    // Only browser_close is answered with an error. Any other tool would get an empty success, so
    // a case that wrongly reached the browser would not end with status 1.
    StandInBrowser browser(testSocket(), [](const json& request) -> std::optional<std::string> {
        if (request["name"] == "browser_close") return StandInBrowser::frame({{"error", "No agent tab T."}});
        return StandInBrowser::frame(json::object());
    });
    std::string wide;
    for (int i = 0; i < 24; ++i) wide += "\u4e2d";  // 24 letters of 3 bytes: 72 bytes
    // Both names have at most 24 letters, so the letter count alone does not decide. The 72 bytes
    // of the first are refused, while the 54 bytes of this one are accepted at the end of the
    // test.
    std::string wideButFits;
    for (int i = 0; i < 18; ++i) wideButFits += "\u4e2d";  // 54 bytes
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--call", "browser_tabs", "[1]"}, "Expected a JSON object.\n"},
        {{"--call", "browser_tabs", "\"x\""}, "Expected a JSON object.\n"},
        {{"--call", "browser_open", R"({"url":"ftp://example.com/"})"},
         "Use a full HTTP(S) URL without embedded credentials or brenlo://playground\n"},
        {{"--call", "browser_fly"}, "Unknown tool.\n"},
        {{"--call", "browser_close", R"({"tab":"T"})"}, "No agent tab T.\n"},
        {{"--agent", wide, "--list"}, "Agent name is too long.\n"},
        {{"--foo"}, usage},
        {{"--list", "--call"}, usage},
        {{"--agent"}, usage},
        {{"--agent", "A", "--agent", "B"}, usage},
        {{"--call"}, usage},
        {{"--call", "browser_tabs", "{}", "extra"}, usage},
        {{"list"}, usage},
    };
    for (const auto& [arguments, message] : cases) {
        McpProcess mcp(arguments, McpProcess::testEnvironment());
        // arguments[0] labels a failure, so each case needs at least one argument.
        EXPECT_EQ(mcp.wait(), 1) << arguments[0];
        EXPECT_EQ(mcp.errors(), message) << arguments[0];
        EXPECT_EQ(mcp.rest(), "") << arguments[0];
    }
    // Only the refused close reached the browser; the rest failed before connecting.
    EXPECT_EQ(browser.connections(), 1);

    McpProcess parseFailure({"--call", "browser_tabs", "{oops"}, McpProcess::testEnvironment());
    EXPECT_EQ(parseFailure.wait(), 1);
    // Only the presence of a message is checked, because its wording is not fixed by this test.
    EXPECT_NE(parseFailure.errors(), "");

    McpProcess fits({"--agent", wideButFits, "--list"}, McpProcess::testEnvironment());
    EXPECT_EQ(fits.wait(), 0);
}

// Before the browser ever served, the runtime folder it would make may not exist yet: that is
// the same as a browser without access. A folder that exists but is unsafe is a path problem.
TEST(McpProcess, ASocketFolderNotMadeYetAlsoAsksToTurnOnAccess) {
    const std::filesystem::path root = std::filesystem::path(std::getenv("HOME")) / "runtime-folders";
    std::filesystem::create_directories(root / "shared");
    ::chmod((root / "shared").c_str(), 0755);
    // The three folders are one that is missing, one that group and others can read, and one whose
    // name alone has 120 characters, more than the 108 bytes Linux allows for a socket path. The
    // last does not exist either, so its message shows that length is reported ahead of absence.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(root / "not-made-yet").string(), "Open Brenlo and turn on Agent access in the Agents panel.\n"},
        {(root / "shared").string(), "Local socket path is unavailable or too long.\n"},
        {(root / std::string(120, 'd')).string(), "Local socket path is unavailable or too long.\n"},
    };
    for (const auto& [folder, message] : cases) {
        auto environment = McpProcess::strippedEnvironment();
        // The stripped environment has no such entry, so this one is the only XDG_RUNTIME_DIR the
        // child sees.
        environment.push_back("XDG_RUNTIME_DIR=" + folder);
        McpProcess once({"--call", "browser_tabs"}, environment);
        EXPECT_EQ(once.wait(), 1) << folder;
        EXPECT_EQ(once.errors(), message) << folder;
    }
}

TEST(McpProcess, TellsTheAgentToTurnOnAccessWhenTheBrowserIsClosed) {
    // Removing the socket file makes sure that nothing left by an earlier test can be connected
    // to.
    std::filesystem::remove(testSocket());
    McpProcess mcp({}, McpProcess::testEnvironment());
    mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"browser_tabs"}})");
    mcp.closeInput();
    // The reply to initialize is read only to get to the next line.
    parse(mcp.readLine());
    // In a session the closed browser is a tool result with isError, not a JSON-RPC error, and the
    // program still ends with 0. The single call below prints the same text to standard error and
    // ends with 1.
    EXPECT_EQ(
        parse(mcp.readLine()),
        json(
            {{"jsonrpc", "2.0"},
             {"id", 2},
             {"result",
              {{"isError", true},
               {"content", json::array({{{"type", "text"},
                                         {"text", "Open Brenlo and turn on Agent access in the Agents panel."}}})}}}}));
    EXPECT_EQ(mcp.wait(), 0);

    McpProcess once({"--call", "browser_tabs"}, McpProcess::testEnvironment());
    EXPECT_EQ(once.wait(), 1);
    EXPECT_EQ(once.errors(), "Open Brenlo and turn on Agent access in the Agents panel.\n");
}
