// Agents working in tabs that are not the one shown: real browser windows under Xvfb, real agent
// tabs on pages from the local test server, every call through the session's `perform`.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/CaptureTools.h"
#include "Brenlo/agents/RecordTools.h"
#include "Brenlo/agents/Recorder.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/MainLoop.h"

namespace brenlo {
namespace {

using nlohmann::json;
using testing::runUntil;

class BackgroundTabs : public testing::AgentCallsTest {
protected:
    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/a", "<html><head><title>First</title></head><body><p>First page</p></body></html>");
        server.page("/b", "<html><head><title>Second</title></head><body><p>Second page</p></body></html>");
        server.page("/c", "<html><head><title>Third</title></head><body><p>Third page</p></body></html>");
        server.page("/forms", R"page(<html><head><title>Forms</title></head><body>
<button id="counter" onclick="this.textContent = 'Clicked ' + (++window.clicks)">Count</button>
<label>Nickname <input id="nick"></label>
<label>Fruit <select><option value="a">Apple</option><option value="b">Banana</option></select></label>
<form onsubmit="event.preventDefault(); document.title = 'Sent'"><label>Email <input name="email"></label>
<button type="submit">Send</button></form>
<div style="height: 3000px"></div><p>Bottom line</p>
<script>window.clicks = 0;</script></body></html>)page");
        browser = window();
    }

    std::shared_ptr<Browser> browser;
};

TEST_F(BackgroundTabs, NavigatingATabBehindAnotherKeepsTheBrowserRunning) {
    std::string first = AgentCallsTest::open(server.url("/a"));
    std::string second = AgentCallsTest::open(server.url("/b"));
    ASSERT_EQ(browser->current().get(), tab(second));

    json reply = call("browser_navigate", {{"tab", first}, {"url", server.url("/c")}});
    EXPECT_EQ(reply.value("title", ""), "Third") << reply.dump();
    EXPECT_FALSE(reply.contains("failure")) << reply.dump();
    // Still answering after the page behind has drawn its new document.
    json snapshot = call("browser_snapshot", {{"tab", first}});
    EXPECT_NE(snapshot.dump().find("Third page"), std::string::npos) << snapshot.dump();
    EXPECT_EQ(browser->current().get(), tab(second));
    reply = call("browser_navigate", {{"tab", second}, {"url", server.url("/a")}});
    EXPECT_EQ(reply.value("title", ""), "First") << reply.dump();
}

// Every tool that acts on a page, on an agent tab behind another agent tab, in a window that also
// holds a personal tab: each answers as on the tab shown, or with its refusal of a tab not shown.
TEST_F(BackgroundTabs, EveryPageToolAnswersOnATabBehindAnother) {
    auto personal = browser->current().get();
    personal->load(server.url("/c"));
    ASSERT_TRUE(runUntil([&] { return !personal->loading() && personal->title.get() == "Third"; }, 15000));
    std::string behind = AgentCallsTest::open(server.url("/a"));
    call("browser_navigate", {{"tab", behind}, {"url", server.url("/forms")}});
    std::string front = AgentCallsTest::open(server.url("/b"));
    ASSERT_EQ(browser->current().get(), tab(front));
    ASSERT_EQ(browser->tabs.get().size(), 3u);

    auto refOf = [](const json& snapshot, const std::string& name) {
        for (const auto& line : snapshot["controls"]) {
            auto text = line.get<std::string>();
            if (text.find(json(name).dump()) != std::string::npos) return text.substr(0, text.find(' '));
        }
        return std::string("none");
    };
    struct Step {
        const char* tool;
        json arguments;
        std::string expected;  // the error, or succeeded
        std::string title;     // the behind tab's title afterwards, when the step names one
    };
    // Refs count from the first control of each document, so the reload's new document and the
    // table's own snapshot give the controls these same refs again.
    json snapshot = call("browser_snapshot", {{"tab", behind}});
    const std::vector<Step> steps = {
        {"browser_back", json::object(), succeeded, "First"},
        {"browser_forward", json::object(), succeeded, "Forms"},
        {"browser_reload", json::object(), succeeded, "Forms"},
        {"browser_snapshot", json::object(), succeeded, "Forms"},
        {"browser_move", {{"ref", refOf(snapshot, "Count")}}, succeeded, ""},
        {"browser_click", {{"ref", refOf(snapshot, "Count")}}, succeeded, ""},
        {"browser_fill", {{"ref", refOf(snapshot, "Nickname")}, {"text", "Robin"}}, succeeded, ""},
        {"browser_select", {{"ref", refOf(snapshot, "Fruit")}, {"value", "Banana"}}, succeeded, ""},
        {"browser_submit", {{"ref", refOf(snapshot, "Send")}}, succeeded, "Sent"},
        {"browser_scroll", {{"dy", 800}}, succeeded, ""},
        {"browser_wait_for", {{"text", "Clicked 1"}}, succeeded, ""},
        {"browser_screenshot", json::object(), CaptureTools::focusMessage, ""},
        {"browser_record_start", json::object(), RecordTools::focusFirstMessage, ""},
        {"browser_navigate", {{"url", server.url("/c")}}, succeeded, "Third"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tool);
        json arguments = step.arguments;
        arguments["tab"] = behind;
        EXPECT_EQ(error(step.tool, arguments), step.expected);
        if (!step.title.empty()) {
            EXPECT_TRUE(runUntil([&] { return tab(behind)->title.get() == step.title; }, 10000));
        }
        EXPECT_EQ(browser->current().get(), tab(front)) << "the tab shown stays shown";
        EXPECT_FALSE(tab(behind)->busy);
    }
    EXPECT_FALSE(session.agents->recorder.active());
    // Both agent tabs and the personal tab still answer.
    EXPECT_EQ(call("browser_navigate", {{"tab", front}, {"url", server.url("/a")}})["title"], "First");
    EXPECT_EQ(personal->title.get(), "Third");
    EXPECT_EQ(call("browser_tabs")["tabs"].size(), 2u);
}

}  // namespace
}  // namespace brenlo
