// Screenshots and captures through the session's `perform`, in real browser windows under Xvfb
// with pages from local test servers: the steps of a capture and their failures, the waits for
// the page, and what is left of the temporary tab afterwards.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/agents/CaptureTools.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/TestServer.h"

namespace brenlo {
namespace {

using nlohmann::json;

// Sets up pages that each provoke one outcome of a capture: a link to another origin, a page that
// moves on by itself, and one that never finishes loading.
class Captures : public testing::AgentCallsTest {
protected:
    // Another origin: same host, another port.
    testing::TestServer elsewhere;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        AgentCallsTest::SetUp();
        // The tall block gives the scroll step room to move, and the input gives the refused fill
        // step a real target.
        elsewhere.page("/field",
                       "<html><head><title>Field</title></head><body>"
                       "<label>Answer <input></label><div style='height:3000px'></div></body></html>");
        server.page("/start", "<html><head><title>Start</title></head><body><a href='" + elsewhere.url("/field") +
                                  "'>Away</a><button>Stay</button></body></html>");
        server.page("/one", "<html><head><title>One</title></head><body>one</body></html>");
        // Leaves for "/one" after 300 ms, well inside the 1500 ms delay that the test asks for.
        server.page("/moving",
                    "<html><head><title>Moving</title></head><body><script>"
                    "setTimeout(() => { location.href = '/one'; }, 300);</script></body></html>");
        // A paused message is not answered until it is resumed, and nothing here resumes it, so
        // the page goes on loading.
        server.handle("/never", [](SoupServerMessage* message) { soup_server_message_pause(message); });
        browser = window();
    }

    json capture(json steps, json extra = json::object()) {
        json arguments = {{"url", server.url("/start")}, {"actions", std::move(steps)}};
        arguments.update(extra);
        return arguments;
    }
};

TEST_F(Captures, AFailedStepIsNumberedAndTheTemporaryTabGoesAndThePreviousOneComesBack) {
    const std::string previous = open(server.url("/one"));
    ASSERT_EQ(browser->current().get()->id, previous);
    const std::size_t tabs = browser->tabs.get().size();

    // Steps are numbered from 1 in the error, although the array counts from 0.
    EXPECT_EQ(error("browser_capture", capture(json::array({{{"action", "click"}, {"name", "Nowhere"}}}))),
              "Action 1: No visible control has that name.");
    EXPECT_EQ(browser->tabs.get().size(), tabs) << "the temporary tab is closed";
    // Checked after a failure and again after a success, because both ways out have to close the
    // temporary tab and bring this one back.
    EXPECT_EQ(browser->current().get()->id, previous);
    EXPECT_FALSE(tab(previous)->busy);

    json shot = call("browser_capture", capture(json::array({{{"action", "click"}, {"name", "Stay"}}})));
    EXPECT_TRUE(shot.contains("png")) << shot.dump().substr(0, 200);
    // The picture is the whole reply, with no other field beside it.
    EXPECT_EQ(shot.size(), 1u);
    EXPECT_EQ(browser->tabs.get().size(), tabs);
    EXPECT_EQ(browser->current().get()->id, previous);
}

TEST_F(Captures, AControlStepOnAnotherSiteIsRefusedWhileScrollingThereIsNot) {
    // This step itself succeeds although it follows the link to the other origin. The refusal
    // falls on the step after it, hence "Action 2".
    const json away = {{"action", "click"}, {"name", "Away"}};
    EXPECT_EQ(
        error("browser_capture", capture(json::array({away, {{"action", "fill"}, {"name", "Answer"}, {"text", "x"}}}))),
        std::string("Action 2: ") + CaptureTools::siteChangedMessage);
    json scrolled = call("browser_capture", capture(json::array({away, {{"action", "scroll"}, {"dy", 400}}})));
    EXPECT_TRUE(scrolled.contains("png"));
    // One request per capture: the refused run did reach the other site before its fill step was
    // turned down.
    EXPECT_EQ(elsewhere.hits("/field"), 2);
}

TEST_F(Captures, TheWaitsAfterTheStepsFailWithTheirOwnMessages) {
    // There are no steps here, so the wait's message comes back without an "Action" prefix.
    EXPECT_EQ(error("browser_capture", {{"url", server.url("/one")}, {"waitForText", "never there"}}),
              PageTools::waitTimedOutMessage)
        << "not numbered as a step";
    EXPECT_EQ(error("browser_capture", {{"url", server.url("/moving")}, {"delayMs", 1500}}),
              CaptureTools::changedDuringDelayMessage);
}

TEST_F(Captures, AScreenshotOfAPageThatKeepsLoadingTimesOut) {
    const std::string id = open(server.url("/one"));
    // Loads directly on the tab, without waiting for the page to finish as a tool call might. The
    // screenshot therefore begins while the load is pending.
    tab(id)->load(server.url("/never"));
    EXPECT_EQ(error("browser_screenshot", {{"tab", id}}), CaptureTools::notReadyMessage);
    // The timeout must release the tab as well, or it would stay marked as in use.
    EXPECT_FALSE(tab(id)->busy);
}

}  // namespace
}  // namespace brenlo
