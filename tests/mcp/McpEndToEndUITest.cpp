// The real brenlo-mcp, started as an MCP client starts it, against the browser session of this
// test process with agent access on: real windows and web views under Xvfb, pages from the local
// test server, the real socket between the two.

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/Channel.h"
#include "agentwire/Tool.h"
#include "tests/mcp/McpEndToEndFixture.h"
#include "tests/mcp/McpProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::McpEndToEnd;
using testing::McpProcess;
using testing::runUntil;

// Follows one tab through open, list, navigate and close, checking each reply against the
// session's own state, since the browser runs in this process. The tab id from the first reply
// ties the later calls together.
TEST_F(McpEndToEnd, AnMcpClientDrivesAgentTabsThroughTheRealServer) {
    // MCP clients start servers with little more than HOME, PATH and USER; the test home adds
    // only where its runtime directory is.
    McpProcess mcp({}, McpProcess::testEnvironment());
    initialize(mcp);

    json list = exchange(mcp, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}});
    // Compared with the tool table rather than a fixed number, so adding a tool does not break the
    // test.
    EXPECT_EQ(list["result"]["tools"].size(), Tool::all().size());

    json opened = structured(exchange(mcp, toolCall(3, "browser_open", {{"url", server.url("/one")}})));
    const std::string id = opened.value("tab", "");
    auto window = session.windows.get().front();
    EXPECT_EQ(opened["window"], window->id);
    EXPECT_EQ(opened["url"], server.url("/one"));
    // The reply comes only once the page has loaded, so the hit count below can be checked at
    // once, without running the main loop again.
    EXPECT_EQ(opened["loading"], false);
    ASSERT_EQ(session.agentTabs().size(), 1u);
    EXPECT_EQ(session.agentTabs().front()->id, id);
    EXPECT_EQ(server.hits("/one"), 1);

    json tabs = structured(exchange(mcp, toolCall(4, "browser_tabs", json::object())));
    ASSERT_EQ(tabs["tabs"].size(), 1u) << tabs.dump();
    EXPECT_EQ(tabs["tabs"][0]["tab"], id);
    EXPECT_EQ(tabs["tabs"][0]["selected"], true);

    json navigated =
        structured(exchange(mcp, toolCall(5, "browser_navigate", {{"tab", id}, {"url", server.url("/two")}})));
    EXPECT_EQ(navigated["url"], server.url("/two"));
    EXPECT_EQ(navigated["loading"], false);
    EXPECT_EQ(session.agentTabs().front()->url.get(), server.url("/two"));

    json closed = structured(exchange(mcp, toolCall(6, "browser_close", {{"tab", id}})));
    EXPECT_EQ(closed, (json{{"closed", id}}));
    EXPECT_TRUE(session.agentTabs().empty());

    // A browser error is a tool error, not a protocol error.
    json gone = exchange(mcp, toolCall(7, "browser_focus", {{"tab", id}}));
    // The id was valid until the close above, so this shows that a closed tab's id is refused. The
    // reply is read raw because structured() expects success.
    EXPECT_EQ(gone["result"]["isError"], true) << gone.dump();
    EXPECT_EQ(gone["result"]["content"][0]["text"], Dispatcher::noSuchTabMessage);

    // Closing the input ends the server's session. Waiting for the exit first means the error
    // output is complete when it is compared with the empty string.
    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.errors(), "");

    // The browser saw one agent, under the client's name, and logged every call it ran.
    ASSERT_EQ(session.agents->activity->size(), 5u);
    // The log is newest first: requests 3 to 7 were open, tabs, navigate, close and focus, which
    // gives five entries with focus in front and open at the back. The handshake and tools/list
    // leave no entry.
    EXPECT_EQ(session.agents->activity->front().name, "focus");
    EXPECT_FALSE(session.agents->activity->front().success);
    EXPECT_EQ(session.agents->activity->back().name, "open");
    // No --agent was given here, so the name comes from the clientInfo that initialize() sends.
    EXPECT_EQ(session.agents->activity->back().peer.name, "End to end");
    EXPECT_TRUE(session.agents->activity->back().success);
}

TEST_F(McpEndToEnd, AnMcpClientReadsAndOperatesAPage) {
    // The button adds its greeting 300 ms after the click, so the text is not there yet when the
    // click is handled and browser_wait_for has something to wait for. The input and the button
    // are the page's two controls.
    server.page("/greet",
                "<html><head><title>Greet</title></head><body><label>Name <input id=\"name\"></label>"
                "<button onclick=\"setTimeout(() => document.body.append('Hello ' + "
                "document.getElementById('name').value), 300)\">Greet</button></body></html>");
    McpProcess mcp({}, McpProcess::testEnvironment());
    initialize(mcp);
    json opened = structured(exchange(mcp, toolCall(2, "browser_open", {{"url", server.url("/greet")}})));
    const std::string id = opened.value("tab", "");

    // The snapshot has to come before the fill and the click, because the refs they take are read
    // from it.
    json snapshot = structured(exchange(mcp, toolCall(3, "browser_snapshot", {{"tab", id}})));
    EXPECT_EQ(snapshot["tab"], id);
    ASSERT_EQ(snapshot["controls"].size(), 2u) << snapshot.dump();
    // Each line begins with the control's ref.
    auto refOf = [](const json& line) {
        // Takes everything up to the first space. A line without a space is returned whole, as
        // find() then gives npos.
        auto text = line.get<std::string>();
        return text.substr(0, text.find(' '));
    };
    std::string field = refOf(snapshot["controls"][0]);
    std::string button = refOf(snapshot["controls"][1]);

    // The replies are dropped, but structured() still checks that both calls succeeded.
    structured(exchange(mcp, toolCall(4, "browser_fill", {{"tab", id}, {"ref", field}, {"text", "Wren"}})));
    structured(exchange(mcp, toolCall(5, "browser_click", {{"tab", id}, {"ref", button}})));
    // The greeting is built from the input's value, so finding "Hello Wren" proves both that the
    // fill reached the page and that the click ran its handler.
    json found = structured(exchange(mcp, toolCall(6, "browser_wait_for", {{"tab", id}, {"text", "Hello Wren"}})));
    EXPECT_EQ(found["found"], true);

    mcp.closeInput();
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.errors(), "");
}

TEST_F(McpEndToEnd, SwitchingAccessOffMidCallAnswersTheAccessError) {
    McpProcess mcp({"--agent", "Switcher"}, McpProcess::testEnvironment());
    // Sends no clientInfo, so the name given with --agent is the one the log shows at the end.
    exchange(mcp, {{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "initialize"},
                   {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}});
    json opened = structured(exchange(mcp, toolCall(2, "browser_open", {{"url", server.url("/one")}})));
    const std::string id = opened.value("tab", "");

    // Sent without exchange(), which would wait for a reply that cannot come while the page is
    // held back. The read runs on its own thread so that this one can serve the browser and switch
    // access off.
    mcp.send(toolCall(3, "browser_navigate", {{"tab", id}, {"url", server.url("/never")}}).dump());
    auto line = std::async(std::launch::async, [&mcp] { return mcp.readLine(30000); });
    // The call is in the browser, waiting for a page that never comes.
    ASSERT_TRUE(runUntil([&] { return server.hits("/never") == 1; }));
    // The page request alone does not show that the tab is marked as in use. Waiting for busy as
    // well makes sure the switch below hits a running call, and gives the later check that busy is
    // cleared its meaning.
    ASSERT_TRUE(runUntil([&] { return session.agentTabs().front()->busy.get(); }));
    session.agents->setAccess(false);
    // The limit is half of the reader's 30000 ms, so a reader that merely timed out cannot pass
    // for an answer.
    ASSERT_TRUE(runUntil([&] { return line.wait_for(0s) == std::future_status::ready; }, 15000));
    auto text = line.get();
    ASSERT_TRUE(text);
    json answer = json::parse(*text);
    EXPECT_EQ(answer["id"], 3);
    EXPECT_EQ(answer["result"]["isError"], true) << answer.dump();
    EXPECT_EQ(answer["result"]["content"][0]["text"], Channel::accessOffMessage);
    // The page is still held back by the test server, so it is the end of the call, not of the
    // load, that frees the tab.
    EXPECT_FALSE(session.agentTabs().front()->busy);

    // With access off nothing listens: the same answer, straight from the server.
    json refused = exchange(mcp, toolCall(4, "browser_tabs", json::object()));
    EXPECT_EQ(refused["result"]["content"][0]["text"], Channel::accessOffMessage);
    // The refused browser_tabs call never reached the browser: the newest entry is still the
    // interrupted navigation.
    EXPECT_EQ(session.agents->activity->front().name, "navigate");
    EXPECT_EQ(session.agents->activity->front().peer.name, "Switcher");
    EXPECT_FALSE(session.agents->activity->front().success);
}

// Two agents, each its own brenlo-mcp, share a tab through a claim and a handoff, and one of them
// waits for the user's message and answers it.
TEST_F(McpEndToEnd, TwoAgentsCoordinateAndOneAnswersTheUser) {
    // Both agents can send the same message, and reuse the same ids later, because each talks to
    // its own process.
    const json initialize = {{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "initialize"},
                             {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}}}};
    McpProcess alpha({"--agent", "Alpha / Lead*"}, McpProcess::testEnvironment());
    McpProcess bravo({"--agent", "Bravo"}, McpProcess::testEnvironment());
    exchange(alpha, initialize);
    exchange(bravo, initialize);

    json first = structured(exchange(alpha, toolCall(2, "browser_team", json::object())));
    // The slash and the star are dropped but the spaces around the slash stay, so "Alpha / Lead*"
    // becomes "Alpha  Lead" with two spaces.
    EXPECT_EQ(first["self"]["name"], "Alpha  Lead") << "the name as the browser keeps it";
    // Bravo has finished its handshake too but is not listed: an agent appears with its first tool
    // call.
    EXPECT_EQ(first["agents"], json::array({first["self"]})) << "the caller was seen by its call";
    EXPECT_EQ(first["notes"], json::array());
    EXPECT_EQ(first["tabs"], json::array());
    const json self = first["self"];

    json opened = structured(exchange(alpha, toolCall(3, "browser_open", {{"url", server.url("/one")}})));
    const std::string id = opened.value("tab", "");
    json claimed = structured(exchange(alpha, toolCall(4, "browser_claim", {{"tab", id}})));
    EXPECT_EQ(claimed["claimedBy"], self);
    json noted = structured(exchange(alpha, toolCall(5, "browser_note", {{"text", "Reading One"}, {"tab", id}})));
    EXPECT_EQ(noted, (json{{"posted", true}}));

    json seen = structured(exchange(bravo, toolCall(2, "browser_team", json::object())));
    const json other = seen["self"];
    EXPECT_EQ(other["name"], "Bravo");
    // Bravo has just made its first call, so it stands before Alpha.
    EXPECT_EQ(seen["agents"], json::array({other, self})) << "most recently seen first";
    ASSERT_EQ(seen["tabs"].size(), 1u);
    EXPECT_EQ(seen["tabs"][0]["claimedBy"], self);
    EXPECT_EQ(seen["notes"][0]["text"], "Reading One");
    json refused = exchange(bravo, toolCall(3, "browser_claim", {{"tab", id}}));
    EXPECT_EQ(refused["result"]["isError"], true) << refused.dump();
    EXPECT_EQ(refused["result"]["content"][0]["text"],
              "Tab claimed by Alpha  Lead. Ask for a handoff or use another tab.");

    // Alpha holds the claim and passes it on by Bravo's id, not its name. The text becomes a note,
    // which the last part of the test reads back.
    json handed = structured(
        exchange(alpha, toolCall(6, "browser_handoff", {{"tab", id}, {"to", other["id"]}, {"text", "Over to you"}})));
    EXPECT_EQ(handed["claimedBy"], other);

    // Bravo waits for the user; the user writes to it meanwhile, as from the Agents panel.
    bravo.send(toolCall(4, "browser_inbox", {{"waitSeconds", 15}}).dump());
    auto line = std::async(std::launch::async, [&bravo] { return bravo.readLine(30000); });
    // Runs the main loop so that the call can reach the browser and start waiting. Otherwise the
    // message below could already be there when the call arrives, and the wait would go untested.
    testing::settle();
    EXPECT_NE(line.wait_for(0s), std::future_status::ready) << "nothing to answer yet";
    // Addressed with the id and name that Bravo's own team reply gave, so it lands in the inbox
    // Bravo is waiting on.
    session.agents->inbox.send("Which total is right?",
                               Peer(other["id"].get<std::string>(), other["name"].get<std::string>()));
    // The inbox call would wait 15 seconds by itself, so an answer within 5 must come from the
    // message.
    ASSERT_TRUE(runUntil([&] { return line.wait_for(0s) == std::future_status::ready; }, 5000))
        << "answered well before the wait ran out";
    auto text = line.get();
    ASSERT_TRUE(text);
    json inbox = structured(json::parse(*text));
    ASSERT_EQ(inbox["messages"].size(), 1u) << inbox.dump();
    EXPECT_EQ(inbox["messages"][0]["text"], "Which total is right?");
    EXPECT_EQ(inbox["self"], other);
    // The reply names the message by the id the inbox gave it; the check below reads it from the
    // session, where the user would see it.
    json replied = structured(exchange(
        bravo, toolCall(5, "browser_reply", {{"id", inbox["messages"][0]["id"]}, {"text", "The second one."}})));
    EXPECT_EQ(replied, (json{{"sent", true}}));
    EXPECT_EQ(session.agents->inbox.messages().front().reply, "The second one.");

    // The handoff made Bravo the holder, so Bravo can release the tab. An unclaimed tab has no
    // claimedBy key at all, rather than a null one.
    json released = structured(exchange(bravo, toolCall(6, "browser_release", {{"tab", id}})));
    EXPECT_FALSE(released.contains("claimedBy")) << released.dump();

    // One call by hand, as a user makes it from a terminal.
    McpProcess once({"--call", "browser_team"}, McpProcess::testEnvironment());
    // With --call there is no handshake and no JSON-RPC envelope: the line is the tool's
    // structured reply itself.
    json overview = readLine(once);
    for (const char* key : {"agents", "notes", "self", "tabs"}) EXPECT_TRUE(overview.contains(key)) << key;
    // The two notes are Alpha's "Reading One" and the handoff text, newest first, so the handoff
    // is at index 0.
    ASSERT_EQ(overview["notes"].size(), 2u) << overview.dump();
    EXPECT_EQ(overview["notes"][0]["text"], "Over to you");
    EXPECT_EQ(overview["notes"][0]["to"], other);
    // The process exits after its one call, without its input being closed.
    EXPECT_EQ(once.wait(), 0);

    alpha.closeInput();
    bravo.closeInput();
    EXPECT_EQ(alpha.wait(), 0);
    EXPECT_EQ(bravo.wait(), 0);
}

}  // namespace
}  // namespace brenlo
