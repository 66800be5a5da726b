// Agents working in tabs that are not the one shown: real browser windows under Xvfb, real agent
// tabs on pages from the local test server, every call through the session's `perform`.

#include <memory>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brenlo
