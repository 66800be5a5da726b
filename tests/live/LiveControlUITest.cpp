// Browser control by the model in a real window: which of the model's tool calls run, which are
// refused, how each is answered, and when control pauses. The call talks on a FakeCallPage (or,
// end to end, on the real engine against the stand-in provider); time is a manual clock.

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/agents/AgentCursor.h"
#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Completion.h"
#include "Brenlo/platform/SleepUntil.h"
#include "tests/live/FakeCallPage.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/TestCertificates.h"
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
    // The output is compared as text, so the expectation rests on `dump` writing the same compact
    // form with sorted keys that the controller sends.
    for (const auto& id : ids) items.push_back({{"id", id}, {"output", output.dump()}});
    return items;
}

// Fixture for a call in a real window with browser control switched on. The preferences are set
// before the window opens, so the call finds them in place. Tests on a fake page keep its script
// in `page`: `post` speaks for the page, and `results`, `observed` and `quiets` record what the
// controller sent to it. Tests on the real engine leave `page` null.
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
    // The order matters: the call is dismissed and told that its page closed while the manual
    // clock is still in use, then no active call may be left, and only then do the clock, the
    // browser and the windows go.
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
        return brenlo::testing::talkOnFakePage(call());
    }

    // The model starts response `response` for `delegation` and finishes it with `calls`; answers
    // the items the page was handed for it, or none when nothing came.
    std::optional<json> exchange(const std::string& response, const std::string& delegation, json calls) {
        page->post("toolStart", {{"response", response}, {"delegation", delegation}});
        return finish(response, delegation, std::move(calls));
    }
    // Called without a `toolStart` before it, this sends a response that no page was ever bound
    // to, which some tests do on purpose.
    std::optional<json> finish(const std::string& response, const std::string& delegation, json calls) {
        json fields = {{"response", response}, {"delegation", delegation}, {"calls", std::move(calls)}};
        return answerTo("toolFinish", std::move(fields));
    }
    std::optional<json> answerTo(const std::string& type, json fields) {
        // The count is taken before the message goes out, so only a new reply ends the wait.
        // Silence until the time limit gives an empty optional, which compares unequal to any
        // expected list of items.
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

// One call on one fake page meets the gate's conditions in turn. The tool name is unknown on
// purpose: the answer tells whether the gate let the call through, without any web page being
// touched. The steps build on each other, since d1 keeps its count of calls from one to the next.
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
    // r4 was started for d1, so finishing it under another delegation finds no scope that fits.
    EXPECT_EQ(finish("r4", "other", json::array({toolCall("e")})), answered({"e"}, refused));

    // Twenty calls per delegation; a new delegation counts from zero.
    for (int i = 2; i <= LiveControl::stepLimit; ++i)
        ASSERT_EQ(exchange("s" + std::to_string(i), "d1", json::array({toolCall("s")})), answered({"s"}, unsupported))
            << i;
    // r2 and s2 to s20 make twenty calls that ran for d1, so this is the twenty-first. The refused
    // r1 and r3 took nothing from the twenty, or the loop above would have failed before its end.
    EXPECT_EQ(exchange("s21", "d1", json::array({toolCall("s21")})), answered({"s21"}, refused));
    EXPECT_EQ(exchange("n1", "d2", json::array({toolCall("n1")})), answered({"n1"}, unsupported));

    // Sixty seconds after the caller's last input the model may no longer act.
    control().input(1000);
    // The minute counts from the moment `input` is called on the manual clock, not from the number
    // passed to it. At 59.9 s the call still runs; at exactly 60 s it is refused.
    clock.advance(59.9);
    EXPECT_EQ(exchange("t1", "d3", json::array({toolCall("t1")})), answered({"t1"}, unsupported));
    control().input(2000);
    clock.advance(60);
    EXPECT_EQ(exchange("t2", "d3", json::array({toolCall("t2")})), answered({"t2"}, refused));
    control().input(3000);

    // One call at a time.
    control().work = [](ManualClock& c) -> Task<void> { co_await sleepOn(3600, c); }(clock);
    // The sleeping task fills `work`, the slot a running tool call takes, so w1 is refused as
    // busy. Once the task is cancelled, w2 finds the slot free under the same delegation.
    EXPECT_EQ(exchange("w1", "d4", json::array({toolCall("w1")})), answered({"w1"}, refused));
    control().work.cancel();
    settle();
    EXPECT_EQ(exchange("w2", "d4", json::array({toolCall("w2")})), answered({"w2"}, unsupported));

    // What is no complete tool message gets no answer at all.
    const json calls = json::array({toolCall("x")});
    // In turn: no response, no delegation, a delegation that is a number, no calls, an empty list,
    // a call whose id is a number, and calls that are a string.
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
        // The response is started afresh for each message, so the silence comes from the malformed
        // finish and not from a missing start.
        page->post("toolStart", {{"response", "m1"}, {"delegation", "d5"}});
        const std::size_t before = page->results.size();
        page->post("toolFinish", fields);
        // Silence is the expected outcome and cannot be waited for, so the loop is given its turns
        // and the count is compared afterwards.
        settle();
        EXPECT_EQ(page->results.size(), before) << fields.dump();
    }
    // Nor does anything once the call stops talking.
    page->post("toolStart", {{"response", "m2"}, {"delegation", "d6"}});
    // m2 was started while the call still talked and its finish is complete, so only the end of
    // the call explains why no answer comes.
    call().end();
    const std::size_t before = page->results.size();
    page->post("toolFinish", {{"response", "m2"}, {"delegation", "d6"}, {"calls", calls}});
    settle();
    EXPECT_EQ(page->results.size(), before);
}

// The page is bound at `toolStart`, not at `toolFinish`. The response here starts while another
// window has the focus, so it gets no scope, and bringing the window back before the finish does
// not give it one.
TEST_F(LiveControlTest, AResponseStartedWhileTheWindowIsNotActiveBindsNoPage) {
    page = talking();
    Gtk::Window* other = openPlainWindow();
    // The window model hears of the focus a turn after it moved.
    EXPECT_TRUE(runUntil([&] { return control().paused().get(); })) << "the window resigned while the call talks";
    // Armed again while the window stays in the background.
    control().begin();
    control().input(0);
    ASSERT_FALSE(control().paused().get());
    page->post("toolStart", {{"response", "r1"}, {"delegation", "d1"}});
    EXPECT_TRUE(control().scopes.empty());
    // From here the window is active, control is armed and the caller has just typed. What is left
    // to refuse the call is the missing scope of r1.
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

    // A scope carries the generation it was taken in, so a new number at the pause tells scopes
    // from before it apart from later ones.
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
    // `begin` does not arm control on every tab: with an agent tab selected it ends up paused and
    // without a target, although the call goes on talking.
    control().begin();
    EXPECT_TRUE(control().paused().get());
    EXPECT_TRUE(control().target.expired());

    // The end of the call forgets its control.
    call().end();
    // After the end, control is neither requested nor paused, and turns and routes are empty, so a
    // delegation of this call cannot reach into the next one.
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
    // The route and `turns.back()` share one turn object, so the receipt written into it below is
    // what the reply to d1 finds.
    auto turn = control().routes["d1"];
    EXPECT_EQ(turn, control().turns.back());
    EXPECT_TRUE(turn->delegated);
    const json receipt = {{"handledLocally", true},
                          {"completed", "scroll"},
                          {"message", LiveControl::handledLocallyMessage}};
    // The receipt is set by hand in place of a finished local command. Two calls in one response
    // would otherwise be refused; here both get the receipt, so it takes precedence over that
    // rule.
    turn->receipt = receipt;
    EXPECT_EQ(finish("r1", "d1", json::array({toolCall("a"), toolCall("b")})), answered({"a", "b"}, receipt))
        << "the receipt answers every call of the turn and nothing runs";

    // In Fast mode a parsed command waits for a pause in the caller's words, then asks for quiet.
    call().speed.fast = true;
    // A fresh turn carries no receipt, which a local command needs in order to run. Typing
    // supplies no words, so the phrase is set directly on the next line.
    control().input(5000);
    control().phrase = "scroll down";
    auto tab = browser->current().get();
    // The scope records the state a command was planned in: generation, tab, document, address and
    // delegation. The last two are left empty here, since the tab has loaded nothing and no
    // response of the model is involved.
    LiveControl::Scope scope{control().generation(), tab->id, tab->documentID, std::nullopt, ""};
    ASSERT_TRUE(control().canRun(control().turns.back(), call()));
    control().schedule(control().turns.back(), scope, call(), call().weakPeer());
    // 84 ms after the command was scheduled no quiet has been asked for; 2 ms later, at 86 ms, it
    // has. The pause that is waited for lies between the two.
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

// Turns the peer's callback into an answer that `openLiveSession` can await. `offer` is taken by
// value so that it lives in the coroutine's frame; the lambda may refer to it because that frame
// stays suspended until the answer is there. The peer is held by reference and has to outlive the
// task.
Task<std::optional<std::string>> answerWith(RealtimePeer& peer, std::string offer) {
    co_return co_await untilCompleted<std::optional<std::string>>(
        [&peer, &offer](Completion<std::optional<std::string>>& answered) {
            // `done` is moved into the callback's own capture, since the callback may run after
            // this lambda has returned. An empty answer is passed on as an empty optional, not as
            // an empty string.
            peer.answer(offer, [done = answered.completer()](std::string answer) {
                done(answer.empty() ? std::nullopt : std::optional<std::string>(std::move(answer)));
            });
        });
}

TEST_F(LiveControlTest, ARefusalReachesTheProviderAsOneResultEvent) {
    // The real engine runs on real time, so the manual clock is taken out of use before the call
    // starts.
    Clock::use(nullptr);
    RealtimePeer peer;
    session.services.openLiveSession = [&peer](LiveKeyRequest request) {
        return answerWith(peer, std::move(request.offer));
    };
    // The route swaps in parts that need no sound hardware or outside network: a silent test
    // source, the loopback address for the connection, and a sink that throws away what it is
    // given.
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
    // Only objects of the results type are kept from what the peer received. Parsing with
    // exceptions off gives a discarded value for text that is no JSON, and `is_object` has to come
    // first because `value` throws on anything but an object.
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
    // Hanging up takes time on the real engine. The call has to reach idle, and the engine is
    // given up to five seconds to settle, before `peer` goes out of scope at the end of the test.
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 20000));
    settle();
    EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
}

}  // namespace

namespace {

// The sentence `task` fails with, or "ran" when it did not fail.
std::string failureOf(const Task<json>& task) {
    // Only a BrenloError becomes a sentence to compare; other exceptions pass through and fail the
    // test. "ran" keeps a task that succeeded apart from the failures a test expects.
    try {
        brenlo::testing::runTask(task, 30000);
    } catch (const BrenloError& error) {
        return error.message;
    }
    return "ran";
}

// Runs tools through `perform` without the page's messages, so tests see a result or a failure
// directly instead of the items sent to the model. Real time is used because web views work here.
// SetUp leaves the call talking and the caller with one typed turn.
class LiveToolsTest : public LiveControlTest {
protected:
    void SetUp() override {
        LiveControlTest::SetUp();
        Clock::use(nullptr);
        // The call's panel is toggled only when it is hidden, since a toggle would hide it if it
        // were showing.
        if (!browser->showLive.get()) browser->toggleLive();
        page = talking();
        control().input(0);
    }
    // A snapshot of the tab as it is now, like the one a response gets at its start. It has to be
    // taken right before the tool runs, because a call whose tab or address has changed since then
    // fails. A tab without a web view gives an empty address.
    LiveControl::Scope scope() const {
        auto tab = browser->current().get();
        WebKitWebView* view = tab->web.get().get();
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return {control().generation(), tab->id, tab->documentID,
                uri ? std::optional<std::string>(uri) : std::nullopt, "d"};
    }
    // The null turn marks a call of the model. A voice command passes its turn instead, as
    // `spoken` does further down.
    Task<json> perform(const std::string& name, const json& arguments) {
        return control().perform({{"id", "c"}, {"name", name}, {"args", arguments.dump()}}, scope(), nullptr);
    }
};

TEST_F(LiveToolsTest, CallsOutsideTheToolTableAreUnsupported) {
    // In turn: a name outside the table, a missing argument, one argument too many, an address of
    // 2,049 characters, a NUL inside the address, a character that reverses the reading direction,
    // and a number where text belongs. The NUL case gives the length 12 because the string would
    // otherwise end at the NUL.
    const std::pair<std::string, json> cases[] = {
        {"browser_none", {{"url", "example.com"}}},
        {"browser_controls", json::object()},
        {"browser_controls", {{"filter", ""}, {"extra", ""}}},
        {"browser_open", {{"url", std::string(2049, 'a')}}},
        {"browser_open", {{"url", std::string("exa\0mple.com", 12)}}},
        {"browser_open", {{"url", "example.com/\u202Efdp"}}},
        {"browser_open", {{"url", 5}}},
    };
    for (const auto& [name, arguments] : cases)
        EXPECT_EQ(failureOf(perform(name, arguments)), LiveControl::unsupportedMessage) << name << arguments.dump();
    auto malformed = control().perform({{"name", "browser_open"}, {"args", "{"}}, scope(), nullptr);
    EXPECT_EQ(failureOf(malformed), LiveControl::unsupportedMessage);
}

TEST_F(LiveToolsTest, OpenAndSearchGoOnlyToHTTPSWebsites) {
    using Args = std::map<std::string, std::string>;
    // An address without a scheme gets https put in front; one that already has it comes back
    // unchanged.
    EXPECT_EQ(LiveControl::destination("open", Args{{"url", "example.com/a?b=c"}}, *browser), "https://example.com/a?b=c");
    EXPECT_EQ(LiveControl::destination("open", Args{{"url", "https://www.example.org"}}, *browser),
              "https://www.example.org");
    // Refused are http and ftp, the local host name, a space or a backslash in the address, the
    // empty address, and one with a user name before the host.
    for (const char* refused : {"http://example.com", "https://localhost/", "example.com/a b", "example.com\\a", "",
                                "ftp://example.com", "https://user@example.com"})
        EXPECT_THROW(LiveControl::destination("open", Args{{"url", refused}}, *browser), BrenloError) << refused;
    // Characters with a meaning in a query are escaped: + becomes %2B, a space %20, & %26 and =
    // %3D. The whole text therefore stays one value of q instead of splitting into several.
    EXPECT_EQ(LiveControl::destination("search", Args{{"query", "c++ a&b=c"}}, *browser),
              "https://duckduckgo.com/?q=c%2B%2B%20a%26b%3Dc");
    EXPECT_THROW(LiveControl::destination("search", Args{{"query", ""}}, *browser), BrenloError);
    EXPECT_THROW(LiveControl::destination("search", Args{{"query", std::string(401, 'q')}}, *browser), BrenloError);
}

TEST_F(LiveToolsTest, OpenLoadsTheStartTabThatNeverLoadedThenAFreshTabAndKeepsControl) {
    auto start = browser->current().get();
    // Without a web view the tab has never loaded anything. This is the case in which `open` uses
    // the selected tab instead of adding one.
    ASSERT_FALSE(start->web.get());
    const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/a";
    // The test server speaks plain HTTP, so nothing it serves over HTTPS settles.
    EXPECT_EQ(failureOf(perform("browser_open", {{"url", address}})), LiveControl::unverifiedMessage);
    // Although the load failed, the tab keeps the https address it was sent to and remains the
    // target.
    EXPECT_EQ(browser->current().get(), start);
    EXPECT_EQ(control().target.lock(), start);
    EXPECT_EQ(start->url.get(), "https://" + address);
    EXPECT_EQ(browser->tabs->size(), 1u);

    // There is no internet here either: only where the search goes counts.
    failureOf(perform("browser_search", {{"query", "lofi"}}));
    // The start tab has been used by now, so the search opens a second one. A newly selected tab
    // would otherwise pause control; one that the tool opens itself becomes the new target.
    ASSERT_EQ(browser->tabs->size(), 2u);
    auto fresh = browser->current().get();
    EXPECT_NE(fresh, start);
    EXPECT_FALSE(control().paused().get()) << "the new tab is selected under control";
    EXPECT_EQ(control().target.lock(), fresh);
    EXPECT_EQ(fresh->url.get(), "https://duckduckgo.com/?q=lofi");
    EXPECT_EQ(failureOf(perform("browser_history", {{"direction", "back"}})), LiveControl::notLoadedMessage);
}

}  // namespace

namespace {

// The page mixes controls a listing offers with two it must leave out, the password field and the
// one-time-code field. The block of 4,000 pixels makes the page tall enough to scroll, and
// `pageSecret` is a mark in the world of the page's own scripts.
const char* controlsPage = R"(<!DOCTYPE html><html><head><title>Controls</title></head><body>
<form action="/signed"><label>Search <input type="search" name="q"></label>
<label>Password <input type="password" name="p"></label>
<input name="code" autocomplete="one-time-code" aria-label="Code">
<button type="submit">Sign in</button></form>
<a href="/other">Other page</a><div style="height: 4000px"></div><p id="end">End</p>
<script>window.pageSecret = 1;</script></body></html>)";

// The page-control script on real HTTPS pages of the test server.
class LivePageToolsTest : public LiveToolsTest {
protected:
    GObjectPtr<GTlsCertificate> certificate = brenlo::testing::TestCertificates::shared().server();
    brenlo::testing::TestServer secure{certificate.get()};

    // The call already talks when the page is shown; loading it in the target tab keeps control,
    // as the last check confirms. The exception for the certificate has to be in place before the
    // load, because the test authority is not one the web view knows.
    void SetUp() override {
        LiveToolsTest::SetUp();
        // The test authority's certificate, for 127.0.0.1 on the personal tabs' session only.
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/controls", controlsPage);
        showPage(browser->current().get(), secure.url("/controls"));
        ASSERT_FALSE(control().paused().get());
    }
    // Takes a tab where the base function takes its web view. This name hides the base one, which
    // is why the call below spells out the class.
    static std::string evaluate(const Tab& tab, const std::string& script) {
        return brenlo::testing::GtkTest::evaluate(tab.web.get().get(), script);
    }
};

TEST_F(LivePageToolsTest, ScrollAndControlsRunInTheControlsWorld) {
    auto tab = browser->current().get();
    json controls = brenlo::testing::runTask(perform("browser_controls", {{"filter", ""}}));
    EXPECT_EQ(controls["site"], "127.0.0.1");
    EXPECT_EQ(control().status().get(), "Checked controls on 127.0.0.1");
    std::vector<std::string> labels;
    for (const json& entry : controls["controls"]) labels.push_back(entry.value("label", ""));
    EXPECT_EQ(labels, (std::vector<std::string>{"Search", "Sign in", "Other page"}))
        << "no password or one-time-code field is offered: " << controls.dump();
    json filtered = brenlo::testing::runTask(perform("browser_controls", {{"filter", "sign"}}));
    ASSERT_EQ(filtered["controls"].size(), 1u);
    EXPECT_EQ(filtered["controls"][0]["ref"], controls["controls"][1]["ref"]) << "a control keeps its ref";

    // The scroll is checked twice: by what the tool reports and, below, by the position the page
    // itself gives.
    json scrolled = brenlo::testing::runTask(perform("browser_scroll", {{"direction", "bottom"}}));
    EXPECT_EQ(scrolled["ok"], true);
    EXPECT_EQ(scrolled["atBottom"], true);
    EXPECT_EQ(control().status().get(), "Scrolled bottom");
    EXPECT_NE(evaluate(*tab, "String(window.scrollY)"), "0");
    EXPECT_EQ(failureOf(perform("browser_scroll", {{"direction", "left"}})), LiveControl::scrollDirectionMessage);

    // The page's own scripts see nothing of the control script, nor it of theirs.
    EXPECT_EQ(evaluate(*tab, "typeof globalThis.__liveControls"), "undefined");
    EXPECT_EQ(evaluate(*tab, "String(window.pageSecret)"), "1");
}

TEST_F(LivePageToolsTest, APageThatNeverAnswersFailsTheCallAtItsDeadlineAndTheNextCallRuns) {
    auto tab = browser->current().get();
    // The deadline is static and shared with the tests that follow, so it is saved here and put
    // back before the next call. 1.5 s is well below the 4 s for which the page is kept busy.
    const auto saved = LiveControl::passDeadline;
    LiveControl::passDeadline = std::chrono::milliseconds(1500);
    // The page's main thread stays busy a while once its timer fires.
    evaluate(*tab, "setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end) {} }, 0); 1");
    // The busy loop starts from a timer, so the script that set it could return first. The listing
    // then meets a blocked page and fails at the deadline instead of waiting out the 4 s.
    EXPECT_EQ(failureOf(perform("browser_controls", {{"filter", ""}})), LiveControl::noResponseMessage);
    LiveControl::passDeadline = saved;
    // The page can answer this only when its main thread is free again, which marks the end of the
    // busy loop for the call below.
    ASSERT_TRUE(runUntil([&] { return evaluate(*tab, "'turn'") == "turn"; }, 20000));
    json controls = brenlo::testing::runTask(perform("browser_controls", {{"filter", "other"}}));
    EXPECT_EQ(controls["controls"].size(), 1u);
}

}  // namespace

namespace {

const json openDeclined = {{"failure", LiveControl::openDeclinedMessage}};

// Replies to the model as the controller makes them, on the call's own page.
TEST_F(LiveControlTest, ResultsThePageRefusesPauseControlAndWhatJSONCannotCarryIsNotSent) {
    page = talking();
    const std::vector<std::map<std::string, std::string>> one = {{{"id", "a"}, {"name", "browser_scroll"}}};
    // Calls `reply` directly with a made-up result, so the step after a tool can be checked
    // without running one. `weakPeer` names the page that the results belong to.
    auto replying = [&](const json& result) { return control().reply(one, result, call().weakPeer()); };

    // A value JSON cannot express: nothing goes out, and control stays armed.
    const json inexpressible[] = {{{"x", std::numeric_limits<double>::quiet_NaN()}},
                                  {{"x", std::string("caf\xc3")}}};
    for (const json& result : inexpressible) {
        brenlo::testing::runTask(replying(result));
        EXPECT_TRUE(page->results.empty());
        EXPECT_FALSE(control().paused().get());
    }

    brenlo::testing::runTask(replying({{"ok", true}}));
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0], answered({"a"}, {{"ok", true}}));
    EXPECT_FALSE(control().paused().get()) << "the page took the results";
    EXPECT_EQ(control().status().get(), LiveControl::readyStatus);

    // A page that refuses them, or gives no answer, leaves the model waiting: control pauses.
    for (std::optional<bool> refusal : {std::optional<bool>(false), std::optional<bool>()}) {
        // Arms control again, since the first round leaves it paused and the second would
        // otherwise prove nothing.
        control().begin();
        page->resultsAnswer = refusal;
        brenlo::testing::runTask(replying({{"ok", true}}));
        EXPECT_TRUE(control().paused().get()) << refusal.has_value();
        EXPECT_EQ(control().status().get(), LiveControl::pausedStatus);
    }
}

TEST_F(LiveControlTest, ARefusalThatArrivesForAFinishedCallLeavesTheNextCallArmed) {
    auto first = talking();
    page = first;
    // The first page keeps its answer back, so `reply` is still waiting when its call ends and the
    // next one begins.
    first->holdResults = true;
    const std::vector<std::map<std::string, std::string>> one = {{{"id", "a"}}};
    Task<void> replying = control().reply(one, {{"ok", true}}, call().weakPeer());
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(first->pendingResults); }));

    call().end();
    // A call that was hung up goes idle once its page reports that it closed; the second call is
    // started after that.
    first->post("closed", {{"reason", "close_requested"}});
    ASSERT_EQ(call().phase.get(), Phase::idle);
    page = talking();
    control().input(0);
    ASSERT_FALSE(control().paused().get());

    // The refusal now reaches a `reply` whose page belongs to the finished call. It has to end
    // without a pause, because control meanwhile serves the second page.
    first->answerResults(false);
    ASSERT_TRUE(runUntil([&] { return replying.done(); }));
    settle();
    EXPECT_FALSE(control().paused().get());
    EXPECT_EQ(control().status().get(), LiveControl::readyStatus);
}

// Opening an address that changes an account, on real HTTPS pages of the test server.
class LiveOpenReviewTest : public LivePageToolsTest {
protected:
    // The word logout in the path is what makes an open of this page ask for review.
    void SetUp() override {
        LivePageToolsTest::SetUp();
        secure.page("/account/logout", "<html><head><title>Signed out</title></head><body>Bye</body></html>");
    }
    // The scheme is left out, as a model may do; the review and the tab show the address with
    // https added.
    std::string logout() const { return "127.0.0.1:" + std::to_string(secure.port()) + "/account/logout"; }
    // The model's open of the sign-out page, started as the call's page hands it over.
    void openLogout(const std::string& id, const std::string& response) {
        page->post("toolStart", {{"response", response}, {"delegation", "d-" + response}});
        json calls = json::array({{{"id", id}, {"name", "browser_open"}, {"args", json{{"url", logout()}}.dump()}}});
        page->post("toolFinish", {{"response", response}, {"delegation", "d-" + response}, {"calls", calls}});
    }
    bool shown() const { return control().review.get().has_value(); }
};

TEST_F(LiveOpenReviewTest, TheAddressOpensOnlyOnceTheCallerApproves) {
    const std::size_t tabs = browser->tabs->size();
    auto opening = perform("browser_open", {{"url", logout()}});
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    const LiveControl::Review asked = *control().review.get();
    EXPECT_EQ(asked.site, "127.0.0.1");
    EXPECT_EQ(asked.action, "Open this address?");
    EXPECT_EQ(asked.detail, secure.url("/account/logout"));
    EXPECT_EQ(browser->tabs->size(), tabs) << "nothing opens while the caller decides";
    EXPECT_EQ(secure.hits("/account/logout"), 0);

    control().resolve(true, asked.id);
    EXPECT_EQ(brenlo::testing::runTask(opening), json({{"ok", true}, {"site", "127.0.0.1"}}));
    // The selected tab already holds a page, so the approved address opens in an additional tab.
    EXPECT_EQ(browser->tabs->size(), tabs + 1);
    EXPECT_EQ(browser->current().get()->url.get(), secure.url("/account/logout"));
    EXPECT_EQ(control().status().get(), "Opened 127.0.0.1");
    EXPECT_EQ(secure.hits("/account/logout"), 1);

    // Denied, it fails with its own sentence and opens nothing.
    auto declined = perform("browser_open", {{"url", logout()}});
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    control().resolve(false, control().review.get()->id);
    EXPECT_EQ(failureOf(declined), LiveControl::openDeclinedMessage);
    EXPECT_EQ(browser->tabs->size(), tabs + 1);
    EXPECT_EQ(secure.hits("/account/logout"), 1);

    // Approved after the page moved to another address within its document (no navigation
    // declines the review): the page is checked again, and nothing opens.
    auto moved = perform("browser_open", {{"url", logout()}});
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    auto shownTab = browser->current().get();
    // `pushState` changes the address without loading a document, so the review stays up. The
    // tool's scope still holds the old address, and comparing the two after the approval stops the
    // open.
    evaluate(*shownTab, "history.pushState({}, '', '/account/elsewhere'); 1");
    ASSERT_TRUE(runUntil([&] { return shownTab->url.get() == secure.url("/account/elsewhere"); }));
    ASSERT_TRUE(shown());
    control().resolve(true, control().review.get()->id);
    EXPECT_EQ(failureOf(moved), LiveControl::tabChangedMessage);
    EXPECT_EQ(browser->tabs->size(), tabs + 1);
    EXPECT_EQ(secure.hits("/account/logout"), 1);

    // Leaving the tab while the caller decides declines the review on the way; the model hears
    // that the tab changed, and an approval then opens nothing.
    auto left = perform("browser_open", {{"url", logout()}});
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    // Saved now, because the review is gone as soon as the tab changes.
    const std::string leftId = control().review.get()->id;
    browser->setCurrent(browser->tabs.get().front());
    // This approval comes too late: switching tabs has already declined the review, and its id
    // matches nothing that is shown.
    control().resolve(true, leftId);
    EXPECT_EQ(failureOf(left), LiveControl::tabChangedMessage);
    EXPECT_EQ(secure.hits("/account/logout"), 1);
    browser->setCurrent(shownTab);
    control().begin();

    // An address that changes nothing opens without asking.
    secure.page("/profile", "<html><body>Profile</body></html>");
    auto plain = perform("browser_open", {{"url", "127.0.0.1:" + std::to_string(secure.port()) + "/profile"}});
    EXPECT_FALSE(shown());
    EXPECT_EQ(brenlo::testing::runTask(plain), json({{"ok", true}, {"site", "127.0.0.1"}}));
}

TEST_F(LiveOpenReviewTest, PausingOrEndingTheCallDeclinesTheReviewAndTheModelHearsIt) {
    const std::size_t tabs = browser->tabs->size();
    // Sent as page messages rather than through `perform`, so that the task sits in `work` and its
    // outcome goes back to the page as a result.
    openLogout("o1", "r1");
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    const std::string first = control().review.get()->id;
    control().pause();
    EXPECT_FALSE(shown());
    // The waiting call is answered even though control is paused, so the model is not left without
    // a result.
    ASSERT_TRUE(runUntil([&] { return !page->results.empty(); }));
    EXPECT_EQ(page->results.back(), answered({"o1"}, openDeclined));
    EXPECT_EQ(control().status().get(), LiveControl::pausedStatus) << "a decline while paused keeps the pause";
    control().resolve(true, first);
    settle();
    EXPECT_EQ(browser->tabs->size(), tabs);

    control().begin();
    control().input(0);
    openLogout("o2", "r2");
    ASSERT_TRUE(runUntil([&] { return shown(); }));
    const std::string second = control().review.get()->id;
    const std::size_t before = page->results.size();
    // The end declines the review and finishes the waiting task before it returns; the two checks
    // below look without running the loop.
    call().end();
    EXPECT_FALSE(shown());
    EXPECT_FALSE(control().work.running()) << "nothing is left waiting on the review";
    // An answer would resume a waiter within the call: nothing of it may open the page now.
    control().resolve(true, second);
    EXPECT_EQ(browser->tabs->size(), tabs);
    EXPECT_EQ(secure.hits("/account/logout"), 0);
    // At most one more result is allowed: the decline may still reach the page as the call ends,
    // but nothing beyond it.
    EXPECT_LE(page->results.size(), before + 1);
}

// End to end: the stand-in provider hands the model's open over the data channel of a real
// engine, and the results come back to it the same way.
class LiveOpenReviewEndToEndTest : public LiveControlTest {
protected:
    GObjectPtr<GTlsCertificate> certificate = brenlo::testing::TestCertificates::shared().server();
    brenlo::testing::TestServer secure{certificate.get()};
    // Kept in the fixture, not in the test, so that the peer is still there while TearDown waits
    // for the call to hang up.
    RealtimePeer peer;

    // Only the key request and the route are put in place here. The call is not started, so a test
    // can load pages first and call `start` when it is ready.
    void SetUp() override {
        LiveControlTest::SetUp();
        Clock::use(nullptr);
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/account/logout", "<html><head><title>Signed out</title></head><body>Bye</body></html>");
        if (!browser->showLive.get()) browser->toggleLive();
        session.services.openLiveSession = [this](LiveKeyRequest request) {
            return answerWith(peer, std::move(request.offer));
        };
        call().route({[] {
                          return std::make_unique<GstCallEngine>(
                              GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=silence", {"127.0.0.1"}});
                      },
                      {},
                      [] {
                          return std::make_unique<LiveSpeaker>(LiveSpeaker::TestSink{"fakesink sync=false", nullptr});
                      }});
    }
    // The tests leave the call talking, so it is hung up here. It has to be idle and the engine
    // settled before the base class checks that no call is active and takes the browser down.
    void TearDown() override {
        if (call().phase.get() != Phase::idle) {
            call().end();
            EXPECT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }, 20000));
        }
        settle();
        EXPECT_TRUE(GstCallEngine::settle(std::chrono::seconds(5)));
        LiveControlTest::TearDown();
    }
    // The stand-in's model opens the sign-out page in call `id` of its response `response`.
    void openLogout(const std::string& id, const std::string& response) {
        const std::string url = "127.0.0.1:" + std::to_string(secure.port()) + "/account/logout";
        peer.send(json{{"type", "toolStart"}, {"response", response}, {"delegation", "del_" + response}}.dump());
        json calls = json::array({{{"id", id}, {"name", "browser_open"}, {"args", json{{"url", url}}.dump()}}});
        peer.send(json{{"type", "toolFinish"}, {"response", response}, {"delegation", "del_" + response}, {"calls", calls}}
                      .dump());
    }
    // Every results event the stand-in received, in order.
    std::vector<json> results() const {
        // Built anew on each use from the full log of received texts, so `results()[1]` is the
        // second result since the call began and not the second since the last look.
        std::vector<json> found;
        for (const auto& text : peer.received()) {
            json event = json::parse(text, nullptr, false);
            if (event.is_object() && event.value("type", "") == GstCallEngine::resultsEvent) found.push_back(event);
        }
        return found;
    }
};

TEST_F(LiveOpenReviewEndToEndTest, TheProviderHearsOnceForAnApprovedAndADeclinedOpen) {
    call().start();
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; })) << call().notice.get().value_or("");
    control().input(0);
    auto start = browser->current().get();

    openLogout("call_1", "resp_1");
    ASSERT_TRUE(runUntil([&] { return control().review.get().has_value(); }, 20000));
    EXPECT_EQ(control().review.get()->detail, secure.url("/account/logout"));
    EXPECT_TRUE(results().empty()) << "the model waits for the caller";
    control().resolve(true, control().review.get()->id);
    ASSERT_TRUE(runUntil([&] { return results().size() == 1; }, 20000));
    EXPECT_EQ(results()[0]["items"], answered({"call_1"}, {{"ok", true}, {"site", "127.0.0.1"}}));
    // The exact text is checked as well, since this is what the provider receives: compact JSON
    // with sorted keys.
    EXPECT_EQ(results()[0]["items"][0]["output"], R"({"ok":true,"site":"127.0.0.1"})");
    EXPECT_EQ(start->url.get(), secure.url("/account/logout")) << "the start tab that never loaded took the page";
    EXPECT_FALSE(start->loading());
    EXPECT_EQ(control().status().get(), "Opened 127.0.0.1");

    control().input(1);
    openLogout("call_2", "resp_2");
    ASSERT_TRUE(runUntil([&] { return control().review.get().has_value(); }, 20000));
    control().resolve(false, control().review.get()->id);
    ASSERT_TRUE(runUntil([&] { return results().size() == 2; }, 20000));
    EXPECT_EQ(results()[1]["items"], answered({"call_2"}, openDeclined));
    EXPECT_EQ(results()[1]["items"][0]["output"], R"({"failure":"Opening the website was declined."})");
    settle();
    EXPECT_EQ(results().size(), 2u) << "one output per call";
    EXPECT_EQ(secure.hits("/account/logout"), 1);
    EXPECT_FALSE(control().paused().get()) << "a decline does not pause control";
    EXPECT_EQ(control().status().get(), LiveControl::openDeclinedMessage);
}

}  // namespace

namespace {

// The controls cover different outcomes. The Search form submits to this site and "Pay now" to
// another host, "Count" stays on the page and counts its clicks, "Delete account" changes the
// title so that a click that ran can be seen, and "Next page" navigates. `window.inputs` counts
// the input events of the search field.
const char* actionsPage = R"(<!DOCTYPE html><html><head><title>Actions</title>
<style>body { margin: 24px; font: 16px sans-serif; } input, select, button { font-size: 18px; margin: 8px; }</style>
</head><body>
<form action="/sent" id="search"><label>Search <input type="search" name="q" id="q" size="30"></label>
<label>Size <select name="size" id="size"><option value="s">Small</option><option value="l">Large</option></select></label>
<button type="submit">Send</button></form>
<form action="https://elsewhere.test/checkout"><button>Pay now</button></form>
<button type="button" id="count" onclick="this.dataset.clicks = Number(this.dataset.clicks || 0) + 1">Count</button>
<button type="button" onclick="document.title = 'gone'">Delete account</button>
<a href="/next">Next page</a>
<script>window.inputs = 0; q.addEventListener("input", () => ++window.inputs);</script>
</body></html>)";

// Acting on the controls of a real HTTPS page.
class LiveActionsTest : public LivePageToolsTest {
protected:
    void SetUp() override {
        LivePageToolsTest::SetUp();
        secure.page("/actions", actionsPage);
        secure.page("/next", "<html><head><title>Next</title></head><body>Next</body></html>");
        secure.page("/sent", "<html><head><title>Sent</title></head><body>Sent</body></html>");
        showPage(browser->current().get(), secure.url("/actions"));
        ASSERT_FALSE(control().paused().get());
        // A loaded machine may take longer than a person's click does to start the navigation.
        LiveControl::navigationGrace = std::chrono::milliseconds(2000);
    }
    void TearDown() override {
        // The grace is a static value that outlives the test, so it is set to 180 ms again for
        // those that follow.
        LiveControl::navigationGrace = std::chrono::milliseconds(180);
        LivePageToolsTest::TearDown();
    }
    // The ref the controls listing gives the control labelled `label`.
    std::string ref(const std::string& label) {
        // Runs a real listing, so the ref is the one a model would get. A missing label is
        // recorded as a failure and gives an empty ref, and the test goes on.
        json listed = brenlo::testing::runTask(perform("browser_controls", {{"filter", ""}}));
        for (const json& entry : listed["controls"])
            if (entry.value("label", "") == label) return entry.value("ref", "");
        ADD_FAILURE() << "no control " << label << " in " << listed.dump();
        return "";
    }
    // Inside this class `page` is this function. It hides the base member of the same name, the
    // fake page's script, which the base TearDown still uses.
    std::string page(const std::string& script) { return evaluate(*browser->current().get(), script); }
    std::string path() { return page("location.pathname"); }
    // The review the running call shows, once it shows one.
    LiveControl::Review shownReview() {
        // A timeout is recorded as a failure and an empty review comes back, so callers do not
        // read from an empty optional.
        EXPECT_TRUE(runUntil([&] { return control().review.get().has_value(); }, 10000));
        return control().review.get().value_or(LiveControl::Review{});
    }
    // A local voice command of a fresh turn of the caller.
    Task<json> spoken(const std::string& name, const json& arguments) {
        // A voice command belongs to Fast mode and to a turn. Each one gets a turn of its own, at
        // 10000, 20000 and so on, so a receipt left on an earlier turn does not count for it.
        // Passing that turn is what sets the call apart from one of the model.
        call().speed.fast = true;
        control().input(++spokenAt * 10000);
        return control().perform({{"name", name}, {"args", arguments.dump()}}, scope(), control().turns.back());
    }
    long long spokenAt = 0;
};

TEST_F(LiveActionsTest, FillSelectAndClickActOnThePageAndAnswerWhatTheyDid) {
    auto tab = browser->current().get();
    json filled = brenlo::testing::runTask(perform("browser_fill", {{"ref", ref("Search")}, {"text", "lofi beats"}}));
    EXPECT_EQ(filled, (json{{"ok", true}, {"filled", "Search"}, {"value", "lofi beats"}}));
    EXPECT_EQ(page("q.value"), "lofi beats");
    // The ten characters of "lofi beats" arrive with a single input event: the text is put in at
    // once, not typed key by key.
    EXPECT_EQ(page("String(window.inputs)"), "1") << "the page hears the input";
    EXPECT_EQ(control().status().get(), "Fill \u201CSearch\u201D");
    auto* pointer = AgentPointer::find(*tab);
    ASSERT_TRUE(pointer && pointer->cursor.get());
    EXPECT_EQ(pointer->cursor.get()->operation, "fill");
    EXPECT_EQ(pointer->cursor.get()->agent, LiveControl::pointerAgent);
    // The pointer's place is a share of the page's width and height, so an x below 0.5 is in the
    // left half and a y below 0.3 near the top.
    const double x = pointer->cursor.get()->x, y = pointer->cursor.get()->y;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, 0.5) << "the field's centre lies left on the page";
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 0.3);

    // The option is matched by its visible text without regard to case: LARGE finds "Large", whose
    // value is l.
    json selected = brenlo::testing::runTask(perform("browser_select", {{"ref", ref("Size")}, {"option", "LARGE"}}));
    EXPECT_EQ(selected, (json{{"ok", true}, {"selected", "Large"}}));
    EXPECT_EQ(page("size.value"), "l");

    // A click that stays on the page answers what the page script did.
    json clicked = brenlo::testing::runTask(perform("browser_click", {{"ref", ref("Count")}}));
    EXPECT_EQ(clicked, (json{{"ok", true}, {"clicked", "Count"}}));
    EXPECT_EQ(page("count.dataset.clicks"), "1");
    EXPECT_EQ(control().status().get(), "Click \u201CCount\u201D");

    // What the page refuses, and what never reaches it.
    const std::string search = ref("Search");
    const std::string size = ref("Size");
    page("q.type = 'password'; 1");
    // c999 has the form of a ref but names no control, so the page is asked and says so. The ref
    // of 33 characters is turned down before the page is asked.
    const struct {
        const char* name;
        json arguments;
        std::string failure;
    } refused[] = {
        {"browser_fill", {{"ref", search}, {"text", "secret"}}, "Passwords and one-time codes are never filled."},
        {"browser_fill", {{"ref", size}, {"text", "x"}}, "Only ordinary text fields can be filled."},
        {"browser_select", {{"ref", size}, {"option", "Medium"}}, "No option of that menu matches."},
        {"browser_click", {{"ref", "c999"}}, "That control is no longer on the page. List the controls again."},
        {"browser_click", {{"ref", std::string(33, 'c')}}, LiveControl::missingReferenceMessage},
    };
    for (const auto& c : refused)
        EXPECT_EQ(failureOf(perform(c.name, c.arguments)), c.failure) << c.name << c.arguments.dump();
    EXPECT_EQ(page("q.value"), "lofi beats") << "nothing was typed into what became a password field";

    // A click on a link that navigates answers where it arrived.
    json arrived = brenlo::testing::runTask(perform("browser_click", {{"ref", ref("Next page")}}));
    // A click that navigates answers with the site it reached instead of the label it clicked,
    // unlike "Count" above.
    EXPECT_EQ(arrived, (json{{"ok", true}, {"site", "127.0.0.1"}}));
    EXPECT_EQ(path(), "/next");
    EXPECT_EQ(control().status().get(), "Opened 127.0.0.1");
}

TEST_F(LiveActionsTest, SensitiveActionsWaitForTheCallersReview) {
    // Fills the field first, so that the form approved at the end carries q=abc in its address.
    brenlo::testing::runTask(perform("browser_fill", {{"ref", ref("Search")}, {"text", "abc"}}));
    // The expected reviews have no id, since ids are made at run time. A click on a submit button
    // is worded as a submission, and a form bound for another host shows both hosts with an arrow
    // between them. "Delete account" submits nothing and is shown as a click with a consequence.
    const struct {
        const char* name;
        const char* label;
        LiveControl::Review review;
    } reviewed[] = {
        {"browser_submit", "Search", {"", "127.0.0.1", "Submit \u201CSearch\u201D", LiveControl::submissionDetail}},
        {"browser_click", "Send", {"", "127.0.0.1", "Submit \u201CSend\u201D", LiveControl::submissionDetail}},
        {"browser_click", "Pay now",
         {"", "127.0.0.1 \u2192 elsewhere.test", "Submit \u201CPay now\u201D", LiveControl::submissionDetail}},
        {"browser_click", "Delete account",
         {"", "127.0.0.1", "Click \u201CDelete account\u201D", LiveControl::consequenceDetail}},
    };
    for (const auto& c : reviewed) {
        SCOPED_TRACE(c.label);
        auto acting = perform(c.name, {{"ref", ref(c.label)}});
        LiveControl::Review shown = shownReview();
        EXPECT_EQ(control().status().get(), LiveControl::reviewStatus);
        EXPECT_FALSE(shown.id.empty());
        // The id is cleared in this copy only, so that the rest compares with the table; the
        // answer below takes the id from the review that is still shown.
        shown.id.clear();
        EXPECT_EQ(shown, c.review);
        control().resolve(false, control().review.get()->id);
        EXPECT_EQ(failureOf(acting), LiveControl::actionDeclinedMessage);
        EXPECT_EQ(path(), "/actions");
        EXPECT_EQ(page("document.title"), "Actions");
    }

    // Approved, the form goes out and the call answers where it arrived.
    auto submitting = perform("browser_submit", {{"ref", ref("Search")}});
    control().resolve(true, shownReview().id);
    EXPECT_EQ(brenlo::testing::runTask(submitting), (json{{"ok", true}, {"site", "127.0.0.1"}}));
    // The size was left alone, so its first option, s, goes out together with the search text.
    EXPECT_EQ(page("location.pathname + location.search"), "/sent?q=abc&size=s");
}

TEST_F(LiveActionsTest, LeavingTheTabDuringAReviewFailsTheCallEvenIfApprovedThen) {
    auto acting = perform("browser_click", {{"ref", ref("Delete account")}});
    const std::string id = shownReview().id;
    // Selecting another tab pauses control and declines the review, so the approval on the next
    // line has nothing left to answer. The call reports the changed tab rather than the decline.
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    control().resolve(true, id);
    EXPECT_EQ(failureOf(acting), LiveControl::tabChangedMessage);
    EXPECT_FALSE(control().review.get());
    EXPECT_EQ(evaluate(*browser->tabs.get().front(), "document.title"), "Actions") << "nothing ran";
}

// Counterpart of the test before it: here the selected tab stays the same, so the failure is that
// of a declined action and not that of a changed tab.
TEST_F(LiveActionsTest, APauseDuringAReviewDeclinesIt) {
    auto acting = perform("browser_click", {{"ref", ref("Delete account")}});
    shownReview();
    control().pause();
    EXPECT_EQ(failureOf(acting), LiveControl::actionDeclinedMessage);
    EXPECT_FALSE(control().review.get());
    EXPECT_EQ(evaluate(*browser->tabs.get().front(), "document.title"), "Actions") << "nothing ran";
}

TEST_F(LiveActionsTest, ASheetOrFullScreenStopsControl) {
    auto tab = browser->current().get();
    // Taken before anything covers the page, so the calls below fail because of the sheet and not
    // for want of a ref.
    const std::string count = ref("Count");
    // Each entry raises its sheet by setting the browser's own state and lowers it with the
    // opposite value, so `presentsSheet` can be checked both ways.
    const struct {
        const char* name;
        std::function<void(bool)> show;
    } sheets[] = {
        {"login sheet", [&](bool on) { browser->passwords->presented = on; }},
        {"update sheet", [&](bool on) { browser->showUpdates = on; }},
        {"passkey sheet", [&](bool on) { browser->showPasskeys = on; }},
        {"alert", [&](bool on) { browser->message = on ? std::optional<std::string>("Alert") : std::nullopt; }},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        sheet.show(true);
        EXPECT_TRUE(browser->presentsSheet());
        EXPECT_EQ(failureOf(perform("browser_click", {{"ref", count}})), LiveControl::tabChangedMessage);
        sheet.show(false);
        EXPECT_FALSE(browser->presentsSheet());
        // Makes the window active again before the next sheet, since control pauses when the
        // window loses the focus, and the check after the loop needs it armed.
        makeKey(*window);
    }
    // No click came through behind a sheet, so the counter was never created and the script falls
    // back to "none".
    EXPECT_EQ(page("count.dataset.clicks || 'none'"), "none");
    ASSERT_FALSE(control().paused().get());
    EXPECT_EQ(brenlo::testing::runTask(perform("browser_click", {{"ref", count}})).value("clicked", ""), "Count");

    // Element full screen, asked for by the page.
    page("document.documentElement.requestFullscreen(); 1");
    ASSERT_TRUE(runUntil([&] { return tab->presentingFullscreen(); }, 10000));
    EXPECT_EQ(failureOf(perform("browser_click", {{"ref", count}})), LiveControl::tabChangedMessage);
    tab->exitFullscreen();
    ASSERT_TRUE(runUntil([&] { return !tab->presentingFullscreen(); }, 10000));
    // Still 1: only the click between the sheets and full screen ran.
    EXPECT_EQ(page("count.dataset.clicks"), "1");
}

TEST_F(LiveActionsTest, AVoiceCommandFindsTheControlByItsNameAndNeverAsksForReview) {
    // Counts the changes of the review, so one that appeared and went again within a command would
    // be noticed too.
    int reviews = 0;
    auto watching = control().review.observe([&] { ++reviews; });
    // Here "ref" holds the spoken name, not a ref from a listing: "search" finds the control
    // labelled "Search".
    json filled = brenlo::testing::runTask(spoken("browser_fill", {{"ref", "search"}, {"text", "jazz"}}));
    EXPECT_EQ(filled.value("value", ""), "jazz");
    EXPECT_EQ(page("q.value"), "jazz");
    // The command leaves a receipt marked pending on its turn. A receipt is what answers the
    // model's calls for that turn, so the same request is not carried out twice.
    EXPECT_EQ(control().turns.back()->receipt.value_or(json()).value("pending", false), true);
    EXPECT_EQ(brenlo::testing::runTask(spoken("browser_select", {{"ref", "size"}, {"option", "large"}})),
              (json{{"ok", true}, {"selected", "Large"}}));
    EXPECT_EQ(brenlo::testing::runTask(spoken("browser_click", {{"ref", "count"}})).value("clicked", ""), "Count");

    // What would need the caller's approval is refused before any review shows.
    EXPECT_EQ(failureOf(spoken("browser_click", {{"ref", "send"}})), LiveControl::reviewRequiredMessage);
    EXPECT_EQ(failureOf(spoken("browser_click", {{"ref", "delete account"}})), LiveControl::reviewRequiredMessage);
    EXPECT_EQ(failureOf(spoken("browser_click", {{"ref", "nothing like it"}})),
              "No control on this page matches that name.");
    EXPECT_EQ(reviews, 0);
    EXPECT_FALSE(control().review.get());
    EXPECT_EQ(path(), "/actions");
    // The observer writes to a local variable, so it is disconnected before the test returns.
    watching.disconnect();
}

TEST_F(LiveActionsTest, AFilledFieldShowsTheTextAndTheAgentPointerOverIt) {
    WebKitWebView* web = browser->current().get()->web.get().get();
    json box = json::parse(page("JSON.stringify(q.getBoundingClientRect())"), nullptr, false);
    ASSERT_TRUE(box.is_object());
    // Dark pixels inside the field's border, as the window shows it: its text.
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
    // Gives the web view's top left corner in window coordinates, to be added to the rectangle
    // that the page reports relative to itself.
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(web), GTK_WIDGET(window->gobj()), &origin, &at));
    // Counts pixels whose lowest colour byte is below 0x80, inside the field but four pixels from
    // its edges so that the border stays out. The loops also stop at the size of the picture, in
    // case the field reaches beyond it.
    auto text = [&] {
        auto picture = render(*window);
        int count = 0;
        for (int y = at.y + box.value("top", 0) + 4; y < at.y + box.value("bottom", 0) - 4 && y < picture.height; ++y)
            for (int x = at.x + box.value("left", 0) + 4; x < at.x + box.value("right", 0) - 4 && x < picture.width;
                 ++x)
                count += (picture.rgb(x, y) & 0xFF) < 0x80;
        return count;
    };
    // Limits are used instead of exact counts, since rendering varies: fewer than 5 dark pixels
    // pass as empty, more than 20 as text.
    EXPECT_LT(text(), 5) << "the field starts empty";
    json filled = brenlo::testing::runTask(perform("browser_fill", {{"ref", ref("Search")}, {"text", "lofi beats"}}));
    ASSERT_EQ(filled.value("value", ""), "lofi beats");
    // The page draws what it is told a frame later.
    EXPECT_TRUE(runUntil([&] { return text() > 20; })) << text();
    // The overlay draws the pointer once it has a size and a frame.
    GtkWidget* cursor = nullptr;
    // The wait ends when the pointer's widget has a tip to draw, not as soon as it is found by
    // name. It is looked up again on each round, because it may not exist at first.
    ASSERT_TRUE(runUntil([&] {
        cursor = brenlo::testing::findNamed(GTK_WIDGET(window->gobj()), AgentCursor::widgetName);
        auto* drawn = cursor ? dynamic_cast<AgentCursor*>(Glib::wrap(cursor)) : nullptr;
        return drawn && drawn->tip().has_value();
    }));
    settle();
    std::string saved = saveScreenshot(*window, {}, "live-fill-pointer");
    EXPECT_FALSE(saved.empty());
}

// End to end: the stand-in provider's model lists the page's controls and fills a field.
class LiveActionsEndToEndTest : public LiveOpenReviewEndToEndTest {
protected:
    // The model's call `name` with `arguments` in response `response`; the output it receives.
    json modelCall(const std::string& response, const std::string& name, const json& arguments) {
        // The response's name also serves as the call's id. The count taken before sending tells
        // the new result from earlier ones; if none comes in time, the answer is a null value.
        const std::size_t before = results().size();
        peer.send(json{{"type", "toolStart"}, {"response", response}, {"delegation", "del_" + response}}.dump());
        json calls = json::array({{{"id", response}, {"name", name}, {"args", arguments.dump()}}});
        peer.send(json{{"type", "toolFinish"}, {"response", response}, {"delegation", "del_" + response}, {"calls", calls}}
                      .dump());
        if (!runUntil([&] { return results().size() > before; }, 20000)) return json();
        // The output arrives as JSON text inside the item and is parsed back for the test. Text
        // that is no JSON gives a discarded value instead of an exception.
        return json::parse(results().back()["items"][0].value("output", ""), nullptr, false);
    }
};

// The page is loaded before the call starts, so the selected tab already holds it when control
// begins. The first response lists the controls and the second fills the field by the ref from
// that list, so a ref has to outlive the response it was given in.
TEST_F(LiveActionsEndToEndTest, TheModelListsThePageAndFillsAField) {
    secure.page("/actions", actionsPage);
    showPage(browser->current().get(), secure.url("/actions"));
    call().start();
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::talking; })) << call().notice.get().value_or("");
    control().input(0);

    json listed = modelCall("resp_1", "browser_controls", {{"filter", "search"}});
    ASSERT_EQ(listed["controls"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["site"], "127.0.0.1");
    const std::string ref = listed["controls"][0].value("ref", "");
    json filled = modelCall("resp_2", "browser_fill", {{"ref", ref}, {"text", "lofi beats"}});
    EXPECT_EQ(filled, (json{{"ok", true}, {"filled", "Search"}, {"value", "lofi beats"}}));
    EXPECT_EQ(evaluate(browser->current().get()->web.get().get(), "q.value"), "lofi beats");
    EXPECT_EQ(control().status().get(), "Fill \u201CSearch\u201D");
}

}  // namespace
