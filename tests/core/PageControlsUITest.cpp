// Passes of a control script of the test's own on real pages: the world it runs in, the request
// it sees, what its answers come back as, its deadline and its cancellation.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/PageControls.h"
#include "Brenlo/core/PageScripts.h"
#include "tests/core/TabFixture.h"
#include "tests/support/MainLoop.h"

namespace brenlo::testing {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = PageControls::Answer::Kind;

// The page keeps a global of its own and shows what it finds of the control script's.
constexpr const char* page =
    "<!DOCTYPE html><title>Controlled</title><p id='words'>Words on the page</p>"
    "<script>window.pageSecret = 'page'; window.pageLooked = () => typeof window.controlSecret;"
    "</script>";

// Answers what it was asked and what it can reach, leaving a global of its own behind.
constexpr const char* echoScript =
    "const asked = JSON.parse(request);"
    "globalThis.controlSecret = 'control';"
    "return { asked, text: document.getElementById('words').textContent,"
    "  pageSecret: typeof window.pageSecret };";

}  // namespace

class PageControlsPage : public TabTest {
protected:
    const std::string world = PageScripts::world("test.controls");

    void SetUp() override {
        TabTest::SetUp();
        server.page("/controlled", page);
        browser = window();
        tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
        PageControls::enable(*tab, world);
        ASSERT_TRUE(open(*tab, server.url("/controlled")));
    }

    PageControls::Answer pass(const std::string& body, json request = json::object(),
                              std::chrono::milliseconds deadline = 10s, const std::string& in = "") {
        return runTask(PageControls::call(*tab, in.empty() ? world : in, body, std::move(request), deadline));
    }

    std::shared_ptr<Browser> browser;
    std::shared_ptr<Tab> tab;
};

TEST_F(PageControlsPage, RunsInAWorldThePageCannotSeeWithTheWholeRequest) {
    json request = {{"flag", true}, {"map", {{"key", "value"}}}, {"count", 2}};
    PageControls::Answer answer = pass(echoScript, request);
    ASSERT_EQ(answer.kind, Kind::object) << answer.error;
    EXPECT_EQ(answer.object["text"], "Words on the page") << "the script reads the page's document";
    EXPECT_EQ(answer.object["pageSecret"], "undefined") << "the page's globals are not the script's";
    EXPECT_EQ(run(*tab, "window.pageLooked()"), "undefined") << "nor the script's globals the page's";

    // Booleans and maps arrive as they were sent, and every pass has a nonce of its own unless the
    // client gives one.
    json asked = answer.object["asked"];
    EXPECT_EQ(asked["flag"], true);
    EXPECT_EQ(asked["map"], json({{"key", "value"}}));
    EXPECT_EQ(asked["count"], 2);
    ASSERT_TRUE(asked["nonce"].is_string());
    EXPECT_EQ(asked["nonce"].get<std::string>().size(), 36u);
    EXPECT_NE(pass(echoScript, request).object["asked"]["nonce"], asked["nonce"]);
    request["nonce"] = "TIED";
    EXPECT_EQ(pass(echoScript, request).object["asked"]["nonce"], "TIED");
}

TEST_F(PageControlsPage, AnythingButAnObjectIsNoAnswer) {
    struct Case {
        const char* what;
        const char* body;
        Kind kind;
    };
    const Case cases[] = {
        {"a string", "return 'text';", Kind::notObject},
        {"a number", "return 42;", Kind::notObject},
        {"an array", "return [1, 2];", Kind::notObject},
        {"null", "return null;", Kind::notObject},
        {"nothing", "", Kind::notObject},
        {"a resolved promise of an object", "return await Promise.resolve({ ok: true });", Kind::object},
        {"a throw", "throw new Error('Broken on purpose');", Kind::failed},
        {"a rejection", "return Promise.reject(new Error('Rejected on purpose'));", Kind::failed},
    };
    for (const auto& c : cases) {
        PageControls::Answer answer = pass(c.body);
        EXPECT_EQ(answer.kind, c.kind) << c.what;
        if (c.kind == Kind::failed) {
            EXPECT_NE(answer.error.find("on purpose"), std::string::npos) << answer.error;
        }
    }
    EXPECT_EQ(pass("return { failure: 'Not here.' };").failure(), "Not here.");
    EXPECT_EQ(pass("return { failure: 3 };").failure(), std::nullopt);

    // A world the tab was never given runs nothing.
    EXPECT_EQ(pass("return { ran: true };", json::object(), 10s, PageScripts::world("test.other")).kind,
              Kind::notObject);
    // Nor does a tab without a page.
    auto empty = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    PageControls::enable(*empty, world);
    EXPECT_EQ(runTask(PageControls::call(*empty, world, "return {};", json::object(), 10s)).kind, Kind::notObject);
}

TEST_F(PageControlsPage, APageThatKeepsItsThreadBusyIsLateAndTheNextPassRuns) {
    // The page spins well past the deadline; the pass gives up on it without waiting.
    run(*tab, "setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end) {} }, 0); 1");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(pass("return { ran: true };", json::object(), 500ms).kind, Kind::late);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3500ms);
    EXPECT_EQ(pass("return { ran: true };").kind, Kind::object);
}

TEST_F(PageControlsPage, CancellingAPassEndsItAtOnce) {
    Task<PageControls::Answer> waiting =
        PageControls::call(*tab, world, "return new Promise(() => {});", json::object(), 60s);
    brenlo::testing::settle();
    EXPECT_FALSE(waiting.done()) << "the promise never settles";
    waiting.cancel();
    EXPECT_THROW(runTask(waiting, 5000), TaskCancelled);
    EXPECT_EQ(pass("return { ran: true };").kind, Kind::object);
}

}  // namespace brenlo::testing
