// Browser control by the model in a real window: which of the model's tool calls run, which are
// refused, how each is answered, and when control pauses. The call talks on a FakeCallPage (or,
// end to end, on the real engine against the stand-in provider); time is a manual clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/SleepUntil.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/RealtimePeer.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::RealtimePeer;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using json = nlohmann::json;
using Phase = LiveCall::Phase;

namespace {

const json refused = {{"failure", LiveControl::unavailableMessage}};
const json unsupported = {{"failure", LiveControl::unsupportedMessage}};

// A tool call of the model; "browser_none" is no tool, so a call that runs is answered
// "Unsupported browser command." and one that may not run with the refusal.
json toolCall(const std::string& id, const std::string& name = "browser_none") {
    return {{"id", id}, {"name", name}, {"args", "{}"}};
}

// The items one reply hands the page, every call with the same output.
json answered(const std::vector<std::string>& ids, const json& output) {
    json items = json::array();
    for (const auto& id : ids) items.push_back({{"id", id}, {"output", output.dump()}});
    return items;
}

class LiveControlTest : public brenlo::testing::BrowserWindowsTest {
protected:
    void SetUp() override {
        BrowserWindowsTest::SetUp();
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = true;
        prefs.fast = false;
        prefs.priority = false;
        window = openWindow();
        browser = window->browser();
        Clock::use(&clock);
    }
    void TearDown() override {
        // A call hung up on a fake page waits for its "closed"; no call may outlast the test.
        if (browser && browser->live) browser->live->dismiss();
        if (page) page->post("closed", {{"reason", "close_requested"}});
        EXPECT_EQ(LiveCall::active(), nullptr);
        Clock::use(nullptr);
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    LiveCall& call() const { return *browser->live; }
    LiveControl& control() const { return browser->live->control; }

    // A call that talks on a fake page: set up to its offer, then the page says it started.
    std::shared_ptr<FakeCallPage::Script> talking() {
        auto script = std::make_shared<FakeCallPage::Script>();
        script->holdOffer = true;
        call().route({[script] { return std::make_unique<FakeCallPage>(script); }, {}, {}});
        call().start();
        EXPECT_TRUE(runUntil([&] { return static_cast<bool>(script->pendingOffer); }))
            << call().notice.get().value_or("");
        script->post("started", {{"video", false}, {"tier", "default"}});
        EXPECT_EQ(call().phase.get(), Phase::talking) << call().notice.get().value_or("");
        return script;
    }

    // The model starts response `response` for `delegation` and finishes it with `calls`; answers
    // the items the page was handed for it, or none when nothing came.
    std::optional<json> exchange(const std::string& response, const std::string& delegation, json calls) {
        page->post("toolStart", {{"response", response}, {"delegation", delegation}});
        return finish(response, delegation, std::move(calls));
    }
    std::optional<json> finish(const std::string& response, const std::string& delegation, json calls) {
        json fields = {{"response", response}, {"delegation", delegation}, {"calls", std::move(calls)}};
        return answerTo("toolFinish", std::move(fields));
    }
    std::optional<json> answerTo(const std::string& type, json fields) {
        const std::size_t before = page->results.size();
        page->post(type, std::move(fields));
        if (!runUntil([&] { return page->results.size() > before; }, 2000)) return std::nullopt;
        EXPECT_EQ(page->results.size(), before + 1) << "one reply per message";
        return page->results.back();
    }

    ManualClock clock;
    brenlo::testing::TestServer server;
    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
    std::shared_ptr<FakeCallPage::Script> page;
};

TEST_F(LiveControlTest, TheModelsCallsRunOnlyWithinTheLimits) {
    page = talking();
    ASSERT_FALSE(control().paused().get());
    EXPECT_EQ(control().status().get(), LiveControl::readyStatus);
    EXPECT_EQ(control().target.lock(), browser->current().get());

    // Until the caller speaks or types, every call is refused.
    EXPECT_EQ(exchange("r0", "d0", json::array({toolCall("c0")})), answered({"c0"}, refused));
    control().input(0);

    // Two calls in one response: both refused, each with its id and the same output.
    EXPECT_EQ(exchange("r1", "d1", json::array({toolCall("a"), toolCall("b")})), answered({"a", "b"}, refused));
    EXPECT_EQ(exchange("r2", "d1", json::array({toolCall("c")})), answered({"c"}, unsupported)) << "one call runs";
    // A response that was never started has no page bound to it.
    EXPECT_EQ(finish("r3", "d1", json::array({toolCall("d")})), answered({"d"}, refused));
    // The scope belongs to its delegation.
    page->post("toolStart", {{"response", "r4"}, {"delegation", "d1"}});
    EXPECT_EQ(finish("r4", "other", json::array({toolCall("e")})), answered({"e"}, refused));

    // Twenty calls per delegation; a new delegation counts from zero.
    for (int i = 2; i <= LiveControl::stepLimit; ++i)
        ASSERT_EQ(exchange("s" + std::to_string(i), "d1", json::array({toolCall("s")})), answered({"s"}, unsupported))
            << i;
    EXPECT_EQ(exchange("s21", "d1", json::array({toolCall("s21")})), answered({"s21"}, refused));
    EXPECT_EQ(exchange("n1", "d2", json::array({toolCall("n1")})), answered({"n1"}, unsupported));

    // Sixty seconds after the caller's last input the model may no longer act.
    control().input(1000);
    clock.advance(59.9);
    EXPECT_EQ(exchange("t1", "d3", json::array({toolCall("t1")})), answered({"t1"}, unsupported));
    control().input(2000);
    clock.advance(60);
    EXPECT_EQ(exchange("t2", "d3", json::array({toolCall("t2")})), answered({"t2"}, refused));
    control().input(3000);

    // One call at a time.
    control().work = [](ManualClock& c) -> Task<void> { co_await sleepOn(3600, c); }(clock);
    EXPECT_EQ(exchange("w1", "d4", json::array({toolCall("w1")})), answered({"w1"}, refused));
    control().work.cancel();
    settle();
    EXPECT_EQ(exchange("w2", "d4", json::array({toolCall("w2")})), answered({"w2"}, unsupported));

    // What is no complete tool message gets no answer at all.
    const json calls = json::array({toolCall("x")});
    const json unanswered[] = {
        {{"delegation", "d5"}, {"calls", calls}},
        {{"response", "m1"}, {"calls", calls}},
        {{"response", "m1"}, {"delegation", 5}, {"calls", calls}},
        {{"response", "m1"}, {"delegation", "d5"}},
        {{"response", "m1"}, {"delegation", "d5"}, {"calls", json::array()}},
        {{"response", "m1"}, {"delegation", "d5"}, {"calls", json::array({{{"id", 7}}})}},
        {{"response", "m1"}, {"delegation", "d5"}, {"calls", "browser_open"}},
    };
    for (const json& fields : unanswered) {
        page->post("toolStart", {{"response", "m1"}, {"delegation", "d5"}});
        const std::size_t before = page->results.size();
        page->post("toolFinish", fields);
        settle();
        EXPECT_EQ(page->results.size(), before) << fields.dump();
    }
    // Nor does anything once the call stops talking.
    page->post("toolStart", {{"response", "m2"}, {"delegation", "d6"}});
    call().end();
    const std::size_t before = page->results.size();
    page->post("toolFinish", {{"response", "m2"}, {"delegation", "d6"}, {"calls", calls}});
    settle();
    EXPECT_EQ(page->results.size(), before);
}

TEST_F(LiveControlTest, AResponseStartedWhileTheWindowIsNotActiveBindsNoPage) {
    page = talking();
    Gtk::Window* other = openPlainWindow();
    ASSERT_TRUE(runUntil([&] { return !gtk_window_is_active(browser->window()); }));
    EXPECT_TRUE(control().paused().get()) << "the window resigned while the call talks";
    // Armed again while the window stays in the background.
    control().begin();
    control().input(0);
    ASSERT_FALSE(control().paused().get());
    page->post("toolStart", {{"response", "r1"}, {"delegation", "d1"}});
    EXPECT_TRUE(control().scopes.empty());
    makeKey(*window);
    control().begin();
    control().input(10);
    EXPECT_EQ(finish("r1", "d1", json::array({toolCall("a")})), answered({"a"}, refused));
    other->close();
}

TEST_F(LiveControlTest, LeavingTheTabPausesAndNavigatingItKeepsControl) {
    server.page("/a", "<html><head><title>A</title></head><body>A</body></html>");
    page = talking();
    auto first = browser->current().get();
    showPage(first, server.url("/a"));
    EXPECT_FALSE(control().paused().get()) << "a navigation of the tab under control keeps control";
    EXPECT_EQ(control().target.lock(), first);

    const auto before = control().generation();
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    EXPECT_TRUE(control().paused().get());
    EXPECT_EQ(control().status().get(), LiveControl::pausedStatus);
    EXPECT_TRUE(control().target.expired());
    EXPECT_NE(control().generation(), before);
    ASSERT_FALSE(page->observed.empty());
    EXPECT_FALSE(page->observed.back()) << "local listening stops";

    // Resumed on the tab now selected, control follows it.
    control().begin();
    EXPECT_FALSE(control().paused().get());
    EXPECT_EQ(control().status().get(), LiveControl::readyStatus);
    EXPECT_EQ(control().target.lock(), browser->current().get());
    // An agent tab is never controlled: resuming on one pauses at once.
    browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    control().begin();
    EXPECT_TRUE(control().paused().get());
    EXPECT_TRUE(control().target.expired());

    // The end of the call forgets its control.
    call().end();
    EXPECT_FALSE(control().requested.get());
    EXPECT_FALSE(control().paused().get());
    EXPECT_EQ(control().status().get(), "");
    EXPECT_TRUE(control().turns.empty());
    EXPECT_TRUE(control().routes.empty());
}

TEST_F(LiveControlTest, TheBrowsersOwnOutcomeAnswersTheTurnAndALocalCommandWaitsForQuiet) {
    page = talking();
    control().input(0);
    page->post("toolStart", {{"response", "r1"}, {"delegation", "d1"}});
    ASSERT_EQ(control().routes.count("d1"), 1u);
    auto turn = control().routes["d1"];
    EXPECT_EQ(turn, control().turns.back());
    EXPECT_TRUE(turn->delegated);
    const json receipt = {{"handledLocally", true},
                          {"completed", "scroll"},
                          {"message", LiveControl::handledLocallyMessage}};
    turn->receipt = receipt;
    EXPECT_EQ(finish("r1", "d1", json::array({toolCall("a"), toolCall("b")})), answered({"a", "b"}, receipt))
        << "the receipt answers every call of the turn and nothing runs";

    // In Fast mode a parsed command waits for a pause in the caller's words, then asks for quiet.
    call().speed.fast = true;
    control().input(5000);
    control().phrase = "scroll down";
    auto tab = browser->current().get();
    LiveControl::Scope scope{control().generation(), tab->id, tab->documentID, std::nullopt, ""};
    ASSERT_TRUE(control().canRun(control().turns.back(), call()));
    control().schedule(control().turns.back(), scope, call(), call().weakPeer());
    clock.advance(0.084);
    settle();
    EXPECT_TRUE(page->quiets.empty());
    clock.advance(0.002);
    ASSERT_TRUE(runUntil([&] { return !page->quiets.empty(); }, 5000));
    EXPECT_EQ(page->quiets, std::vector<int>{0});
    // The command could not run, and nothing was under way: the model's own delegation goes on.
    ASSERT_TRUE(runUntil([&] { return !control().shortcut.running(); }, 5000));
    EXPECT_FALSE(control().turns.back()->receipt);

    // Muted, the gate stays shut.
    call().muted = true;
    EXPECT_FALSE(control().canRun(control().turns.back(), call()));
}

Task<std::optional<std::string>> answerWith(RealtimePeer& peer, std::string offer) {
    PageReply<std::string> answering([&peer, offer](CallPage::Reply<std::string> done) {
        peer.answer(offer, [done](std::string answer) {
            done(answer.empty() ? std::nullopt : std::optional<std::string>(std::move(answer)));
        });
    });
    co_return co_await answering;
}

TEST_F(LiveControlTest, ARefusalReachesTheProviderAsOneResultEvent) {
    Clock::use(nullptr);
    RealtimePeer peer;
    session.services.openLiveSession = [&peer](LiveKeyRequest request) {
        return answerWith(peer, std::move(request.offer));
    };
    call().route({[] {
                      return std::make_unique<GstCallEngine>(
                          GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=silence", {"127.0.0.1"}});
                  },
                  {},
                  [] { return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=false", nullptr}); }});
    call().start();
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; })) << call().notice.get().value_or("");
    ASSERT_FALSE(control().paused().get());

    // The caller has not spoken since control was armed: the model may not act.
    peer.send(R"({"type":"toolStart","response":"resp_1","delegation":"del_1"})");
    peer.send(R"({"type":"toolFinish","response":"resp_1","delegation":"del_1",)"
              R"("calls":[{"id":"call_1","name":"browser_open","args":"{\"url\":\"example.com\"}"}]})");
    auto results = [&] {
        std::vector<json> found;
        for (const auto& text : peer.received()) {
            json event = json::parse(text, nullptr, false);
            if (event.is_object() && event.value("type", "") == GstCallEngine::resultsEvent) found.push_back(event);
        }
        return found;
    };
    ASSERT_TRUE(runUntil([&] { return !results().empty(); }, 20000));
    settle();
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0]["items"], answered({"call_1"}, refused)) << results()[0].dump();
    EXPECT_EQ(results()[0]["items"][0]["output"],
              R"({"failure":"Control unavailable, paused or busy. Stop and ask the caller."})");
    call().end();
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 20000));
    settle();
    EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
}

}  // namespace
