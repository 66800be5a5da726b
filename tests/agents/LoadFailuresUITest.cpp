// Agents navigating to addresses that do not give a page: real browser windows under Xvfb, real
// agent tabs, every call through the session's `perform`. Each failure answers with its text and
// the address tried, and the page tools refuse the tab with the same text until it loads again.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestServer.h"

namespace brenlo {
namespace {

using nlohmann::json;

class LoadFailures : public testing::AgentCallsTest {
protected:
    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/", "<html><head><title>Home</title></head><body><p>Home page</p></body></html>");
        server.respond("/missing", {404, "text/html; charset=utf-8",
                                    "<html><head><title>Not here</title></head><body>Nothing here</body></html>", {}});
        browser = window();
    }

    std::shared_ptr<Browser> browser;
};

TEST_F(LoadFailures, EveryFailedLoadAnswersWithItsTextAndTheAddressTried) {
    testing::TestServer untrusted(testing::TestCertificates::shared().stranger().get());
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"a port WebKit refuses", "http://127.0.0.1:1/"},
        {"another port WebKit refuses", "http://127.0.0.1:9/page"},
        {"a refused connection", "http://127.0.0.1:" + std::to_string(testing::TestServer::refusedPort()) + "/gone"},
        {"an unknown host", "http://no-such-host.invalid/"},
        {"an untrusted certificate", untrusted.url("/secret")},
    };
    // The unknown host waits for the machine's resolver, which may take many seconds to say so.
    Dispatcher::loadTimeout = std::chrono::seconds(60);
    auto navigate = [&](const std::string& id, const std::string& url) {
        auto running = session.agents->perform("browser_navigate", {{"tab", id}, {"url", url}}, agent);
        return testing::runTask(running, 90000);
    };
    std::string id = AgentCallsTest::open(server.url("/"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json reply = navigate(id, c.url);
        EXPECT_TRUE(reply.contains("failure")) << reply.dump();
        std::string failure = reply.value("failure", "");
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(reply["url"], c.url) << reply.dump();
        EXPECT_FALSE(reply.contains("timedOut")) << reply.dump();
        EXPECT_EQ(error("browser_snapshot", {{"tab", id}}), failure);
        EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", "e1"}}), failure);
        // The tab comes back with the next page that loads.
        reply = call("browser_navigate", {{"tab", id}, {"url", server.url("/")}});
        EXPECT_FALSE(reply.contains("failure")) << reply.dump();
        EXPECT_EQ(reply["url"], server.url("/"));
        EXPECT_EQ(reply["title"], "Home");
    }
}

TEST_F(LoadFailures, AMissingPageIsAPageNotAFailure) {
    std::string id = AgentCallsTest::open(server.url("/"));
    json reply = call("browser_navigate", {{"tab", id}, {"url", server.url("/missing")}});
    EXPECT_FALSE(reply.contains("failure")) << reply.dump();
    EXPECT_EQ(reply["url"], server.url("/missing"));
    EXPECT_EQ(reply["title"], "Not here");
    json snapshot = call("browser_snapshot", {{"tab", id}});
    EXPECT_NE(snapshot.value("text", "").find("Nothing here"), std::string::npos) << snapshot.dump();
}

TEST_F(LoadFailures, AFirstLoadThatFailsAnswersTheOpenWithItsFailure) {
    std::string refused = "http://127.0.0.1:1/";
    json reply = call("browser_open", {{"url", refused}});
    ASSERT_TRUE(reply.contains("failure")) << reply.dump();
    EXPECT_EQ(reply["url"], refused);
    EXPECT_EQ(error("browser_snapshot", {{"tab", reply["tab"]}}), reply["failure"].get<std::string>());
}

}  // namespace
}  // namespace brenlo
