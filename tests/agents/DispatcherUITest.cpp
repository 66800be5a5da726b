// Agent tool calls as the listener hands them to the session: real browser windows under Xvfb,
// real web views in the agent website data, pages from the local test server.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/Recorder.h"
#include "Brenlo/agents/TabTools.h"
#include "Brenlo/agents/TeamTools.h"
#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "agentwire/Tool.h"
#include "tests/agents/AgentCallsFixture.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::settle;
using testing::runTask;
using testing::runUntil;

// These three texts are written out here instead of being taken from the tools' own constants, so
// a change of wording there makes the tests fail.
constexpr const char* noPendingMessage = "No pending message for this agent with that ID.";
constexpr const char* claimBeforeHandoff = "Claim this tab before handing it off.";
constexpr const char* chooseAnotherAgent = "Choose another active agent from browser_team.";

// The title doubles as the page's text. Tests compare it with the title in a reply to tell which
// page a tab is showing.
std::string page(const std::string& title) {
    return "<html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>";
}

// Calls go out as `agent`, whose name is Scout, unless a test passes `other`. The fixture's call
// returns the reply or throws, while error turns the outcome into text: the message of the
// failure, or `succeeded`.
class Dispatch : public testing::AgentCallsTest {
protected:
    Peer other{"agent-2", "Builder"};

    void SetUp() override {
        AgentCallsTest::SetUp();
        server.page("/one", page("One"));
        server.page("/two", page("Two"));
        // A response that never comes.
        server.handle("/never", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    }

    // Ten seconds for a page that never comes would make the waits slow; the rule is the same.
    // Only for the waits that are to time out: a loaded machine may well take longer than this to
    // start a page's first web process.
    static void shortenLoadWaits() { Dispatcher::loadTimeout = 1500ms; }

    // Every argument a tool requires, naming `tabID` where it takes a tab.
    json arguments(const Tool& tool, const std::string& tabID) const {
        // Only required fields are filled in, so an optional tab is left out. A plain "e1" does
        // for the rest, because the calls made with it are expected to stop before they use it or
        // to accept any text; as the ID of a message it matches none.
        json values = json::object();
        for (const auto& field : tool.required) {
            if (field == "tab")
                values[field] = tabID;
            else if (field == "url")
                values[field] = server.url("/two");
            else if (field == "dy")
                values[field] = 100;
            else
                values[field] = "e1";
        }
        return values;
    }
};

TEST_F(Dispatch, EveryToolTakesItsRoute) {
    auto browser = window();
    // A tab opened without an address has no web view yet. That lets the routes be told apart by
    // their error without loading a page.
    auto start = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_FALSE(start->web.get()) << "an agent tab that shows the Start Page";
    const std::string personal = browser->tabs.get().front()->id;
    const std::string noTab = Dispatcher::noSuchTabMessage;
    const std::string firstNavigate = Dispatcher::navigateFirstMessage;

    struct Route {
        std::string tool;
        std::string onStartTab;  // the call naming the agent tab without a page
        std::string elsewhere;   // the same call naming a personal tab
    };
    // The tools that would open or change the tab (open, capture, navigations, focus, close) have
    // tests of their own below.
    const std::vector<Route> routes = {
        {"browser_inbox", succeeded, succeeded},
        {"browser_reply", noPendingMessage, noPendingMessage},
        {"browser_team", succeeded, succeeded},
        {"browser_note", succeeded, succeeded},
        {"browser_record_status", succeeded, succeeded},
        {"browser_record_stop", Recorder::noRecordingMessage, Recorder::noRecordingMessage},
        {"browser_tabs", succeeded, succeeded},
        // Claims need no page; the release leaves the handoff nothing to hand off.
        {"browser_claim", succeeded, noTab},
        {"browser_release", succeeded, noTab},
        {"browser_handoff", claimBeforeHandoff, noTab},
        {"browser_snapshot", firstNavigate, noTab},
        {"browser_move", firstNavigate, noTab},
        {"browser_click", firstNavigate, noTab},
        {"browser_fill", firstNavigate, noTab},
        {"browser_select", firstNavigate, noTab},
        {"browser_submit", firstNavigate, noTab},
        {"browser_scroll", firstNavigate, noTab},
        {"browser_wait_for", firstNavigate, noTab},
        {"browser_screenshot", firstNavigate, noTab},
        {"browser_record_start", firstNavigate, noTab},
    };
    // The order of the routes matters, since the claim, release and handoff build on each other.
    // Each tool is called twice: on the agent tab, then on the personal one, which for an agent
    // must look like a tab that does not exist.
    for (const auto& route : routes) {
        const Tool* tool = Tool::find(route.tool);
        ASSERT_NE(tool, nullptr) << route.tool;
        EXPECT_EQ(error(route.tool, arguments(*tool, start->id)), route.onStartTab) << route.tool;
        // The busy mark has to go away after a refusal too, or the next tool in the table would be
        // told that the tab is busy.
        EXPECT_FALSE(start->busy) << route.tool;
        EXPECT_EQ(error(route.tool, arguments(*tool, personal)), route.elsewhere) << route.tool;
    }
    EXPECT_FALSE(start->web.get()) << "no route gave the tab a page";

    // A tab without a page can still be shown and closed.
    json focused = call("browser_focus", {{"tab", start->id}});
    EXPECT_EQ(focused["selected"], true);
    EXPECT_EQ(call("browser_close", {{"tab", start->id}}), (json{{"closed", start->id}}));
    // Goes through the full list of tools, so a new tool that takes a tab is checked here without
    // being added to the table.
    for (const auto& tool : Tool::all()) {
        // A note's tab is optional, so arguments() leaves it out and the note would be accepted.
        if (!tool.fields.contains("tab") || tool.name == "browser_note") continue;
        EXPECT_EQ(error(tool.name, arguments(tool, start->id)), noTab) << tool.name << " on the closed tab";
    }
}

TEST_F(Dispatch, TabsDescribesEveryAgentTabOfEveryWindowAndNoPersonalOne) {
    // With no agent tab open the reply still holds the list, only empty.
    EXPECT_EQ(call("browser_tabs"), (json{{"tabs", json::array()}}));
    auto first = window();
    const std::string one = open(server.url("/one"));
    auto second = window();
    const std::string two = open(server.url("/two"));
    // Selecting a personal tab on top makes the second agent tab the unselected one in the
    // expected reply, while the personal tab itself must not be listed.
    second->newTab(std::nullopt, TabKind::personal, Select::yes);
    session.agents->team.claim(one, other);
    // WebKit may tell the page's title a moment after the load has finished.
    ASSERT_TRUE(runUntil([&] { return tab(one)->title.get() == "One" && tab(two)->title.get() == "Two"; }));

    json tabs = call("browser_tabs");
    ASSERT_EQ(tabs.size(), 1u) << tabs.dump();
    ASSERT_EQ(tabs["tabs"].size(), 2u) << tabs.dump();
    // Comparing whole objects also catches surplus fields: the second tab is unclaimed and must
    // have no "claimedBy" at all, not an empty one.
    EXPECT_EQ(tabs["tabs"][0], (json{{"tab", one},
                                     {"title", "One"},
                                     {"url", server.url("/one")},
                                     {"window", first->id},
                                     {"selected", true},
                                     {"loading", false},
                                     {"claimedBy", other.wire()}}));
    EXPECT_EQ(tabs["tabs"][1], (json{{"tab", two},
                                     {"title", "Two"},
                                     {"url", server.url("/two")},
                                     {"window", second->id},
                                     {"selected", false},
                                     {"loading", false}}));
}

TEST_F(Dispatch, OpenChoosesTheActiveWindowAWindowOfTheAgentsOrANewOne) {
    // No window is open and there is no function to ask for one, so the call can only fail.
    session.openWindow = nullptr;
    EXPECT_EQ(error("browser_open", {{"url", server.url("/one")}}), AgentAccess::openWindowFirstMessage);

    auto first = window();
    auto personalOnly = window();
    // The other window was made last, so activating the first one shows that the choice goes by
    // activity and not by the order of creation.
    session.activate(*first);
    json opened = call("browser_open", {{"url", server.url("/one")}});
    EXPECT_EQ(opened["window"], first->id) << "the most recently active window";
    EXPECT_EQ(opened["selected"], true);
    EXPECT_EQ(opened["url"], server.url("/one"));
    EXPECT_EQ(opened["title"], "One") << "the page's name, which WebKit tells a moment after the load";
    EXPECT_EQ(opened["loading"], false);
    EXPECT_FALSE(opened.contains("timedOut"));
    EXPECT_EQ(first->tabs.get().size(), 2u) << "an existing window keeps its tabs";

    json beside = call("browser_open", {{"url", server.url("/two")}, {"window", first->id}});
    EXPECT_EQ(beside["window"], first->id);
    EXPECT_EQ(beside["title"], "Two");
    EXPECT_EQ(first->current().get()->id, beside["tab"]);
    // The window exists but holds no agent tab, and the agent is told the same as for a window
    // that is unknown.
    EXPECT_EQ(error("browser_open", {{"url", server.url("/two")}, {"window", personalOnly->id}}),
              AgentAccess::unknownWindowMessage);

    json alone = call("browser_open", {{"url", server.url("/two")}, {"window", "new"}});
    const std::string newWindow = alone["window"];
    EXPECT_NE(newWindow, first->id);
    EXPECT_NE(newWindow, personalOnly->id);
    ASSERT_EQ(session.windows.get().size(), 3u);
    auto fresh = session.windows.get().back();
    EXPECT_EQ(fresh->id, newWindow);
    ASSERT_EQ(fresh->tabs.get().size(), 1u) << "the new window holds only the agent tab";
    EXPECT_EQ(fresh->tabs.get().front()->id, alone["tab"]);
    EXPECT_TRUE(fresh->tabs.get().front()->agent);
    // The new window has used up its ticket, so none is left waiting for a window.
    EXPECT_TRUE(session.requested.empty());

    json tabs = call("browser_tabs");
    // Two tabs in the first window and one in the new window make three. They are listed window by
    // window, so the new one comes last.
    ASSERT_EQ(tabs["tabs"].size(), 3u);
    EXPECT_EQ(tabs["tabs"][2]["tab"], alone["tab"]);
    EXPECT_EQ(tabs["tabs"][2]["window"], newWindow);
    EXPECT_EQ(tabs["tabs"][2]["selected"], true);

    // The playground needs no server.
    json playground = call("browser_open", {{"url", "brenlo://playground"}, {"window", newWindow}});
    EXPECT_EQ(playground["url"], "brenlo://playground");
    EXPECT_EQ(playground["title"], Tab::playgroundTitle);
}

TEST_F(Dispatch, AnAgentWindowThatDoesNotOpenLeavesNoTicketBehind) {
    window();
    // The platform takes the request but no window ever comes.
    session.openWindow = [](const std::optional<std::string>&) {};
    // The call has to give up by itself here and take its ticket back.
    EXPECT_EQ(error("browser_open", {{"url", server.url("/one")}, {"window", "new"}}),
              AgentAccess::windowDidNotOpenMessage);
    EXPECT_TRUE(session.requested.empty());

    // Access switched off while the window is awaited.
    std::optional<std::string> ticket;
    // Keeps the ticket so that the test can look it up while the call is waiting.
    session.openWindow = [&](const std::optional<std::string>& t) { ticket = t; };
    auto running = session.agents->perform("browser_open", {{"url", server.url("/one")}, {"window", "new"}}, agent);
    // The ticket is there without the main loop having run: perform carries the call up to its
    // first wait before it returns.
    ASSERT_TRUE(ticket);
    EXPECT_EQ(session.requested.count(*ticket), 1u) << "the ticket marks the awaited window";
    settle();
    // Ends the wait from outside. The call must then fail with the access message, not with the
    // one for a window that did not open, and must clear its ticket on this way out as well.
    session.agents->setAccess(false);
    try {
        runTask(running);
        ADD_FAILURE() << "the open went on";
    } catch (const BrenloError& e) {
        EXPECT_EQ(e.message, Channel::accessOffMessage);
    }
    EXPECT_TRUE(session.requested.empty());
    EXPECT_TRUE(session.agentTabs().empty());
}

TEST_F(Dispatch, AFailedLoadIsTheReplysFailureAndLaterCallsFailWithItsText) {
    window();
    // Connecting to the refused port fails at once, so the load ends with an error and not by
    // running out of time. For browser_open that is still a reply, with the error text in
    // "failure".
    json opened =
        call("browser_open", {{"url", "http://127.0.0.1:" + std::to_string(testing::TestServer::refusedPort()) + "/"}});
    ASSERT_TRUE(opened.contains("failure")) << opened.dump();
    // The wording comes from the network layer, so the test only requires that there is some and
    // expects the same text from later calls.
    const std::string failure = opened["failure"];
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(opened.contains("timedOut"));
    auto refused = tab(opened["tab"]);
    ASSERT_TRUE(refused) << "the tab stays open";
    EXPECT_FALSE(refused->busy);

    // Tools that need a page throw the stored failure instead of working on a tab whose page did
    // not load.
    EXPECT_EQ(error("browser_snapshot", {{"tab", refused->id}}), failure);
    EXPECT_EQ(error("browser_click", {{"tab", refused->id}, {"ref", "e1"}}), failure);
    EXPECT_FALSE(refused->busy);

    // A good page clears it.
    json fixed = call("browser_navigate", {{"tab", refused->id}, {"url", server.url("/one")}});
    EXPECT_FALSE(fixed.contains("failure")) << fixed.dump();
    EXPECT_EQ(error("browser_snapshot", {{"tab", refused->id}}), succeeded);
}

TEST_F(Dispatch, APageThatNeverFinishesTimesOut) {
    window();
    const std::string id = open(server.url("/one"));
    // Shortened only once the first page is in, so that a slow start of the web process does not
    // use up the shorter limit.
    shortenLoadWaits();
    // Running out of time is no error for a navigation. The reply says that the page is still
    // loading and already gives the new address, though nothing has arrived from it.
    json reply = call("browser_navigate", {{"tab", id}, {"url", server.url("/never")}});
    EXPECT_EQ(reply["timedOut"], true) << reply.dump();
    EXPECT_EQ(reply["loading"], true);
    EXPECT_EQ(reply["url"], server.url("/never"));
    EXPECT_FALSE(reply.contains("failure"));
    EXPECT_FALSE(tab(id)->busy);

    // For a click the same state is an error, because it needs a finished page to act on.
    EXPECT_EQ(error("browser_click", {{"tab", id}, {"ref", "e1"}}), Dispatcher::stillLoadingMessage);
    EXPECT_FALSE(tab(id)->busy);
}

TEST_F(Dispatch, ABusyTabRefusesAtOnceAndIsFreeWhenTheCallEnds) {
    window();
    const std::string id = open(server.url("/one"));
    shortenLoadWaits();
    // The server holds its answer back, so this call keeps the tab busy until its load wait runs
    // out. That leaves time for the calls below to meet a busy tab.
    auto loading = session.agents->perform("browser_navigate", {{"tab", id}, {"url", server.url("/never")}}, agent);
    ASSERT_FALSE(loading.done());
    EXPECT_TRUE(tab(id)->busy);

    // Nothing waits behind the running call, whoever asks.
    EXPECT_EQ(error("browser_claim", {{"tab", id}}), Dispatcher::busyMessage);
    EXPECT_EQ(error("browser_navigate", {{"tab", id}, {"url", server.url("/two")}}, other), Dispatcher::busyMessage);
    // Closing is refused as well, so an agent cannot pull the tab away from under a running call.
    EXPECT_EQ(error("browser_close", {{"tab", id}}), Dispatcher::busyMessage);
    json tabs = call("browser_tabs");
    EXPECT_EQ(tabs["tabs"][0]["loading"], true) << "calls without a tab pass";
    EXPECT_FALSE(loading.done());

    // Lets the first call come to its normal end. Only then is the tab released, and the claim
    // refused before goes through.
    json reply = runTask(loading);
    EXPECT_EQ(reply["timedOut"], true);
    EXPECT_FALSE(tab(id)->busy);
    EXPECT_EQ(error("browser_claim", {{"tab", id}}), succeeded) << "no longer busy";
}

TEST_F(Dispatch, AnotherAgentsClaimRefusesAndTheCallersOwnIsRenewed) {
    window();
    const std::string id = open(server.url("/one"));
    session.agents->team.claim(id, other);
    // The refusal names the agent holding the claim, so the caller knows whom to ask.
    const std::string claimed = "Tab claimed by Builder. Ask for a handoff or use another tab.";
    EXPECT_EQ(error("browser_navigate", {{"tab", id}, {"url", server.url("/two")}}), claimed);
    EXPECT_EQ(error("browser_focus", {{"tab", id}}), claimed);
    EXPECT_EQ(error("browser_close", {{"tab", id}}), claimed);
    EXPECT_EQ(error("browser_claim", {{"tab", id}}), claimed);
    EXPECT_FALSE(tab(id)->busy);
    EXPECT_EQ(tab(id)->url.get(), server.url("/one")) << "nothing ran";

    // The team's own claim simply takes the tab over from Builder. Refusing is up to the
    // dispatcher, which is why the test can change owners this way.
    session.agents->team.claim(id, agent);
    const auto before = session.agents->team.leases().at(id).expires;
    // Lets a little real time pass, so that a renewed claim ends measurably later than the old
    // one.
    settle();
    // A reload is no claim, yet it renews the one the caller already holds.
    json reply = call("browser_reload", {{"tab", id}});
    EXPECT_EQ(reply["claimedBy"], agent.wire());
    EXPECT_GT(session.agents->team.leases().at(id).expires, before) << "the caller's claim was renewed";
    EXPECT_EQ(error("browser_focus", {{"tab", id}}, other),
              "Tab claimed by Scout. Ask for a handoff or use another tab.");
}

// Each case starts a navigation that cannot finish and then interrupts it. Switching access off
// and on again must end the wait too: a call belongs to the period of access in which it began, so
// looking only at the present state would not be enough.
TEST_F(Dispatch, AWaitEndsWhenItsTabClosesOrAccessSwitches) {
    struct Case {
        std::string what;
        std::function<void(BrowserSession&, const std::shared_ptr<Tab>&)> happen;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the user closes the tab",
         [](BrowserSession&, const std::shared_ptr<Tab>& tab) { tab->browser.lock()->close(tab, ClosedBy::user); },
         Dispatcher::tabClosedMessage},
        {"access goes off", [](BrowserSession& s, const std::shared_ptr<Tab>&) { s.agents->setAccess(false); },
         Channel::accessOffMessage},
        {"access goes off and on again",
         [](BrowserSession& s, const std::shared_ptr<Tab>&) {
             s.agents->setAccess(false);
             s.agents->setAccess(true);
         },
         Channel::accessOffMessage},
    };
    window();
    for (const auto& c : cases) {
        // The case before may have left access off, in which case the open below would fail.
        session.agents->setAccess(true);
        const std::string id = open(server.url("/one"));
        // Holding the tab itself keeps it alive after it is closed, so its busy mark can still be
        // read at the end.
        auto waiting = tab(id);
        // Earlier cases have asked for this page too, so the count is compared with its value just
        // before the call.
        const int asked = server.hits("/never");
        auto running = session.agents->perform("browser_navigate", {{"tab", id}, {"url", server.url("/never")}}, agent);
        // The call waits for the page once its request has reached the server, however long the
        // web process takes to send it.
        ASSERT_TRUE(runUntil([&] { return server.hits("/never") > asked; }, 30000)) << c.what;
        settle();
        ASSERT_FALSE(running.done()) << c.what;
        c.happen(session, waiting);
        try {
            // A limit well above what an interrupted wait needs, so a call that failed to notice
            // ends the test instead of hanging it.
            runTask(running, 10000);
            ADD_FAILURE() << c.what << ": the call went on";
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, c.expected) << c.what;
        }
        EXPECT_FALSE(waiting->busy) << c.what;
    }
}

TEST_F(Dispatch, BackForwardAndReloadFollowTheTabsHistory) {
    window();
    const std::string id = open(server.url("/one"));
    // The tab has one page in its history so far, so there is nowhere to go in either direction,
    // and both calls fail without loading anything.
    EXPECT_EQ(error("browser_back", {{"tab", id}}), TabTools::noPreviousPageMessage);
    EXPECT_EQ(error("browser_forward", {{"tab", id}}), TabTools::noNextPageMessage);
    EXPECT_FALSE(tab(id)->busy);

    json there = call("browser_navigate", {{"tab", id}, {"url", server.url("/two")}});
    EXPECT_EQ(there["url"], server.url("/two"));
    EXPECT_EQ(there["title"], "Two");
    EXPECT_EQ(there["loading"], false);
    json back = call("browser_back", {{"tab", id}});
    EXPECT_EQ(back["url"], server.url("/one"));
    EXPECT_EQ(back["title"], "One");
    EXPECT_EQ(back["loading"], false);
    json forward = call("browser_forward", {{"tab", id}});
    EXPECT_EQ(forward["url"], server.url("/two"));
    EXPECT_EQ(forward["title"], "Two");
    // Having gone back and forward once, the tab stands at the end of its history again.
    EXPECT_EQ(error("browser_forward", {{"tab", id}}), TabTools::noNextPageMessage);

    // Read after the moves through history, so whether those went to the server makes no
    // difference to the count.
    const int hits = server.hits("/two");
    json reloaded = call("browser_reload", {{"tab", id}});
    EXPECT_EQ(reloaded["url"], server.url("/two"));
    EXPECT_EQ(reloaded["title"], "Two");
    // A page without a name of its own goes by its host.
    server.page("/plain", "<html><body><p>no title</p></body></html>");
    json plain = call("browser_navigate", {{"tab", id}, {"url", server.url("/plain")}});
    EXPECT_EQ(plain["title"], "127.0.0.1");
    // Exactly one request more: the reload fetched the page from the server again, and the
    // navigation to the plain page added none for this address.
    EXPECT_EQ(server.hits("/two"), hits + 1);
    EXPECT_FALSE(tab(id)->busy);
}

// A page that keeps its script busy once loaded cannot say its name: the reply goes with the
// host rather than wait for the page (which would name itself "Done" two seconds later).
TEST_F(Dispatch, APageBusyInItsOwnScriptIsNotWaitedForItsName) {
    // The loop starts from a zero timeout set in the load handler, so the load event can finish
    // first. The script is then busy just when the call would ask for the title.
    server.page("/busy",
                "<html><body><script>addEventListener('load', () => setTimeout(() => {"
                "const end = Date.now() + 2000; while (Date.now() < end); document.title = 'Done';"
                "}, 0));</script><p>busy</p></body></html>");
    window();
    json reply = call("browser_open", {{"url", server.url("/busy")}});
    EXPECT_EQ(reply["title"], "127.0.0.1") << reply.dump();
    EXPECT_EQ(reply["loading"], false);
    // The name was not lost, only late: the tab takes it once the loop has ended.
    EXPECT_TRUE(runUntil([&] { return tab(reply["tab"])->title.get() == "Done"; }, 10000));
}

TEST_F(Dispatch, FocusSelectsTheTabAndBringsItsWindowForward) {
    auto first = window();
    const std::string id = open(server.url("/one"));
    // Puts a personal tab in front, so that the focus has a tab to select as well as a window to
    // raise.
    first->newTab(std::nullopt, TabKind::personal, Select::yes);
    auto second = window();
    makeKey(*Glib::wrap(second->window()));
    // Makes sure of the starting point. If the first window were still in command, the final check
    // would pass without the focus having done anything.
    ASSERT_NE(session.commandWindow.get(), first.get());

    json focused = call("browser_focus", {{"tab", id}});
    EXPECT_EQ(focused["selected"], true);
    EXPECT_EQ(focused["window"], first->id);
    EXPECT_EQ(first->current().get()->id, id);
    // Bringing a window forward goes through the window system, so the session learns of it some
    // time after the reply.
    EXPECT_TRUE(runUntil([&] { return session.commandWindow.get() == first.get(); })) << "its window is key";
}

TEST_F(Dispatch, CloseLeavesTheWindowOpenWithABlankTab) {
    window();
    // Asking for a new window gives one whose only tab is the agent's, so the close below takes
    // its last tab.
    json opened = call("browser_open", {{"url", server.url("/one")}, {"window", "new"}});
    auto holder = tab(opened["tab"])->browser.lock();
    ASSERT_EQ(holder->tabs.get().size(), 1u);
    session.agents->team.claim(opened["tab"], agent);

    EXPECT_EQ(call("browser_close", {{"tab", opened["tab"]}}), (json{{"closed", opened["tab"]}}));
    EXPECT_FALSE(holder->closed()) << "closing an agent's last tab keeps its window";
    // The place is taken by one tab that is not an agent's, which keeps the window usable for the
    // person at the screen.
    ASSERT_EQ(holder->tabs.get().size(), 1u);
    EXPECT_FALSE(holder->tabs.get().front()->agent);
    EXPECT_EQ(session.agents->team.owner(opened["tab"]), std::nullopt) << "the claim went with the tab";
    EXPECT_EQ(error("browser_navigate", {{"tab", opened["tab"]}, {"url", server.url("/two")}}),
              Dispatcher::noSuchTabMessage);
}

// Installs a clock that moves only when the test says so before the session is made, so that the
// team and the inbox keep it; removes it once the session is gone.
struct OnManualClock {
    ManualClock clock;
    // Only the address is registered, so the clock must outlive its use. The destructor takes it
    // out again before the member is destroyed.
    OnManualClock() { Clock::use(&clock); }
    ~OnManualClock() { Clock::use(nullptr); }
};

// The order of the bases matters. OnManualClock comes first, so it is constructed before Dispatch
// and destroyed after it; the other way round, the session would be made while the real clock is
// still in use.
class TimedDispatch : protected OnManualClock, public Dispatch {
protected:
    // Moves the time and lets the main loop resume whatever slept until then.
    void tick(double seconds) {
        clock.advance(seconds);
        settle();
    }
};

TEST_F(TimedDispatch, TheInboxAnswersAtOnceOrWithinAPollOfTheFirstMessage) {
    // Without waitSeconds the call looks once and answers, even when there is nothing to report.
    EXPECT_EQ(call("browser_inbox"), (json{{"messages", json::array()}, {"self", agent.wire()}}));

    auto waiting = session.agents->perform("browser_inbox", {{"waitSeconds", 2}}, agent);
    // Carries the wait past several pauses in one jump. The call looks once when it wakes and then
    // sleeps again, counting from the new time.
    tick(0.6);
    ASSERT_FALSE(waiting.done());
    session.agents->inbox.send("Somebody else's", other);
    tick(0.15);
    ASSERT_FALSE(waiting.done()) << "a message for another agent";
    // The spaces around the text are there to be trimmed: the reply is expected to have "Check the
    // totals" alone.
    session.agents->inbox.send("  Check the totals  ", agent);
    const std::string sent = iso8601(clock.wall());
    settle();
    EXPECT_FALSE(waiting.done()) << "the next look comes only after the pause";
    tick(TeamTools::inboxPollSeconds);
    ASSERT_TRUE(waiting.done());
    json reply = runTask(waiting);
    ASSERT_EQ(reply["messages"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["messages"][0]["text"], "Check the totals");
    EXPECT_EQ(reply["messages"][0]["time"], sent);
    EXPECT_EQ(reply["self"], agent.wire());
    const std::string id = reply["messages"][0]["id"];
    // Reading a message does not take it out of the inbox. It is handed out again until it has
    // been answered, so a reply that got lost on the way does no harm.
    EXPECT_EQ(call("browser_inbox")["messages"], reply["messages"]) << "unanswered, it comes again";

    EXPECT_EQ(error("browser_reply", {{"id", id}, {"text", "Done"}}, other), noPendingMessage) << "not its message";
    EXPECT_EQ(call("browser_reply", {{"id", id}, {"text", "Done"}}), (json{{"sent", true}}));
    EXPECT_EQ(session.agents->inbox.messages().back().reply, "Done");
    // A message can be answered once. The second attempt gets the same error as an unknown ID.
    EXPECT_EQ(error("browser_reply", {{"id", id}, {"text", "Again"}}), noPendingMessage);
    EXPECT_EQ(call("browser_inbox")["messages"], json::array());

    // Nothing comes: the wait ends with the first look at or after its end.
    auto empty = session.agents->perform("browser_inbox", {{"waitSeconds", 2}}, agent);
    // Thirteen pauses of 0.15 seconds make 1.95, just short of the two seconds asked for. The
    // fourteenth look comes at 2.1 seconds and ends the wait with an empty list.
    for (int i = 0; i < 13; ++i) tick(TeamTools::inboxPollSeconds);
    ASSERT_FALSE(empty.done()) << "1.95 seconds in";
    tick(TeamTools::inboxPollSeconds);
    ASSERT_TRUE(empty.done());
    EXPECT_EQ(runTask(empty), (json{{"messages", json::array()}, {"self", agent.wire()}}));
}

TEST_F(TimedDispatch, AWaitingInboxFailsOnceAccessWasSwitched) {
    const std::vector<std::pair<std::string, std::function<void(AgentAccess&)>>> switches = {
        {"off", [](AgentAccess& access) { access.setAccess(false); }},
        {"off and on again",
         [](AgentAccess& access) {
             access.setAccess(false);
             access.setAccess(true);
         }},
    };
    for (const auto& [what, flip] : switches) {
        session.agents->setAccess(true);
        // Fifteen seconds are far more than the test lets pass, so the wait cannot end by running
        // out and hide a missed switch.
        auto waiting = session.agents->perform("browser_inbox", {{"waitSeconds", 15}}, agent);
        tick(1);
        ASSERT_FALSE(waiting.done()) << what;
        // The switch does not wake the sleeping call. It finds out at its next look, so the clock
        // has to move one more pause before the failure shows.
        flip(*session.agents);
        tick(TeamTools::inboxPollSeconds);
        ASSERT_TRUE(waiting.done()) << what << ": the look right after the pause fails";
        try {
            runTask(waiting);
            ADD_FAILURE() << what << ": the wait went on";
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, Channel::accessOffMessage) << what;
        }
    }
}

TEST_F(TimedDispatch, ClaimsReleasesAndHandoffsFollowTheTeam) {
    auto browser = window();
    const std::string id = browser->newTab(std::nullopt, TabKind::agent, Select::no)->id;
    // A second agent tab that is never claimed, for the steps that release or hand off a tab
    // nobody holds.
    const std::string spare = browser->newTab(std::nullopt, TabKind::agent, Select::no)->id;
    const Peer late{"agent-3", "Late"};
    Team& team = session.agents->team;
    const std::string claimedByScout = "Tab claimed by Scout. Ask for a handoff or use another tab.";
    const std::string claimedByBuilder = "Tab claimed by Builder. Ask for a handoff or use another tab.";

    struct Step {
        std::string what;
        double later;            // seconds that pass before the call
        std::vector<Peer> seen;  // agents whose requests the team sees first
        Peer caller;
        std::string tool;
        json arguments;
        std::string expected;          // the error, or succeeded
        std::optional<Peer> claimant;  // "claimedBy" of a successful reply
    };
    // The steps form one story on a shared clock, so none can be moved or left out alone. Scout's
    // claim is renewed at 61 seconds, when Late is also seen. At 362 seconds that claim, good for
    // 120, has run out, and Late was last seen 301 seconds ago. Scout's claim after the release is
    // made at 362 and ends at 482, so Builder can take the tab at 483.
    const std::vector<Step> steps = {
        {"a first claim", 0, {agent}, agent, "browser_claim", {{"tab", id}}, succeeded, agent},
        {"another agent's claim", 1, {other}, other, "browser_claim", {{"tab", id}}, claimedByScout, {}},
        {"another agent's release", 0, {}, other, "browser_release", {{"tab", id}}, claimedByScout, {}},
        {"the owner's claim again", 60, {}, agent, "browser_claim", {{"tab", id}}, succeeded, agent},
        {"a release of an unclaimed tab", 0, {}, agent, "browser_release", {{"tab", spare}}, succeeded, {}},
        {"a handoff of an unclaimed tab",
         0,
         {},
         agent,
         "browser_handoff",
         {{"tab", spare}, {"to", other.id}, {"text", "Yours"}},
         claimBeforeHandoff,
         {}},
        {"a handoff to oneself",
         0,
         {},
         agent,
         "browser_handoff",
         {{"tab", id}, {"to", agent.id}, {"text", "Mine"}},
         chooseAnotherAgent,
         {}},
        {"a handoff to an agent never seen",
         0,
         {},
         agent,
         "browser_handoff",
         {{"tab", id}, {"to", "agent-9"}, {"text", "Yours"}},
         chooseAnotherAgent,
         {}},
        {"the owner's claim while a third agent is seen",
         0,
         {late},
         agent,
         "browser_claim",
         {{"tab", id}},
         succeeded,
         agent},
        {"a fresh claim once the last one ran out",
         301,
         {agent},
         agent,
         "browser_claim",
         {{"tab", id}},
         succeeded,
         agent},
        {"a handoff to an agent last seen 301 s ago",
         0,
         {},
         agent,
         "browser_handoff",
         {{"tab", id}, {"to", late.id}, {"text", "Yours"}},
         chooseAnotherAgent,
         {}},
        {"a handoff to an active agent",
         0,
         {other},
         agent,
         "browser_handoff",
         {{"tab", id}, {"to", other.id}, {"text", "Over to you"}},
         succeeded,
         other},
        {"the former owner's claim", 0, {}, agent, "browser_claim", {{"tab", id}}, claimedByBuilder, {}},
        {"the new owner's release", 0, {}, other, "browser_release", {{"tab", id}}, succeeded, {}},
        {"a claim after the release", 0, {}, agent, "browser_claim", {{"tab", id}}, succeeded, agent},
        {"a claim after it ran out", 121, {}, other, "browser_claim", {{"tab", id}}, succeeded, other},
    };
    for (const auto& step : steps) {
        if (step.later > 0) clock.advance(step.later);
        // Being seen is recorded by hand, because a call made through the session does not do it.
        // Seeing an agent is what makes it a possible receiver of a handoff.
        for (const Peer& peer : step.seen) team.visit(peer);
        // Releases and handoffs take the agent's pointer off the tab.
        for (const auto& tab : session.agentTabs()) AgentPointer::of(*tab).show(AgentPoint{0.5, 0.5, "click", "Scout"});
        // Stays empty when the call throws, which tells the checks below that there is no reply to
        // look at.
        std::optional<json> reply;
        std::string outcome = succeeded;
        try {
            reply = call(step.tool, step.arguments, step.caller);
        } catch (const BrenloError& e) {
            outcome = e.message;
        }
        EXPECT_EQ(outcome, step.expected) << step.what;
        // Looked up again after the call and checked for refusals as well, since both ways out
        // must leave the tab free.
        const auto named = tab(step.arguments.at("tab"));
        EXPECT_FALSE(named->busy) << step.what;
        if (!reply) continue;
        EXPECT_EQ((*reply)["tab"], step.arguments["tab"]) << step.what;
        if (step.claimant) {
            EXPECT_EQ((*reply)["claimedBy"], step.claimant->wire()) << step.what;
        } else {
            EXPECT_FALSE(reply->contains("claimedBy")) << step.what;
        }
        // The claimant is empty after a release, and the comparison then requires that the tab has
        // no owner at all.
        EXPECT_EQ(team.owner(named->id), step.claimant) << step.what;
        if (step.tool == "browser_claim") {
            // Each successful claim runs 120 seconds from now, a renewal too: the time left of the
            // old claim is not added.
            EXPECT_EQ(team.leases().at(named->id).expires, clock.monotonic() + std::chrono::seconds(120)) << step.what;
        }
        // The pointer was put on the tab just before the call, so it is still there only if the
        // tool left it alone. A claim does; a release takes it off, even from a tab that nobody
        // had claimed, and so does a handoff.
        EXPECT_EQ(AgentPointer::of(*named).cursor.get().has_value(), step.tool == "browser_claim") << step.what;
    }

    // The handoff's note is there for the new owner, newest first.
    json overview = call("browser_team", json::object(), other);
    // Exactly one note: the handoffs that were refused earlier left none behind.
    ASSERT_EQ(overview["notes"].size(), 1u) << overview.dump();
    EXPECT_EQ(overview["notes"][0]["author"], agent.wire());
    EXPECT_EQ(overview["notes"][0]["to"], other.wire());
    EXPECT_EQ(overview["notes"][0]["tab"], id);
    EXPECT_EQ(overview["notes"][0]["text"], "Over to you");
}

TEST_F(TimedDispatch, NotesNameOnlyAgentTabsAndTheTeamShowsWhoIsAround) {
    auto browser = window();
    const std::string personal = browser->tabs.get().front()->id;
    const std::string id = browser->newTab(std::nullopt, TabKind::agent, Select::no)->id;

    json alone = call("browser_team");
    EXPECT_EQ(alone["self"], agent.wire()) << "the caller, even when no agent was seen";
    // The call just made does not count as being seen, so the list of agents stays empty until
    // visit is called.
    EXPECT_EQ(alone["agents"], json::array());
    EXPECT_EQ(alone["notes"], json::array());
    ASSERT_EQ(alone["tabs"].size(), 1u);
    // The team overview describes a tab in the same form as Dispatcher::describe does.
    EXPECT_EQ(alone["tabs"][0], Dispatcher::describe(session, *tab(id)));

    // A personal tab and an ID that does not exist get the same message, so the agent cannot tell
    // from it that the personal tab is there.
    EXPECT_EQ(error("browser_note", {{"text", "About my tab"}, {"tab", personal}}), TeamTools::unknownTabMessage);
    EXPECT_EQ(error("browser_note", {{"text", "About no tab"}, {"tab", "nothing"}}), TeamTools::unknownTabMessage);
    EXPECT_TRUE(session.agents->team.notes().empty()) << "a refused note is not posted";
    EXPECT_EQ(call("browser_note", {{"text", "Reading the prices"}, {"tab", id}}), (json{{"posted", true}}));
    // Taken before the clock moves on, since the first note must keep the time at which it was
    // posted.
    const std::string first = iso8601(clock.wall());
    clock.advance(5);
    session.agents->team.visit(agent);
    clock.advance(1);
    // Builder is seen one second after Scout. With equal times the order expected below would
    // prove nothing.
    session.agents->team.visit(other);
    EXPECT_EQ(call("browser_note", {{"text", "Done for now"}}, other), (json{{"posted", true}}));

    json overview = call("browser_team");
    EXPECT_EQ(overview["agents"], (json::array({other.wire(), agent.wire()}))) << "most recently seen first";
    // The newest note comes first. A note without a tab has no "tab" field, and the names of both
    // authors are given in the form used for "self".
    EXPECT_EQ(overview["notes"],
              (json::array({
                  {{"author", other.wire()}, {"text", "Done for now"}, {"time", iso8601(clock.wall())}},
                  {{"author", agent.wire()}, {"text", "Reading the prices"}, {"time", first}, {"tab", id}},
              })));
    // The Z marks the time as UTC, so agents need not know the time zone of this computer.
    EXPECT_TRUE(first.ends_with("Z")) << first;
}

}  // namespace
}  // namespace brenlo
