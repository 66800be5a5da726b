/*
 * Drives tabs in a window against a local test server and checks what their observable fields
 * (address, title, back, forward, stop button, failure) report while pages load, stall, fail,
 * crash and get replaced. A typical test registers its pages first, opens a window, starts a load
 * on a tab and then waits with settle() or runUntil() for the state it needs, because page events
 * arrive later than the call that causes them. Results are read from the tab's fields, from the
 * session's history and from script run inside the page. A stalled page holds its request until
 * release(), which lets a test look at the tab in the middle of a load.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/address/Address.h"
#include "tests/core/TabFixture.h"

using namespace brenlo;
using namespace std::chrono_literals;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using brenlo::testing::TabTest;

namespace {

class TabPage : public TabTest {};

// Compares by prefix: rfind(url, 0) matches only at position 0, so a visit to the address plus a
// query or fragment counts too. A path that begins another path would match both, so the paths
// within one test must not start with each other.
bool recorded(const History& history, const std::string& url) {
    auto& visits = history.visits();
    return std::any_of(visits.begin(), visits.end(), [&](const History::Visit& v) { return v.url.rfind(url, 0) == 0; });
}

TEST_F(TabPage, BuildsItsWebViewOnTheFirstLoadAndMirrorsThePage) {
    server.page("/one", titled("First"));
    server.page("/two", titled("Second"));
    auto browser = window();
    auto tab = browser->current().get();
    // A new tab has a document ID but no web view yet. The ID is copied here so that the check
    // after the load can compare it with the old value.
    EXPECT_FALSE(tab->web.get());
    std::string document = tab->documentID;

    ASSERT_TRUE(open(*tab, server.url("/one")));
    ASSERT_TRUE(tab->web.get());
    EXPECT_EQ(tab->url.get(), server.url("/one"));
    EXPECT_EQ(tab->title.get(), "First");
    EXPECT_NE(tab->documentID, document) << "renewed by the navigation";
    EXPECT_FALSE(tab->back.get());
    EXPECT_FALSE(tab->showStop.get());
    EXPECT_FALSE(tab->failure.get());
    EXPECT_TRUE(recorded(session.history, server.url("/one")))
        << "a personal tab hands its finished load to the history";
    // WebKit names the page a moment after the load finished; the visit takes the name then.
    ASSERT_FALSE(session.history.visits().empty());
    EXPECT_EQ(session.history.visits().front().title, "First");

    ASSERT_TRUE(open(*tab, server.url("/two")));
    EXPECT_EQ(tab->title.get(), "Second");
    EXPECT_TRUE(tab->back.get());
    EXPECT_FALSE(tab->forward.get());

    tab->goBack();
    // Waits for the address as well as for the end of loading. Right after goBack() the tab may
    // still be idle on /two, so waiting for idleness alone could succeed too early.
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/one") && !tab->loading(); }));
    EXPECT_EQ(tab->title.get(), "First");
    EXPECT_FALSE(tab->back.get());
    EXPECT_TRUE(tab->forward.get());

    tab->goForward();
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/two") && !tab->loading(); }));
    EXPECT_TRUE(tab->back.get());
    EXPECT_FALSE(tab->forward.get());
}

TEST_F(TabPage, ShowsTheHostWhileLoadingAndCutsLongTitles) {
    // 200 characters exceed the title limit of 180, so the cut is visible in the expected value
    // below: the first 180 are kept and no ellipsis is added.
    auto held = stall("/slow", titled(std::string(200, 'x')));
    auto browser = window();
    auto tab = browser->current().get();
    tab->load(server.url("/slow"));
    // Read straight after load(), before the server has answered, so this title can only come from
    // the address: the host without scheme or path.
    EXPECT_EQ(tab->title.get(), "127.0.0.1") << "the host until the page names itself";
    EXPECT_TRUE(tab->loading());
    ASSERT_TRUE(runUntil([&] { return held->held.size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return tab->showStop.get(); })) << "the stop button shows once the load takes a while";
    held->release();
    ASSERT_TRUE(settle(*tab));
    EXPECT_FALSE(tab->showStop.get());
    EXPECT_EQ(tab->title.get(), std::string(180, 'x'));

    run(*tab, "document.title = ''");
    // An ignored title changes nothing that runUntil() could wait for, so the page gets a turn to
    // deliver the empty title before the old one is checked.
    ASSERT_TRUE(pageTurn(*tab));
    EXPECT_EQ(tab->title.get(), std::string(180, 'x')) << "an empty title keeps the last one";
    run(*tab, "document.title = 'Renamed'");
    ASSERT_TRUE(runUntil([&] { return tab->title.get() == "Renamed"; }));
}

TEST_F(TabPage, ShowsThePlaygroundUnderItsOwnAddress) {
    auto browser = window();
    auto tab = browser->newTab(std::string(Address::playground), TabKind::agent, Select::yes);
    ASSERT_TRUE(settle(*tab));
    EXPECT_EQ(tab->url.get(), "brenlo://playground");
    EXPECT_EQ(tab->title.get(), "Agent Playground");
    // run() gives the script's result as text, so a boolean is compared with the word "true".
    EXPECT_EQ(run(*tab, "document.getElementById('increment') !== null"), "true") << "the page came from the resource";

    // Any other tab on a blank page says so.
    auto blank = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    ASSERT_TRUE(open(*blank, "about:blank"));
    EXPECT_EQ(blank->url.get(), "about:blank");
}

TEST_F(TabPage, ReloadsAFailedFirstLoadByItsAddressAndACommittedPageInPlace) {
    // The counter picks the answer and numbers the title: request 1 is dropped, 2 yields "Flaky 2"
    // and 3 yields "Flaky 3". A new title therefore proves that a reload really asked the server
    // again.
    int requests = 0;
    server.handle("/flaky", [&](SoupServerMessage* message) {
        if (++requests == 1) {
            // The first answer never comes: the connection drops before the page commits.
            g_io_stream_close(soup_server_message_steal_connection(message), nullptr, nullptr);
            return;
        }
        std::string body = titled("Flaky " + std::to_string(requests));
        soup_server_message_set_status(message, 200, nullptr);
        // The body is a local string that dies when the handler returns, so libsoup has to copy
        // it.
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
    });
    auto browser = window();
    auto tab = browser->current().get();
    tab->load(server.url("/flaky"));
    ASSERT_TRUE(settle(*tab));
    ASSERT_TRUE(tab->failure.get());
    EXPECT_FALSE(recorded(session.history, server.url("/flaky"))) << "a failed load never counts as finished";

    // No page was committed, so the web view has nothing of its own to reload and the tab must go
    // by the address it was asked for. The failure is cleared at once, before any answer arrives.
    tab->reload();
    EXPECT_FALSE(tab->failure.get());
    ASSERT_TRUE(runUntil([&] { return tab->title.get() == "Flaky 2" && !tab->loading(); }));
    EXPECT_FALSE(tab->failure.get());
    EXPECT_TRUE(recorded(session.history, server.url("/flaky")));

    // This time a page stands in the web view and is reloaded in place. Loading the address anew
    // could have added a back entry, which the last check rules out.
    tab->reload();
    ASSERT_TRUE(runUntil([&] { return tab->title.get() == "Flaky 3" && !tab->loading(); }));
    EXPECT_FALSE(tab->back.get()) << "a reload adds no history entry";
}

TEST_F(TabPage, AFailedLoadShowsItsErrorAndARefusedPortSaysSo) {
    auto browser = window();
    auto tab = browser->current().get();
    std::string address = "http://127.0.0.1:" + std::to_string(brenlo::testing::TestServer::refusedPort()) + "/";
    tab->load(address);
    ASSERT_TRUE(settle(*tab));
    ASSERT_TRUE(tab->failure.get());
    EXPECT_NE(tab->failure.get()->find("Connection refused"), std::string::npos) << *tab->failure.get();
    EXPECT_EQ(tab->url.get(), address) << "the address stays what was asked for";
    EXPECT_FALSE(recorded(session.history, address));
}

TEST_F(TabPage, AReplacedLoadIsNoFailureAndTheNewOneCounts) {
    auto held = stall("/never", titled("Never"));
    server.page("/instead", titled("Instead"));
    auto browser = window();
    auto tab = browser->current().get();
    tab->load(server.url("/never"));
    ASSERT_TRUE(runUntil([&] { return held->held.size() == 1; }));
    // WebKit ends the first load with a cancellation error. The tab must tell that apart from a
    // real failure, or the error of /never would cover the page of /instead.
    tab->load(server.url("/instead"));
    // Not settle(): the replaced load may end a moment before the new one is seen to start.
    ASSERT_TRUE(runUntil([&] { return tab->title.get() == "Instead" && !tab->loading(); }));
    EXPECT_FALSE(tab->failure.get());
    EXPECT_TRUE(recorded(session.history, server.url("/instead")));
    EXPECT_FALSE(recorded(session.history, server.url("/never")));
}

TEST_F(TabPage, WaitsForTheLoadWithADeadlineAndEveryWaiterWaits) {
    server.page("/quick", titled("Quick"));
    auto held = stall("/slow", titled("Slow"));
    auto browser = window();
    auto tab = browser->current().get();

    // The deadlines of ten seconds are far off, so a wait that is already done here cannot have
    // ended through its deadline.
    auto none = tab->waitForLoad(in(10s));
    EXPECT_TRUE(none.done()) << "a tab without a web view returns at once";
    ASSERT_TRUE(open(*tab, server.url("/quick")));
    auto idle = tab->waitForLoad(in(10s));
    EXPECT_TRUE(idle.done()) << "a tab that is not loading returns at once";

    tab->load(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return held->held.size() == 1; }));
    // Three waits hang on the same held load. Only the one of 150 ms may end by time; the two of
    // ten seconds must still be pending when it does, and both resume when the load finishes.
    auto first = tab->waitForLoad(in(10s));
    auto second = tab->waitForLoad(in(10s));
    auto shortly = tab->waitForLoad(in(150ms));
    ASSERT_TRUE(runUntil([&] { return shortly.done(); }));
    EXPECT_TRUE(tab->loading()) << "the deadline passed while the page still loads";
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done()) << "a second waiter waits too";

    held->release();
    ASSERT_TRUE(runUntil([&] { return first.done() && second.done(); }));
    EXPECT_FALSE(tab->loading());
    EXPECT_TRUE(titleBecomes(*tab, "Slow"));

    // A deadline already past resumes almost at once.
    tab->load(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return held->held.size() == 1; }));
    auto late = tab->waitForLoad(in(-1s));
    ASSERT_TRUE(runUntil([&] { return late.done(); }, 1000));
    // The load is still held, which shows that the deadline ended the wait and not the page.
    EXPECT_TRUE(tab->loading());

    // wakeWaiter() (the access switch) resumes whoever waits.
    auto woken = tab->waitForLoad(in(10s));
    // The load is still held and the deadline is ten seconds away, so neither can explain why the
    // wait ends.
    tab->wakeWaiter();
    ASSERT_TRUE(runUntil([&] { return woken.done(); }, 1000));
    held->release();
    ASSERT_TRUE(settle(*tab));
}

TEST_F(TabPage, DetachingWhileLoadingEndsTheWaitAndALaterLoadStartsAfresh) {
    auto held = stall("/slow", titled("Slow"));
    server.page("/again", titled("Again"));
    auto browser = window();
    auto tab = browser->current().get();
    tab->load(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return held->held.size() == 1; }));
    auto waiting = tab->waitForLoad(in(10s));
    // Holding a reference keeps the old web view alive after detach(). Without it the new view
    // could be allocated at the same address, and the comparison of pointers below would prove
    // nothing.
    GObjectPtr<WebKitWebView> old = tab->web.get();

    tab->detach();
    EXPECT_FALSE(tab->web.get());
    EXPECT_FALSE(tab->loading());
    ASSERT_TRUE(runUntil([&] { return waiting.done(); }, 1000));
    // Gives late callbacks of the old page time to arrive; the failure must stay empty even then.
    brenlo::testing::settle();
    EXPECT_FALSE(tab->failure.get()) << "nothing of the old page reaches the tab";

    ASSERT_TRUE(open(*tab, server.url("/again")));
    EXPECT_NE(tab->web.get().get(), old.get()) << "a new web view";
    EXPECT_EQ(tab->title.get(), "Again");
}

TEST_F(TabPage, ACrashedPageSaysSoUntilItIsReloaded) {
    server.page("/page", titled("Page"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/page")));
    // Kills the page's process while the web view itself stays, which is what a crash of the page
    // looks like to the tab.
    webkit_web_view_terminate_web_process(tab->web.get().get());
    ASSERT_TRUE(runUntil([&] { return tab->failure.get().has_value(); }));
    EXPECT_EQ(*tab->failure.get(), "The web content process stopped. Reload to try again.");
    brenlo::testing::settle();
    EXPECT_TRUE(tab->failure.get()) << "the tab does not reload by itself";

    tab->reload();
    EXPECT_FALSE(tab->failure.get());
    // Two hits are the first load and this reload. The count keeps the wait from passing before
    // the reload has reached the server.
    ASSERT_TRUE(runUntil([&] { return !tab->loading() && server.hits("/page") == 2; }));
    EXPECT_EQ(run(*tab, "document.title"), "Page");
}

TEST_F(TabPage, GivesUpALoadThatMakesNoProgress) {
    // The timeout is static and so shared by tabs beyond this test. It is lowered before the load
    // starts and put back once the wait is over.
    auto saved = Tab::requestTimeout;
    Tab::requestTimeout = 300ms;
    auto held = stall("/silent", titled("Silent"));
    auto browser = window();
    auto tab = browser->current().get();
    tab->load(server.url("/silent"));
    // With a deadline of ten seconds against a timeout of 300 ms, the wait ends because the tab
    // gives up the load, not because the waiter runs out of time.
    auto waiting = tab->waitForLoad(in(10s));
    ASSERT_TRUE(runUntil([&] { return waiting.done(); }));
    Tab::requestTimeout = saved;
    EXPECT_FALSE(tab->loading());
    ASSERT_TRUE(tab->failure.get());
    EXPECT_EQ(*tab->failure.get(), "The request timed out.");
    EXPECT_FALSE(recorded(session.history, server.url("/silent")));
}

TEST_F(TabPage, AgentTabsRecordNoHistory) {
    server.page("/agent", titled("Agent page"));
    auto browser = window();
    auto tab = browser->newTab(server.url("/agent"), TabKind::agent, Select::yes);
    ASSERT_TRUE(settle(*tab));
    EXPECT_EQ(tab->title.get(), "Agent page");
    EXPECT_FALSE(recorded(session.history, server.url("/agent")));
    EXPECT_NE(webkit_web_view_get_network_session(tab->web.get().get()), WebsiteDataStore::personal())
        << "the page lives in a store of its own";
}

TEST_F(TabPage, PersonalAndAgentTabsNeverShareACookie) {
    server.page("/cookie", titled("Cookie"));
    auto browser = window();
    auto personal = browser->current().get();
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*personal, server.url("/cookie")));
    ASSERT_TRUE(open(*agent, server.url("/cookie")));
    // Both tabs write the same cookie name for the same host and path before either reads it. In a
    // shared store the later write would win and the personal tab would read "who=agent".
    run(*personal, "document.cookie = 'who=personal; path=/'");
    run(*agent, "document.cookie = 'who=agent; path=/'");
    EXPECT_EQ(run(*personal, "document.cookie"), "who=personal");
    EXPECT_EQ(run(*agent, "document.cookie"), "who=agent");

    // A second agent tab of the same period shares the agent store.
    auto another = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*another, server.url("/cookie")));
    EXPECT_EQ(run(*another, "document.cookie"), "who=agent");
}

TEST_F(TabPage, PageScriptsOfPersonalTabsFollowTheOption) {
    server.page("/script", titled("Script", "<script>document.title = 'Ran';</script>"));
    // The option is set before the window and its tabs exist. The page's inline script renames it
    // to "Ran", so the title "Script" means that the script did not run.
    options([](Options& o) { o.javaScript = false; });
    auto browser = window();
    auto personal = browser->current().get();
    ASSERT_TRUE(open(*personal, server.url("/script")));
    EXPECT_EQ(personal->title.get(), "Script");
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*agent, server.url("/script")));
    EXPECT_TRUE(titleBecomes(*agent, "Ran")) << "agent tabs always run page scripts";
}

TEST_F(TabPage, ScriptDialogsAnswerWithoutShowingAnything) {
    server.page("/dialogs", titled("Dialogs"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/dialogs")));
    host(*tab);
    // The last expression is the script's result, so "after alert" shows that alert() returned and
    // the script went on.
    EXPECT_EQ(run(*tab, "alert('hello'); 'after alert'"), "after alert");
    EXPECT_EQ(run(*tab, "String(confirm('sure?'))"), "false");
    // String() turns the answer into text and so separates a dismissed prompt, "null", from an
    // accepted one, which would give "default".
    EXPECT_EQ(run(*tab, "String(prompt('name?', 'default'))"), "null");
}

}  // namespace
